// The core of the model: Unicorn set-up, memory map, hooks and the run loop.
#include "machine.h"
#include "peripherals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace larkfirm::sim {
namespace {

constexpr uint32_t kScsBase = 0xE000E000;
constexpr uint32_t kDbgmcuBase = 0xE0042000;
// Longest stretch of instructions the run loop asks for at once when no event, tick or time limit
// comes sooner: 4194304.
constexpr uint64_t kMaxSlice = 4u << 20;

// Recognises the instructions that can lower an exception mask: CPSIE, and MSR with a target
// number of 0x10 to 0x13 (PRIMASK, BASEPRI, BASEPRI_MAX, FAULTMASK). An address outside the
// memories counts as no match.
bool is_unmask_insn(Machine& m, uint32_t addr, uint32_t size) {
    const uint8_t* p = m.host_ptr(addr, size);
    if (!p) return false;
    uint16_t hw1 = uint16_t(p[0] | p[1] << 8);
    if (size == 2) return hw1 == 0xB662 || hw1 == 0xB661; // CPSIE i / f
    uint16_t hw2 = uint16_t(p[2] | p[3] << 8);
    return (hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && (hw2 & 0xFC) == 0x10;
}

// Matches 32-bit encodings for coprocessors 10 and 11, the FPU's numbers. For example vldr s0,
// [r0] is 0xED90 0x0A00: the first halfword passes the mask and bits 8 to 11 of the second give
// 10.
bool is_fp_insn(Machine& m, uint32_t addr) {
    const uint8_t* p = m.host_ptr(addr, 4);
    if (!p) return false;
    uint16_t hw1 = uint16_t(p[0] | p[1] << 8);
    uint16_t hw2 = uint16_t(p[2] | p[3] << 8);
    unsigned coproc = (hw2 >> 8) & 0xF;
    return (hw1 & 0xEC00) == 0xEC00 && (coproc == 10 || coproc == 11);
}

// Runs before each guest instruction. Each check that stops the engine returns ahead of the count
// at the end, so the instruction stopped at has neither run nor been counted, and the next slice
// starts with it.
void on_code(uc_engine* uc, uint64_t addr, uint32_t size, void* ud) {
    Machine& m = *static_cast<Machine*>(ud);
    if (m.stop_now || m.n >= m.slice_end) {
        uc_emu_stop(uc);
        return;
    }
    if (m.watch_unmask) {
        // The flag was set one instruction earlier, so the unmasking instruction itself has
        // completed by now. Stopping here lets take_pending() deliver an exception before the
        // instruction that follows it.
        if (m.prev_unmask) {
            m.prev_unmask = false;
            m.stop_now = true; // masks changed: pending exceptions may be taken now
            uc_emu_stop(uc);
            return;
        }
        m.prev_unmask = is_unmask_insn(m, uint32_t(addr), size);
    }
    // A pass starts on the watched PC, so without the watch_from test it would stop before running
    // anything. The hit counts only once the core has come back round.
    if (addr == m.watch_pc && m.n != m.watch_from) {
        m.watch_hit = true;
        uc_emu_stop(uc);
        return;
    }
    if (addr == m.last_pc && m.spin_check) {
        // A one-instruction loop: let the run loop look at it.
        m.spun = true;
        uc_emu_stop(uc);
        return;
    }
    // While FPU access is denied, stop in front of the instruction. slice() then raises the
    // UsageFault with the PC on it, as none of its effects have taken place.
    if (m.fp_denied && size == 4 && is_fp_insn(m, uint32_t(addr))) {
        m.nocp_pc = uint32_t(addr);
        uc_emu_stop(uc);
        return;
    }
    ++m.n;
    m.last_pc = uint32_t(addr);
}

// Only records the exception and stops. slice() acts on it after uc_emu_start has returned, when
// the core's registers can be rewritten for the exception entry or return.
void on_intr(uc_engine* uc, uint32_t intno, void* ud) {
    Machine& m = *static_cast<Machine*>(ud);
    m.pending_intr = int(intno);
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    m.intr_pc = pc;
    uc_emu_stop(uc);
}

// Returning false makes Unicorn give up the access and end the run with an error code. run_slice()
// turns that code and the address kept here into a fault.
bool on_bad_mem(uc_engine*, uc_mem_type type, uint64_t addr, int, int64_t, void* ud) {
    Machine& m = *static_cast<Machine*>(ud);
    m.bad_addr = uint32_t(addr);
    m.bad_write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    return false;
}

// Picks the addressed bytes out of a register word: offset 6 with size 2 shifts 0xAABBCCDD by 16
// and gives 0xAABB. Size 4 has its own mask because shifting a 32-bit value by 32 is undefined.
uint32_t sub_word(uint32_t word, uint32_t offset, unsigned size) {
    unsigned shift = (offset & 3) * 8;
    uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    return (word >> shift) & mask;
}

uint64_t block_read(uc_engine*, uint64_t offset, unsigned size, void* ud) {
    auto* p = static_cast<Peripheral*>(ud);
    Machine& m = p->machine();
    if (!p->clocked()) {
        m.warn_once(p->name() + " read while its RCC clock is off (reads 0)");
        return 0;
    }
    uint32_t off = uint32_t(offset);
    // Models are read as aligned words. The true marks a read by the guest, which may have side
    // effects such as clearing a flag; read_mem() passes false for the same registers.
    return sub_word(p->read(off & ~3u, true), off, size);
}

void block_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* ud) {
    auto* p = static_cast<Peripheral*>(ud);
    Machine& m = p->machine();
    if (!p->clocked()) {
        m.warn_once(p->name() + " written while its RCC clock is off (write ignored)");
        return;
    }
    uint32_t off = uint32_t(offset);
    uint32_t v = uint32_t(value);
    // A model takes whole words, so a narrow write is merged into the current value, read without
    // side effects. A halfword 1 written to the upper half of a GPIO's BSRR becomes 0x00010000,
    // because BSRR reads as 0.
    if (size < 4) {
        unsigned shift = (off & 3) * 8;
        uint32_t mask = ((1u << (size * 8)) - 1) << shift;
        v = (p->read(off & ~3u, false) & ~mask) | ((v << shift) & mask);
    }
    p->write(off & ~3u, v);
    // The count tells skip_poll_loop() that a pass wrote a register and may not be skipped. The
    // stop brings the run loop back to look at interrupt lines, events and deadlines the write may
    // have changed.
    ++m.mmio_writes;
    m.refresh_lines();
    m.request_stop();
}

uint64_t scs_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* ud) {
    return scs_read(*static_cast<Machine*>(ud), uint32_t(offset), size, true);
}

void scs_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* ud) {
    Machine& m = *static_cast<Machine*>(ud);
    scs_write(m, uint32_t(offset), size, uint32_t(value));
    ++m.mmio_writes;
    m.request_stop();
}

// Peripherals without a model: they exist on the chip, so they answer, but say so.
uint64_t unmodelled_read(uc_engine*, uint64_t offset, unsigned, void* ud) {
    auto* w = static_cast<Machine::Unmodelled*>(ud);
    uint32_t a = w->base + uint32_t(offset);
    // The address is rounded down to 1 KB, so warn_once() reports a peripheral once for reads
    // however many of its registers are touched: 0x40000410 is named as 0x40000400.
    w->m->warn_once("no model of the peripheral at " + hex(a & ~0x3FFu) + ": reads 0");
    return 0;
}

void unmodelled_write(uc_engine*, uint64_t offset, unsigned, uint64_t, void* ud) {
    auto* w = static_cast<Machine::Unmodelled*>(ud);
    uint32_t a = w->base + uint32_t(offset);
    w->m->warn_once("no model of the peripheral at " + hex(a & ~0x3FFu) + ": writes ignored");
}

uint64_t dbgmcu_read(uc_engine*, uint64_t offset, unsigned size, void*) {
    // IDCODE: DEV_ID 0x449, REV_ID 0x1001; the other registers read 0.
    return offset < 4 ? sub_word(0x10016449, uint32_t(offset), size) : 0;
}

void dbgmcu_write(uc_engine*, uint64_t, unsigned, uint64_t, void*) {}

} // namespace

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

Machine::Machine(Options options) : opt(std::move(options)) {
    // Unicorn is later given raw pointers into these buffers, so they must keep their size and
    // storage for as long as an engine is open.
    flash.assign(kFlashSize, 0xFF); // erased flash
    ram.assign(kRamSize, 0);
    itcm.assign(kItcmSize, 0);
    // The blocks list owns the models. The named pointers are borrowed from it and stay valid for
    // the Machine's lifetime.
    rcc = new Rcc(*this);
    blocks.emplace_back(rcc);
    pwr = new Pwr(*this);
    blocks.emplace_back(pwr);
    flashif = new FlashIf(*this);
    blocks.emplace_back(flashif);
    for (unsigned i = 0; i < gpio.size(); ++i) {
        gpio[i] = new Gpio(*this, i);
        blocks.emplace_back(gpio[i]);
    }
    usart1 = new Usart(*this, "USART1", 0x40011000, 37, true, 4, 0, true);
    usart6 = new Usart(*this, "USART6", 0x40011400, 71, true, 5, 10, false);
    uart7 = new Usart(*this, "UART7", 0x40007800, 82, false, 30, 12, false);
    blocks.emplace_back(usart1);
    blocks.emplace_back(usart6);
    blocks.emplace_back(uart7);
    systick = std::make_unique<SysTick>(*this);
    nvic = std::make_unique<Nvic>(*this);
    scb = std::make_unique<Scb>(*this);
    mpu = std::make_unique<Mpu>(*this);
}

Machine::~Machine() {
    if (uc) uc_close(uc);
}

void Machine::map_memory() {
    // Each call starts from a fresh engine, so no register, mapping or translated code survives
    // from the one before. The memory contents do survive, being held in the Machine's own
    // buffers.
    if (uc) uc_close(uc);
    uc = nullptr;
    if (uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK)
        throw std::runtime_error("cannot open the Unicorn ARM engine");
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M7);
    // Flash is seen at 0x08000000 (AXIM) and 0x00200000 (ITCM); writes to it are bus errors.
    uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data());
    // Both windows map the same host buffer, so a change to the flash contents shows at both
    // addresses.
    uc_mem_map_ptr(uc, kFlashItcm, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data());
    uc_mem_map_ptr(uc, kItcmBase, kItcmSize, UC_PROT_ALL, itcm.data());
    uc_mem_map_ptr(uc, kRamBase, kRamSize, UC_PROT_ALL, ram.data());
    for (auto& b : blocks)
        uc_mmio_map(uc, b->base(), b->size(), block_read, b.get(), block_write, b.get());
    // The rest of the APB1, APB2, AHB1 and AHB2 windows, in runs between modelled blocks.
    if (unmodelled.empty()) {
        const std::pair<uint32_t, uint32_t> windows[] = {{0x40000000, 0x40008000},
                                                         {0x40010000, 0x40016C00},
                                                         {0x40020000, 0x40080000},
                                                         {0x50000000, 0x50060C00}};
        for (auto [lo, hi] : windows) {
            uint32_t run = 0;
            // Walks the window in 1 KB steps, with run holding the start of the open gap or 0. The
            // end address counts as modelled so that a last gap is closed: after UART7 at
            // 0x40007800, a gap opens at 0x40007C00 and ends at 0x40008000. Only base addresses
            // are compared, so a modelled block is taken to fill one step.
            for (uint32_t a = lo; a <= hi; a += 0x400) {
                bool modelled = a == hi;
                for (auto& b : blocks)
                    modelled = modelled || b->base() == a;
                if (modelled && run) {
                    unmodelled.push_back(
                        std::make_unique<Unmodelled>(Unmodelled{this, run, a - run}));
                    run = 0;
                } else if (!modelled && !run) {
                    run = a;
                }
            }
        }
    }
    for (auto& w : unmodelled)
        uc_mmio_map(uc, w->base, w->size, unmodelled_read, w.get(), unmodelled_write, w.get());
    uc_mmio_map(uc, kScsBase, 0x1000, scs_mmio_read, this, scs_mmio_write, this);
    uc_mmio_map(uc, kDbgmcuBase, 0x400, dbgmcu_read, this, dbgmcu_write, this);
    uc_hook h;
    // A begin address above the end address, 1 and 0, is Unicorn's way to hook the whole address
    // space.
    uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_intr), this, 1, 0);
    uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                reinterpret_cast<void*>(on_bad_mem), this, 1, 0);
}

// Returns the host address of a guest range that lies wholly inside one memory, else nullptr. The
// bounds are tested by subtraction because addr + len could wrap past 0xFFFFFFFF and seem to fit.
uint8_t* Machine::host_ptr(uint32_t addr, uint32_t len) {
    auto in = [&](uint32_t base, uint32_t size) {
        return addr >= base && addr - base <= size && len <= size - (addr - base);
    };
    if (in(kFlashBase, kFlashSize)) return flash.data() + (addr - kFlashBase);
    if (in(kFlashItcm, kFlashSize)) return flash.data() + (addr - kFlashItcm);
    if (in(kRamBase, kRamSize)) return ram.data() + (addr - kRamBase);
    if (in(kItcmBase, kItcmSize)) return itcm.data() + (addr - kItcmBase);
    return nullptr;
}

bool Machine::read_mem(uint32_t addr, void* out, uint32_t len) {
    if (uint8_t* p = host_ptr(addr, len)) {
        std::memcpy(out, p, len);
        return true;
    }
    // Peripheral registers read without side effects, word by word.
    auto* o = static_cast<uint8_t*>(out);
    // Each byte is looked up by itself, so a range may cross from one block to the next. On
    // failure the bytes before the bad address have already been stored in out. A block whose
    // clock is off reads 0, without the warning a guest access gives.
    for (uint32_t i = 0; i < len; ++i) {
        uint32_t a = addr + i;
        uint32_t word = 0;
        bool found = false;
        for (auto& b : blocks)
            if (a >= b->base() && a < b->base() + b->size()) {
                word = b->clocked() ? b->read((a - b->base()) & ~3u, false) : 0;
                found = true;
            }
        if (!found && a >= kScsBase && a < kScsBase + 0x1000) {
            word = scs_read(*this, (a - kScsBase) & ~3u, 4, false);
            found = true;
        }
        if (!found) return false;
        o[i] = uint8_t(word >> ((a & 3) * 8));
    }
    return true;
}

bool Machine::write_mem(uint32_t addr, const void* in, uint32_t len) {
    // Only RAM and ITCM RAM: flash is programmed by loading an image.
    bool writable = (addr >= kRamBase && addr - kRamBase < kRamSize) ||
                    (addr >= kItcmBase && addr - kItcmBase < kItcmSize);
    uint8_t* p = writable ? host_ptr(addr, len) : nullptr;
    if (!p) return false;
    std::memcpy(p, in, len);
    // The engine caches translated code. Without this, guest code just overwritten here could go
    // on running in its old form.
    if (uc) uc_ctl_remove_cache(uc, addr, uint64_t(addr) + len);
    return true;
}

uint32_t Machine::rd32(uint32_t addr, bool* ok) {
    uint32_t v = 0;
    bool good = read_mem(addr, &v, 4);
    if (ok) *ok = good;
    return good ? v : 0;
}

// Needs functions sorted by address. The search finds the first function beyond addr and steps
// back one, then checks that addr falls inside it. A symbol of size 0 is taken to cover 2 bytes,
// one Thumb halfword.
std::string Machine::symbol_at(uint32_t addr) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), addr,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == functions.begin()) return "";
    --it;
    uint32_t size = it->size ? it->size : 2;
    return addr - it->address < size ? it->name : "";
}

Peripheral* Machine::find_block(std::string_view name) const {
    for (auto& b : blocks)
        if (b->name() == name) return b.get();
    return nullptr;
}

uint32_t Machine::reg(uint32_t id) const {
    uint32_t v = 0;
    uc_reg_read(uc, int(id), &v);
    return v;
}

void Machine::set_reg(uint32_t id, uint32_t v) {
    uc_reg_write(uc, int(id), &v);
}

void Machine::warn(const std::string& text) {
    warnings.push_back(text);
    if (opt.echo_warnings) std::fprintf(stderr, "larkfirm-sim: warning: %s\n", text.c_str());
}

void Machine::warn_once(const std::string& text) {
    // insert() reports true only for a text not seen yet. reset() empties the set, so the same
    // warning can appear again in the next run.
    if (warned.insert(text).second) warn(text);
}

Clocks Machine::clocks() const {
    return rcc->clocks();
}

void Machine::clock_changed() {
    uint32_t hz = rcc->clocks().hclk;
    if (hz == core_hz) return;
    // The time so far must be taken before the period changes, or instructions already run would
    // be revalued at the new speed. From here time counts on from seg_ps and seg_n.
    seg_ps = now_ps();
    seg_n = n;
    core_hz = hz;
    // Picoseconds per instruction, rounded to nearest: 16 MHz gives 62500, and 216 MHz gives 4630
    // instead of 4629.6. The clock must not be 0.
    period_ps = (1000000000000ull + hz / 2) / hz;
    request_stop();
}

uint64_t Machine::schedule(uint64_t at_ps, std::function<void()> fire) {
    uint64_t id = next_event_id++;
    events.push_back({id, at_ps, std::move(fire)});
    // The new event may be due before the end of the slice now running, so that slice has to end
    // and be planned again.
    request_stop();
    return id;
}

void Machine::cancel(uint64_t id) {
    // An id that has already fired or was never given out matches nothing and is ignored.
    std::erase_if(events, [id](const Event& e) { return e.id == id; });
}

bool Machine::stimulus_pending() const {
    // Ids stay in stimulus_ids after their event has fired, so one counts as pending only while it
    // is also in the event list.
    for (auto& e : events)
        if (std::find(stimulus_ids.begin(), stimulus_ids.end(), e.id) != stimulus_ids.end())
            return true;
    return false;
}

void Machine::note_sp() {
    uint32_t sp = reg(UC_ARM_REG_SP);
    // The stack pointer is sampled when a slice ends and so can miss deeper use in between.
    // stack_low_water() combines it with the painted RAM for that reason.
    if (sp >= kRamBase && sp <= kRamBase + kRamSize) min_sp = std::min(min_sp, sp);
}

uint32_t Machine::stack_low_water() const {
    uint32_t low = min_sp;
    if (initial_sp > kRamBase && initial_sp <= kRamBase + kRamSize) {
        // Painted RAM: the stack ends where 16 untouched words in a row begin.
        unsigned run = 0;
        for (uint32_t a = initial_sp - 4; a >= kRamBase; a -= 4) {
            uint32_t w;
            std::memcpy(&w, ram.data() + (a - kRamBase), 4);
            if (w == kRamFill) {
                // The scan goes downwards, so a is the lowest of the 16 words and a + 64 the first
                // address above them: a run ending at 0x20010000 gives 0x20010040. Shorter
                // untouched gaps, such as an unused local array, do not end the search.
                if (++run == 16) {
                    low = std::min(low, a + 64);
                    break;
                }
            } else {
                run = 0;
            }
            if (a == kRamBase) {
                low = std::min(low, kRamBase);
                break;
            }
        }
    }
    return low == 0xFFFFFFFF ? initial_sp : low;
}

void Machine::reset() {
    // The engine must come first, as the register writes below go to it. Flash is left alone here,
    // while RAM is painted with the pattern stack_low_water() looks for.
    map_memory();
    std::fill(ram.begin(), ram.end(), 0xA5);
    std::fill(itcm.begin(), itcm.end(), 0xA5);
    for (auto& b : blocks)
        b->reset();
    systick->reset();
    scb->reset();
    mpu->reset();
    pending.fill(false);
    active.fill(false);
    prio_byte.fill(0);
    enabled.fill(false);
    entries.fill(0);
    active_stack.clear();
    prigroup = 0;
    cfsr = hfsr = mmfar = bfar = 0;
    shcsr_enables = 0;
    locked_up = false;
    // Emptied after the models are reset and before the stimuli are queued, so no event from the
    // earlier run can fire in the new one.
    events.clear();
    stimulus_ids.clear();
    n = seg_n = seg_ps = 0;
    // Zero differs from any real clock, so clock_changed() cannot return early and sets the period
    // again even when the frequency is the same as before. The counters above are cleared first
    // because it reads the current time.
    core_hz = 0;
    clock_changed();
    com1 = Com1{};
    warnings.clear();
    warned.clear();
    for (auto& w : load_warnings)
        warn(w);
    halt = Halt::none;
    halt_pc = 0;
    call_return.reset();
    returned = false;
    reset_requested = false;
    wall = {};
    fp_denied = true;
    watch_unmask = prev_unmask = false;
    // The core boots from BOOT_ADD0 = 0x00200000: flash through ITCM.
    vtor = kFlashItcm;
    initial_sp = rd32(kFlashItcm);
    uint32_t reset_vector = rd32(kFlashItcm + 4);
    min_sp = 0xFFFFFFFF;
    set_reg(UC_ARM_REG_MSP, initial_sp);
    set_reg(UC_ARM_REG_SP, initial_sp);
    // Bit 24 is the Thumb state bit, which an M-profile core needs set to execute anything.
    set_reg(UC_ARM_REG_XPSR, 0x01000000);
    pc = reset_vector & ~1u;
    if (image_loaded && !(reset_vector & 1))
        warn("reset vector " + hex(reset_vector) + " lacks the Thumb bit");
    // Stimuli from the options.
    if (!opt.rx.empty()) usart1->queue_rx(uint64_t(opt.rx_at_ms * 1e9), opt.rx);
    for (auto& irq : opt.irqs) {
        unsigned line = irq.irq;
        // Milliseconds become picoseconds, so 2.5 ms is 2500000000. The id is kept so that
        // run_until() does not report idle while the interrupt is still to come.
        stimulus_ids.push_back(schedule(uint64_t(irq.at_ms * 1e9), [this, line] {
            if (line < kIrqCount) set_pending(kIrq0 + line);
        }));
    }
    // Scheduling and the clock change above asked for a stop. No slice is running yet, so the
    // request is dropped.
    stop_now = false;
}

bool Machine::at_branch_to_self(uint32_t addr) {
    const uint8_t* p = host_ptr(addr, 2);
    if (!p) return false;
    uint16_t hw1 = uint16_t(p[0] | p[1] << 8);
    // 0xE7FE is the 16-bit branch to itself; the pair 0xF7FF 0xBFFE is the 32-bit one. Conditional
    // branches do not match, since their loop can end by itself.
    if (hw1 == 0xE7FE) return true;
    const uint8_t* q = host_ptr(addr, 4);
    return q && hw1 == 0xF7FF && uint16_t(q[2] | q[3] << 8) == 0xBFFE;
}

namespace {
Halt spin_reason(unsigned exc) {
    switch (exc) {
    case kHardFault:
        return Halt::hardfault;
    case kMemManage:
        return Halt::memmanage;
    case kBusFault:
        return Halt::busfault;
    case kUsageFault:
        return Halt::usagefault;
    default:
        return Halt::default_handler;
    }
}
} // namespace

// Runs until a halt or until virtual time reaches limit, an absolute time in picoseconds. Each
// turn brings the model up to date, delivers what is pending, works out how many instructions may
// run before anything can happen, and runs or skips that many.
Halt Machine::run_until(uint64_t limit) {
    limit_ps = limit;
    halt = Halt::none;
    returned = false;
    auto t0 = std::chrono::steady_clock::now();
    while (halt == Halt::none) {
        if (reset_requested) {
            warn("system reset requested through AIRCR.SYSRESETREQ");
            reset();
        }
        // Fire the events that are due.
        for (bool fired = true; fired;) {
            // Events fire one at a time, earliest first, and the list is searched again after each
            // because fire() may add or cancel events. The entry is erased before the call for the
            // same reason: the iterator might no longer be valid afterwards.
            fired = false;
            uint64_t now = now_ps();
            auto it =
                std::min_element(events.begin(), events.end(),
                                 [](const Event& a, const Event& b) { return a.at_ps < b.at_ps; });
            if (it != events.end() && it->at_ps <= now) {
                auto fire = std::move(it->fire);
                events.erase(it);
                fire();
                fired = true;
            }
        }
        // SysTick and the interrupt lines are updated before take_pending(), so an exception that
        // has just become due is taken before another instruction runs.
        std::optional<uint64_t> tick_at = systick->update();
        refresh_lines();
        take_pending();
        if (halt != Halt::none) break;
        watch_unmask = something_masked();
        prev_unmask = false;

        // Next instruction count at which something happens.
        uint64_t next = n + kMaxSlice;
        // Converts a time to an instruction count, rounding up so the event is due on arrival:
        // 10000 ps ahead at 4630 ps each gives 3 instructions. A time already past gives n.
        auto until = [&](uint64_t at_ps) {
            uint64_t now = now_ps();
            return at_ps <= now ? n : n + (at_ps - now + period_ps - 1) / period_ps;
        };
        for (auto& e : events)
            next = std::min(next, until(e.at_ps));
        if (tick_at) next = std::min(next, *tick_at);
        uint64_t limit_n = until(limit_ps);
        next = std::min(next, limit_n);

        if (at_branch_to_self(pc)) {
            bool tx_busy = usart1->tx_busy() || usart6->tx_busy() || uart7->tx_busy();
            unsigned exc = current_exception();
            // The loop counts as run once, however the slice before it ended.
            if (last_pc != pc) ++n;
            last_pc = pc;
            // The halt waits for the transmitters to finish so that their last bytes are still
            // recorded. In thread mode it also waits for queued stimuli; a handler's loop ends the
            // run even if some remain.
            if (!tx_busy && (exc != 0 || !stimulus_pending())) {
                halt = exc == 0 ? Halt::idle : spin_reason(exc);
                halt_pc = pc;
                break;
            }
            // Nothing can move this loop until the next event: skip ahead to it.
            if (n >= limit_n) {
                halt = Halt::time_limit;
                halt_pc = pc;
                break;
            }
            // next can equal n, so at least one instruction is added to keep time moving.
            n = std::max(next, n + 1);
            continue;
        }
        if (n >= limit_n) {
            halt = Halt::time_limit;
            halt_pc = pc;
            break;
        }
        uint64_t target = std::max(next, n + 1);
        // Probing takes at most three slices of kProbe instructions, so with more than eight to go
        // it cannot pass the target. A false result means something happened that this loop must
        // handle before running on.
        if (opt.skip_poll_loops && target - n > 8 * kProbe && !skip_poll_loop(target)) continue;
        if (halt == Halt::none && n < target) run_slice(target);
    }
    wall += std::chrono::steady_clock::now() - t0;
    return halt;
}

// Runs the core up to instruction count `end`. True when it simply got there (or hit the
// watched PC) with nothing else happening on the way.
bool Machine::run_slice(uint64_t end) {
    slice_end = end;
    stop_now = false;
    pending_intr = -1;
    bad_addr.reset();
    nocp_pc.reset();
    mmio_bus_error = false;
    watch_hit = false;
    // No instruction has this address, so the first one of the slice cannot be mistaken for a
    // repeat.
    last_pc = 0xFFFFFFFF;
    spun = false;
    // Bit 0 selects Thumb state. With no timeout or instruction limit given, on_code() ends the
    // slice when the count is reached.
    uc_err e = uc_emu_start(uc, pc | 1u, 0xFFFFFFFF, 0, 0);
    pc = reg(UC_ARM_REG_PC);
    // A conditional one-instruction loop is not a halt: run it in full slices.
    spin_check = !(spun && !at_branch_to_self(pc));
    note_sp();
    bool clean =
        e == UC_ERR_OK && pending_intr < 0 && !nocp_pc && !mmio_bus_error && !stop_now && !spun;
    slice();
    if (e != UC_ERR_OK) {
        uint32_t at = bad_addr.value_or(pc);
        if (e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT) {
            // call_return is an address that cannot be fetched from, so arriving there shows the
            // called function has returned. It is tested before the EXC_RETURN range and before a
            // bus fault is raised.
            if (call_return && at == *call_return) {
                returned = true;
                halt = Halt::returned;
                halt_pc = at;
                pc = at;
            } else if (at >= 0xFFFFFF00) {
                // The fetch address has lost bit 0, which EXC_RETURN values carry: 0xFFFFFFF8 is
                // passed on as 0xFFFFFFF9.
                exception_return(at | 1u);
            } else {
                fault(kBusFault, kIbuserr, at);
            }
        } else if (e == UC_ERR_READ_UNMAPPED || e == UC_ERR_WRITE_UNMAPPED ||
                   e == UC_ERR_WRITE_PROT || e == UC_ERR_READ_PROT) {
            bfar = at;
            // on_code() recorded last_pc just before the instruction ran, so it names the one that
            // made the access.
            fault(kBusFault, kPreciserr | kBfarvalid, last_pc);
        } else if (e == UC_ERR_INSN_INVALID) {
            fault(kUsageFault, kUndefinstr, pc);
        } else {
            warn(std::string("emulator stopped: ") + uc_strerror(e));
            halt = Halt::hardfault;
            halt_pc = pc;
        }
    }
    return clean;
}

// A polling loop waiting for the next event repeats the same core state: same PC, same
// registers, same RAM, no register writes. Once two passes match, the passes up to the
// event are counted instead of run; they could not have done anything else.
bool Machine::skip_poll_loop(uint64_t target) {
    static constexpr int kState[] = {UC_ARM_REG_R0,        UC_ARM_REG_R1,      UC_ARM_REG_R2,
                                     UC_ARM_REG_R3,        UC_ARM_REG_R4,      UC_ARM_REG_R5,
                                     UC_ARM_REG_R6,        UC_ARM_REG_R7,      UC_ARM_REG_R8,
                                     UC_ARM_REG_R9,        UC_ARM_REG_R10,     UC_ARM_REG_R11,
                                     UC_ARM_REG_R12,       UC_ARM_REG_SP,      UC_ARM_REG_LR,
                                     UC_ARM_REG_XPSR,      UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI,
                                     UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL, UC_ARM_REG_FPSCR};
    // Together with the 32 single registers read below, this is the core state two passes must
    // share. PC is not listed because pass() already checks that the loop came back to it.
    auto snapshot = [&] {
        std::vector<uint32_t> out;
        for (int id : kState)
            out.push_back(reg(uint32_t(id)));
        for (unsigned i = 0; i < 32; ++i)
            out.push_back(reg(uint32_t(UC_ARM_REG_S0 + i)));
        return out;
    };
    // One more pass from the watched PC. nullopt: the slice ended for another reason, which
    // the run loop must look at.
    auto pass = [&](uint64_t writes) -> std::optional<bool> {
        watch_pc = pc;
        watch_from = n;
        bool clean = run_slice(n + kProbe);
        watch_pc = kNoWatch;
        if (!clean) return std::nullopt;
        return watch_hit && writes == mmio_writes;
    };
    // The first slice gives the core time to settle into its loop; wherever it ends becomes the
    // watched PC. From here on, false sends the caller back to its run loop, and true lets it run
    // what is left up to the target.
    if (!run_slice(n + kProbe)) return false;
    uint64_t writes = mmio_writes;
    std::vector<uint32_t> first = snapshot();
    auto again = pass(writes);
    if (!again) return false;
    if (!*again || snapshot() != first) return true; // no loop, or its registers change
    // Registers repeat: check that memory does too over one more pass.
    ram_snap = ram;
    // Copying and comparing the memories is costly, so it is done only once the registers have
    // matched.
    itcm_snap = itcm;
    uint64_t n1 = n;
    again = pass(writes);
    if (!again) return false;
    if (!*again || snapshot() != first || ram != ram_snap || itcm != itcm_snap) return true;
    uint64_t period = n - n1;
    uint64_t passes = (target - n) / period;
    // The state is the same at each return to this PC, so only the count has to move. With 10000
    // instructions left and a period of 7 there are 1428 passes; 1427 are skipped and the last 11
    // instructions run for real, so the event finds the core at the right place in the loop.
    if (passes >= 2) n += (passes - 1) * period;
    return true;
}

// What the slice ended on, other than running out of budget.
void Machine::slice() {
    if (nocp_pc) {
        // The PC goes back to the refused instruction, so a handler that enables the FPU can
        // return and run it again.
        pc = *nocp_pc;
        fault(kUsageFault, kNocp, pc);
        return;
    }
    if (mmio_bus_error) {
        fault(kBusFault, kPreciserr | kBfarvalid, last_pc);
        return;
    }
    if (pending_intr < 0) return;
    int intno = pending_intr;
    pending_intr = -1;
    // Faults raised while an instruction was executing use last_pc, the address on_code() saw. The
    // others use the PC read in on_intr().
    switch (intno) {
    case 8: // exception exit: a branch to EXC_RETURN
        exception_return(intr_pc | 1u);
        break;
    case 3: // prefetch abort
        if (intr_pc >= 0xFFFFFF00)
            exception_return(intr_pc | 1u);
        else
            fault(kMemManage, kIaccviol, intr_pc);
        break;
    case 2: // SVC: the PC is already past the instruction
        fault(kSvcall, 0, intr_pc);
        break;
    case 1:
        fault(kUsageFault, kUndefinstr, intr_pc);
        break;
    case 4:
        fault(kBusFault, kPreciserr, last_pc);
        break;
    case 7: // BKPT without a debugger
        // Bit 31 of HFSR is DEBUGEVT, which tells the handler that a debug event caused the
        // HardFault.
        hfsr |= 1u << 31;
        fault(kHardFault, 0, intr_pc);
        break;
    case 17:
        fault(kUsageFault, kNocp, intr_pc);
        break;
    case 18:
        fault(kUsageFault, kInvstate, intr_pc);
        break;
    case 22:
        fault(kUsageFault, kUnaligned, last_pc);
        break;
    case 23:
        fault(kUsageFault, kDivbyzero, last_pc);
        break;
    default:
        // A number without a case still ends in a HardFault, so the guest stops visibly, and the
        // warning keeps the number and place.
        warn("unexpected core exception " + std::to_string(intno) + " at " + hex(intr_pc));
        fault(kHardFault, 0, intr_pc);
        break;
    }
}

} // namespace larkfirm::sim
