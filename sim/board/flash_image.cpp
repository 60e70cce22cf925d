// The board's flash across runs and power: the flash image file, power cuts, FLASH counters.
#include "core/machine.h"
#include "larkfirm_sim.h"
#include "models/flash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace larkfirm::sim {

// Keeps the board's flash contents across runs by loading them from and saving them to a raw image
// file of exactly the flash size. Loading works sector by sector and leaves alone the sectors that
// the machine's own image ranges touch, so a firmware image loaded before it wins over the file.
// File failures are thrown as runtime_error.
void Board::power_cut() {
    // A reset in the middle of a flash operation already leaves what power loss leaves.
    machine().reset();
}

void Board::load_flash_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read flash image " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (bytes.size() != Bus::kFlashSize)
        throw std::runtime_error(path + " is " + std::to_string(bytes.size()) +
                                 " bytes, not a flash image of " + std::to_string(Bus::kFlashSize));
    Machine& m = machine();
    for (unsigned sector = 0; sector < 8; ++sector) {
        const uint32_t begin = FlashIf::sector_offset(sector);
        const uint32_t end = begin + FlashIf::sector_size(sector);
        bool image = false;
        // Both ranges are half-open. For a sector at 0x8000, a range at 0x7000 of length 0x1000
        // ends just before it and does not count; one byte more and the sector is kept.
        for (auto [offset, length] : m.image_ranges)
            image = image || (offset < end && offset + length > begin);
        if (!image)
            std::copy(bytes.begin() + begin, bytes.begin() + end, m.bus.flash.begin() + begin);
    }
    // The flash was changed behind the CPU's back, so code it holds from the old bytes must go, at
    // both addresses where the flash appears.
    m.cpu.forget_code(Bus::kFlashBase, Bus::kFlashSize);
    m.cpu.forget_code(Bus::kFlashItcm, Bus::kFlashSize);
}

void Board::save_flash_image(const std::string& path) const {
    // Written whole beside it, then renamed over it: a run killed meanwhile leaves the old one.
    struct stat st {};
    const bool existed = stat(path.c_str(), &st) == 0;
    // The temporary name is in the same directory, hence on the same file system, which rename()
    // needs to replace the old file in one step.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot write flash image " + path + ": " + std::strerror(errno));
    const auto& flash = impl_m().bus.flash;
    size_t done = 0;
    int error = 0;
    // write() may take just part of the data, so the loop continues from done. An interrupted call
    // is retried, and a result of 0 becomes EIO so the loop cannot spin.
    while (done < flash.size() && !error) {
        ssize_t w = ::write(fd, flash.data() + done, flash.size() - done);
        if (w > 0)
            done += size_t(w);
        else if (!(w < 0 && errno == EINTR))
            error = w < 0 ? errno : EIO;
    }
    if (!error) {
        // mkostemp() creates the file with mode 0600, so the mode is set by hand: the old file's,
        // or the usual default, 0644 under a umask of 022. The umask can be read only by setting
        // it, so it is put back at once.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, existed ? (st.st_mode & 07777) : (0666 & ~mask));
    }
    // close() can be the first to report a failed write; an earlier error is kept.
    if (close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    if (error) {
        unlink(tmp.c_str());
        throw std::runtime_error("cannot write flash image " + path + ": " + std::strerror(error));
    }
}

FlashStats Board::flash_stats() const {
    const FlashIf& f = *impl_m().flashif;
    return {f.erases(), f.programs(), f.stalls(), f.stalled_us()};
}

} // namespace larkfirm::sim
