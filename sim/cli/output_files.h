// The files the command writes after the run: the JSON report and the flash image. Both
// are checked before the run, so a run is never lost to a name that cannot take its result.
#pragma once

#include <cstddef>
#include <string>

namespace larkfirm::sim::cli {

// --report FILE. A regular (or absent) FILE is replaced whole through a temporary file
// beside it, keeping its mode; a device or FIFO is written directly; a symbolic link is
// written through, to its target.
class ReportFile {
  public:
    explicit ReportFile(std::string path) : path_(std::move(path)) {}
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    // Before the run: "" when FILE can take the report, else why.
    std::string open();
    // After the run: "" when written whole, else why.
    std::string commit(const std::string& text);

  private:
    std::string path_, target_, tmp_;
    int fd_ = -1;
    bool direct_ = false;
    unsigned mode_ = 0;
};

// --flash-image FILE before the run: a regular file of exactly `size` bytes that may be read
// and written, or absent in a writable directory. "" when usable, else why (with the name);
// `target` gets the file to read and write (symbolic links followed), `exists` whether it does.
std::string check_flash_image(const std::string& path, std::size_t size, std::string& target,
                              bool& exists);

} // namespace larkfirm::sim::cli
