// The memory map: flash (and its ITCM view), ITCM RAM, SRAM, the peripheral windows with
// their models, unmodelled peripherals, the System Control Space and DBGMCU; reads and
// writes for the library and a debugger (no side effects); observers of guest accesses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace larkfirm::sim {

struct Machine;
class Cpu;
class Peripheral;

class Bus {
  public:
    static constexpr uint32_t kFlashBase = 0x08000000, kFlashSize = 1u << 20;
    static constexpr uint32_t kFlashItcm = 0x00200000;
    static constexpr uint32_t kItcmBase = 0x00000000, kItcmSize = 16u << 10;
    static constexpr uint32_t kRamBase = 0x20000000, kRamSize = 320u << 10;
    static constexpr uint8_t kRamFill = 0xA5; // power-on RAM is not zero

    explicit Bus(Machine& m);
    ~Bus();

    std::vector<uint8_t> flash, ram, itcm;

    // Maps memory, the models' windows and the rest into a freshly opened engine, and puts
    // the access observers back.
    void map(Cpu& cpu);
    // Host memory behind [addr, addr + len) of flash, ITCM or RAM (null: not memory).
    uint8_t* host_ptr(uint32_t addr, uint32_t len);
    // Memory or peripheral registers, without read side effects.
    bool read(uint32_t addr, void* out, uint32_t len);
    // RAM and ITCM RAM only: flash is programmed by loading an image.
    bool write(uint32_t addr, const void* in, uint32_t len);
    uint32_t rd32(uint32_t addr, bool* ok = nullptr);
    Peripheral* model_at(uint32_t addr) const;

    // Guest loads and stores in [begin, end] are reported to `observer` before they take
    // effect (address, size, true for a store, the stored value). For watchpoints.
    enum Access : unsigned { load = 1, store = 2 };
    using Observer = std::function<void(uint32_t addr, unsigned size, bool store, uint32_t value)>;
    int observe(uint32_t begin, uint32_t end, unsigned accesses, Observer observer);
    void unobserve(int id);

    uint64_t mmio_writes = 0; // guest writes to any register block
    // Where the core has run code from RAM or ITCM RAM since reset: a write there must drop
    // what the engine decoded of it (a write elsewhere, an exception frame, need not).
    uint32_t ram_code_lo = UINT32_MAX, ram_code_hi = 0;
    void note_ram_code(uint32_t addr) {
        ram_code_lo = addr < ram_code_lo ? addr : ram_code_lo;
        ram_code_hi = addr + 4 > ram_code_hi ? addr + 4 : ram_code_hi;
    }

    struct Unmodelled {
        Machine* m;
        uint32_t base, size;
    };
    struct Watch {
        int id;
        uint32_t begin, end;
        unsigned accesses;
        Observer observer;
        int hook = 0;
    };

  private:
    void install(Watch& w);
    Machine& m_;
    Cpu* cpu_ = nullptr;
    std::vector<std::unique_ptr<Unmodelled>> unmodelled_;
    std::vector<std::unique_ptr<Watch>> watches_;
    int next_watch_ = 1;
};

} // namespace larkfirm::sim
