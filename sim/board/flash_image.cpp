// The board's flash across runs and power: the flash image file, power cuts, FLASH counters.
#include "core/machine.h"
#include "larkfirm_sim.h"
#include "models/flash.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace larkfirm::sim {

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
        for (auto [offset, length] : m.image_ranges)
            image = image || (offset < end && offset + length > begin);
        if (!image)
            std::copy(bytes.begin() + begin, bytes.begin() + end, m.bus.flash.begin() + begin);
    }
    m.cpu.forget_code(Bus::kFlashBase, Bus::kFlashSize);
    m.cpu.forget_code(Bus::kFlashItcm, Bus::kFlashSize);
}

void Board::save_flash_image(const std::string& path) const {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        const auto& flash = impl_m().bus.flash;
        out.write(reinterpret_cast<const char*>(flash.data()), std::streamsize(flash.size()));
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            throw std::runtime_error("cannot write flash image " + path);
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write flash image " + path);
    }
}

FlashStats Board::flash_stats() const {
    const FlashIf& f = *impl_m().flashif;
    return {f.erases(), f.programs(), f.stalls(), f.stalled_us()};
}

} // namespace larkfirm::sim
