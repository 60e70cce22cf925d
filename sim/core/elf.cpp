// Loading an image: PT_LOAD segments into flash by their load address, and the symbol table.
#include "core/machine.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace larkfirm::sim {
namespace {

// Releases both handles on every way out, including the throws in load_elf. The ELF handle ends
// before its descriptor is closed, since libelf may still use the descriptor.
struct ElfFile {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfFile() {
        if (elf) elf_end(elf);
        if (fd >= 0) close(fd);
    }
};

} // namespace

void Machine::load_elf(const std::string& path) {
    // libelf requires this call before any other.
    if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf is unusable");
    ElfFile f;
    f.fd = open(path.c_str(), O_RDONLY);
    if (f.fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    GElf_Ehdr eh;
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF || !gelf_getehdr(f.elf, &eh))
        throw std::runtime_error(path + " is not an ELF file");
    if (gelf_getclass(f.elf) != ELFCLASS32 || eh.e_machine != EM_ARM)
        throw std::runtime_error(path + " is not a 32-bit ARM image");

    // The old image is kept if the checks above throw; from here on it is gone. Bytes no segment
    // covers stay 0xFF, like erased flash.
    std::fill(bus.flash.begin(), bus.flash.end(), 0xFF);
    symbols.clear();
    functions.clear();
    image_ranges.clear();
    load_warnings.clear();
    size_t phnum = 0;
    elf_getphdrnum(f.elf, &phnum);
    size_t file_size = 0;
    char* raw = elf_rawfile(f.elf, &file_size);
    bool any = false;
    for (size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(f.elf, int(i), &ph) || ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        // The load address, not the run address: initialised data that runs in RAM is stored at
        // its place in flash. Segments with no file bytes, such as pure .bss, were skipped above.
        uint64_t addr = ph.p_paddr;
        // Moves addresses in the ITCM view to the main one: 0x00208000 becomes 0x08008000.
        if (addr >= Bus::kFlashItcm && addr < Bus::kFlashItcm + Bus::kFlashSize)
            addr += Bus::kFlashBase - Bus::kFlashItcm;
        // Checked before the copy below, which reads straight from the raw file.
        if (ph.p_offset + ph.p_filesz > file_size)
            throw std::runtime_error(path + ": segment " + std::to_string(i) + " is truncated");
        if (addr < Bus::kFlashBase ||
            addr + ph.p_filesz > uint64_t(Bus::kFlashBase) + Bus::kFlashSize) {
            // Only flash is programmed: RAM contents come from the reset path.
            load_warnings.push_back("segment at " + hex(uint32_t(addr)) + " (" +
                                    std::to_string(ph.p_filesz) +
                                    " bytes) lies outside flash and is not loaded");
            continue;
        }
        std::memcpy(bus.flash.data() + (addr - Bus::kFlashBase), raw + ph.p_offset, ph.p_filesz);
        image_ranges.push_back({uint32_t(addr - Bus::kFlashBase), uint32_t(ph.p_filesz)});
        any = true;
    }
    // Segments outside flash only add a warning, so an image made solely of those ends here.
    if (!any) throw std::runtime_error(path + " has no loadable segment in flash");

    Elf_Scn* scn = nullptr;
    while ((scn = elf_nextscn(f.elf, scn)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        // An entry size of 0 gives no symbols instead of a division by zero.
        size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
        for (size_t k = 0; data && k < count; ++k) {
            GElf_Sym sym;
            if (!gelf_getsym(data, int(k), &sym)) continue;
            const char* name = elf_strptr(f.elf, sh.sh_link, sym.st_name);
            unsigned type = GELF_ST_TYPE(sym.st_info);
            if (!name || !*name || sym.st_shndx == SHN_UNDEF) continue;
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
            if (name[0] == '$') continue; // mapping symbols
            Symbol s{name, uint32_t(sym.st_value), uint32_t(sym.st_size), type == STT_FUNC};
            if (s.function) {
                // Bit 0 of a function symbol marks Thumb code and is not part of the address:
                // 0x08000101 becomes 0x08000100.
                s.address &= ~1u;
                functions.push_back(s);
            }
            bool global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
            auto it = symbols.find(s.name);
            // By name, a global symbol replaces whatever is there, while a local one is stored
            // only if the name is new. `functions` keeps all of them, even those sharing a name.
            if (it == symbols.end() || global) symbols[s.name] = s;
        }
    }
    std::sort(functions.begin(), functions.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    // Set last, so a first load that throws does not mark an image as present.
    image_loaded = true;
}

} // namespace larkfirm::sim
