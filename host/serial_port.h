// A serial port opened for one program alone, set to 115200 8N1 raw with termios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace port_client {

// Why a port could not be opened; each has its own exit status (see README).
enum class open_error { none, missing, not_a_terminal, no_permission, busy, other };

class SerialPort {
  public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens and locks the device and sets the line up. On failure `message` says why.
    open_error open(const std::string& device, std::string& message);

    // Writes all bytes; false on an I/O error (errno set).
    bool write_all(const void* data, std::size_t n);
    // Waits at most timeout_ms for bytes and reads what is there (at most n). Returns the
    // count, 0 when the time ran out, -1 on an error (errno set; EINTR when a signal came).
    long read_some(uint8_t* buf, std::size_t n, int timeout_ms);

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Bytes not typed by a person (a pipe, a file) go to the board at half the line rate (115200
// 8N1 carries 11.52 bytes a millisecond), at most a USB packet at once: the console answers
// each typed byte with its echo, so it takes them no faster anyway, and what is in flight when
// its XOFF comes stays small even where the board (a simulator on a busy PC) runs late.
constexpr double kPipedBytesPerMs = 5.76;
constexpr std::size_t kPipedBurst = 64;

// Opens `device` as SerialPort::open does; 0, or the exit status after one line on stderr.
int open_or_say(SerialPort& port, const std::string& device);

} // namespace port_client
