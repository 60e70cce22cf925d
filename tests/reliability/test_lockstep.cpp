// The two engines in lockstep: the same image and stimulus on a board run by the borrowed
// engine and on one run by ours, compared (registers, PC, instruction count, SRAM and ITCM RAM,
// COM1) at the end of every short window of virtual time. On a difference both runs start again
// and go instruction by instruction from the last window that agreed, and the test names the
// first instruction after which they differ. Runs: the demo, the console image with typed
// programs (the bench programs, the worst cases, the fuzz corpus, generated programs) and a
// pasted one; and generated instruction streams run from RAM, compared after every
// instruction, alone and with interrupts coming in inside their IT blocks.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/machine.h"
#include "models/systick.h"
#include "larkfirm_sim.h"
#include "program_gen.h"
#include "programs.h"
#include "sim_boot.h"

namespace reliability {
namespace {

using larkfirm::sim::Board;
using larkfirm::sim::CoreEngine;
using larkfirm::sim::Halt;
using larkfirm::sim::Machine;
using larkfirm::sim::Options;
using larkfirm::sim::Reg;

constexpr double kWindowMs = 0.05; // 10,000 instructions at 200 MHz

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// The borrowed engine takes the fault of an undefined instruction in the step that reaches it;
// ours in the next one.
void step_both(Board& a, Board& b) {
    a.step();
    b.step();
    if (a.machine().sched.pc != b.machine().sched.pc) b.step();
}

// Every guest store to SRAM and ITCM RAM in order: (address, size, value). Exception frames are
// the exception engine's, the same code for both engines, and not in it.
struct StoreLog {
    std::vector<std::array<uint32_t, 3>> stores;
    void watch(Board& b) {
        using larkfirm::sim::Bus;
        auto note = [this](uint32_t addr, unsigned size, bool, uint32_t value) {
            stores.push_back({addr, size, value});
        };
        b.machine().bus.observe(Bus::kRamBase, Bus::kRamBase + Bus::kRamSize - 1, Bus::store, note);
        b.machine().bus.observe(Bus::kItcmBase, Bus::kItcmBase + Bus::kItcmSize - 1, Bus::store,
                                note);
    }
};

std::string store_differences(StoreLog& a, StoreLog& b) {
    std::string out;
    if (a.stores != b.stores) {
        size_t i = 0;
        while (i < a.stores.size() && i < b.stores.size() && a.stores[i] == b.stores[i])
            ++i;
        auto one = [](const StoreLog& l, size_t k) {
            if (k >= l.stores.size()) return std::string("none");
            const auto& s = l.stores[k];
            return std::to_string(s[1]) + " bytes " + hex32(s[2]) + " at " + hex32(s[0]);
        };
        out = " store " + std::to_string(i + 1) + ": " + one(a, i) + " / " + one(b, i);
    }
    a.stores.clear();
    b.stores.clear();
    return out;
}

// "" when the two cores agree, else what differs: registers, SRAM and ITCM RAM whole (exception
// frames included), COM1.
std::string differences(Board& ba, Board& bb) {
    Machine& a = ba.machine();
    Machine& b = bb.machine();
    std::ostringstream out;
    if (a.sched.n != b.sched.n) out << " count " << a.sched.n << " / " << b.sched.n;
    if (a.sched.pc != b.sched.pc) out << " pc " << hex32(a.sched.pc) << " / " << hex32(b.sched.pc);
    static const char* kNames[] = {"r0",  "r1",      "r2",      "r3",        "r4",      "r5",
                                   "r6",  "r7",      "r8",      "r9",        "r10",     "r11",
                                   "r12", "sp",      "lr",      "pc",        "xpsr",    "msp",
                                   "psp", "primask", "basepri", "faultmask", "control", "fpscr"};
    for (unsigned i = 0; i < unsigned(Reg::count); ++i) {
        const Reg r = Reg(i);
        if (r == Reg::pc) continue; // between runs the scheduler's PC is the one that counts
        uint32_t x = a.cpu.reg(r), y = b.cpu.reg(r);
        // The borrowed engine sets CONTROL bit 3 (a later architecture's SFPA) on FP
        // instructions; ARMv7-M's CONTROL has bits 0 to 2.
        if (r == Reg::control) x &= 7;
        if (x == y) continue;
        std::string name =
            i < std::size(kNames) ? kNames[i] : "s" + std::to_string(i - unsigned(Reg::s0));
        out << " " << name << " " << hex32(x) << " / " << hex32(y);
    }
    auto memory = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y, uint32_t base,
                      const char* what) {
        if (x == y) return;
        for (size_t i = 0; i < x.size(); ++i) {
            const uint32_t addr = base + uint32_t(i);
            if (x[i] == y[i]) continue;
            out << " " << what << " from " << hex32(addr);
            return;
        }
    };
    memory(a.bus.ram, b.bus.ram, 0x20000000, "SRAM");
    memory(a.bus.itcm, b.bus.itcm, 0x00000000, "ITCM RAM");
    if (ba.com1().bytes != bb.com1().bytes) out << " COM1";
    return out.str();
}

std::string instruction_at(Board& b, uint32_t pc) {
    std::vector<uint8_t> w = b.read(pc, 4);
    uint16_t h1 = uint16_t(w[0] | w[1] << 8), h2 = uint16_t(w[2] | w[3] << 8);
    char buf[32];
    if ((h1 >> 11) >= 0x1D)
        std::snprintf(buf, sizeof buf, "%04x %04x", h1, h2);
    else
        std::snprintf(buf, sizeof buf, "%04x", h1);
    return buf;
}

using BoardSetup = std::function<void(Board&)>;

struct Pair {
    std::unique_ptr<Board> a, b; // a: the borrowed engine, b: ours
};

Pair make_pair(const std::string& elf, Options o, const BoardSetup& setup) {
    Pair p;
    o.engine = CoreEngine::unicorn;
    p.a = test_support::load(elf, o);
    o.engine = CoreEngine::own;
    p.b = test_support::load(elf, o);
    if (p.a && setup) setup(*p.a);
    if (p.b && setup) setup(*p.b);
    return p;
}

// Runs both for `total_ps` of virtual time (or until both halt), window by window; on the first
// window that differs, runs again instruction by instruction from the window before and fails
// naming the instruction. `done` may end the run early (both boards agree at that point).
// A difference that is gone again soon is not one: the borrowed engine's store hook reports a
// few stores in a form of its own (an FP doubleword as one store of 8 bytes, a byte's value
// sign-extended), which shows in the store log of that window only.
constexpr uint64_t kLastingWindows = 10; // half a millisecond
constexpr uint64_t kLastingSteps = 5000;

void lockstep(const std::string& what, const std::string& elf, const Options& o, uint64_t total_ps,
              const BoardSetup& setup = {}, const std::function<bool(Board&)>& done = {}) {
    Pair p = make_pair(elf, o, setup);
    ASSERT_TRUE(p.a && p.b);
    StoreLog la, lb;
    la.watch(*p.a);
    lb.watch(*p.b);
    uint64_t windows = 0, first_bad = 0;
    std::string diff, first_diff;
    for (double t = kWindowMs; t * 1e9 <= double(total_ps); t += kWindowMs) {
        Halt ha = p.a->run_for(kWindowMs);
        Halt hb = p.b->run_for(kWindowMs);
        ++windows;
        diff = differences(*p.a, *p.b) + store_differences(la, lb);
        if (ha != hb)
            diff += std::string(" halt ") + larkfirm::sim::halt_name(ha) + " / " +
                    larkfirm::sim::halt_name(hb);
        const bool halted = ha != Halt::time_limit && hb != Halt::time_limit;
        if (diff.empty()) {
            first_bad = 0;
            if (halted || (done && done(*p.a))) return;
            continue;
        }
        if (!first_bad) {
            first_bad = windows;
            first_diff = diff;
        }
        if (halted || windows - first_bad >= kLastingWindows) break;
    }
    if (!first_bad) return;
    // Again, to the last window that agreed, then one instruction at a time.
    Pair q = make_pair(elf, o, setup);
    StoreLog qa, qb;
    qa.watch(*q.a);
    qb.watch(*q.b);
    for (uint64_t w = 1; w < first_bad; ++w) {
        q.a->run_for(kWindowMs);
        q.b->run_for(kWindowMs);
        store_differences(qa, qb);
    }
    uint64_t bad_since = 0;
    std::string first;
    for (uint64_t steps = 1; steps <= (kLastingWindows + 2) * 10000; ++steps) {
        const uint32_t pc = q.a->machine().sched.pc;
        const uint64_t n = q.a->machine().sched.n;
        const std::string at = hex32(pc) + " (" + instruction_at(*q.a, pc) + ", instruction " +
                               std::to_string(n + 1) + ")";
        step_both(*q.a, *q.b);
        std::string d = differences(*q.a, *q.b) + store_differences(qa, qb);
        if (d.empty()) {
            bad_since = 0;
            continue;
        }
        if (!bad_since) {
            bad_since = steps;
            first = at + ", borrowed / own:" + d;
        }
        if (steps - bad_since >= kLastingSteps) break;
    }
    if (bad_since) {
        ADD_FAILURE() << what << ": the engines differ after the instruction at " << first
                      << " (in window " << first_bad << ":" << first_diff << ")";
        return;
    }
    ADD_FAILURE() << what << ": the engines differ from window " << first_bad << ":" << first_diff
                  << " (not found again instruction by instruction)";
}

std::vector<uint8_t> typed(const std::string& text) {
    std::vector<uint8_t> out;
    for (char ch : text)
        out.push_back(ch == '\n' ? '\r' : uint8_t(ch));
    return out;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The console image with `text` typed from 300 ms on, then RUN; ended when the prompt is back
// after the RUN and nothing more is typed.
void console_session(const std::string& what, const std::string& text, double run_ms) {
    Options o;
    o.rx = typed(text + "\nrun\n");
    o.rx_at_ms = 300;
    const double typing_ms = double(o.rx.size()) * 10.0 / 115.2;
    const uint64_t total = uint64_t((300 + typing_ms + run_ms) * 1e9);
    const size_t input = o.rx.size();
    lockstep(what, test_support::firmware_image("larkfirm-console"), o, total, {},
             [input, typing_ms](Board& b) {
                 const auto& out = b.com1().bytes;
                 return b.virtual_ms() > 300 + typing_ms + 1 && out.size() > input &&
                        out.size() >= 2 && out[out.size() - 2] == '>' && out.back() == ' ';
             });
}

TEST(Lockstep, DemoToIdleAndWithInput) {
    lockstep("demo", test_support::firmware_image(), {}, 20ull * 1000 * 1000 * 1000);
    Options o;
    o.rx = {'a', 'b', 'c', '\r'};
    o.rx_at_ms = 1;
    lockstep("demo with input", test_support::firmware_image(), o, 20ull * 1000 * 1000 * 1000);
}

TEST(Lockstep, ConsoleWithTypedCommandsAndAPastedProgram) {
    console_session("commands", "print 1+2\nhelp\nlist\nmem\nnew", 200);
    std::string pasted;
    for (int i = 1; i <= 120; ++i)
        pasted += std::to_string(i * 10) + " a = a + " + std::to_string(i) + " : print a;\n";
    console_session("pasted program", pasted, 500);
}

// Programs of the repository, run in the console image as a user types them.
void repository_programs(const char* dir, size_t at_most, double run_ms) {
    size_t done = 0;
    for (const auto& p : test_support::repository_programs()) {
        if (!test_support::in_dir(p, dir) || test_support::waits_or_reads_input(p)) continue;
        if (done++ == at_most) break;
        std::string text = read_file(p);
        if (text.size() > 6000) continue; // typing time, not interest
        console_session(p.filename().string(), text, run_ms);
    }
}

TEST(Lockstep, BenchAndWorstCasePrograms) {
    repository_programs("bench/programs", 20, 400);
    repository_programs("tests/reliability/programs", 20, 400);
}

TEST(Lockstep, FuzzCorpus) {
    repository_programs("fuzz/corpus", 24, 200);
}

TEST(Lockstep, GeneratedPrograms) {
    for (uint64_t seed = 1; seed <= 8; ++seed)
        console_session("generated program " + std::to_string(seed), generate_program(seed * 7919),
                        300);
}

// ----- generated instruction streams -----

// Encodings with the register fields left for the generator: (value, mask of fields it fills).
// Chosen where every field value (registers from r0..r12) is a defined instruction.
struct Form {
    uint32_t base;
    uint32_t fields; // bits the generator may set freely
    bool wide;
};

// hw1 << 16 | hw2 for wide ones.
const Form kForms[] = {
    // 16-bit: shifts, add/sub, immediates, data processing, extends, reverses
    {0x0000, 0x07FF, false}, // LSLS Rd, Rm, #imm
    {0x0800, 0x07FF, false}, // LSRS
    {0x1000, 0x07FF, false}, // ASRS
    {0x1800, 0x03FF, false}, // ADDS/SUBS register, immediate
    {0x1C00, 0x03FF, false},
    {0x2000, 0x07FF, false}, // MOVS #imm8
    {0x2800, 0x07FF, false}, // CMP #imm8
    {0x3000, 0x0FFF, false}, // ADDS/SUBS #imm8
    {0x4000, 0x03FF, false}, // AND .. MVN register (MUL included)
    {0xB200, 0x00FF, false}, // SXTH, SXTB, UXTH, UXTB
    {0xBA00, 0x007F, false}, // REV, REV16 (REVSH below)
    {0xBAC0, 0x003F, false},
    // 32-bit data processing, modified immediate: AND, BIC, ORR, ORN, EOR, ADD, ADC, SBC, SUB, RSB
    {0xF0000000, 0x041F70FF, true},
    {0xF0200000, 0x041F70FF, true},
    {0xF0400000, 0x041F70FF, true},
    {0xF0600000, 0x041F70FF, true},
    {0xF0800000, 0x041F70FF, true},
    {0xF1000000, 0x041F70FF, true},
    {0xF1400000, 0x041F70FF, true},
    {0xF1600000, 0x041F70FF, true},
    {0xF1A00000, 0x041F70FF, true},
    {0xF1C00000, 0x041F70FF, true},
    // shifted register
    {0xEA000000, 0x001F70FF, true},
    {0xEA200000, 0x001F70FF, true},
    {0xEA400000, 0x001F70FF, true},
    {0xEA600000, 0x001F70FF, true},
    {0xEA800000, 0x001F70FF, true},
    {0xEB000000, 0x001F70FF, true},
    {0xEB400000, 0x001F70FF, true},
    {0xEB600000, 0x001F70FF, true},
    {0xEBA00000, 0x001F70FF, true},
    {0xEBC00000, 0x001F70FF, true},
    {0xEAC00000, 0x000F70EF, true}, // PKHBT, PKHTB
    // register shifts, extends, parallel arithmetic, misc
    {0xFA00F000, 0x007F000F, true},
    {0xFA00F080, 0x0050003F, true}, // SXTAH .. UXTAB (op1 0..5 through the fields below)
    {0xFA90F000, 0x0060007F, true}, // parallel add/sub, signed and unsigned prefixes
    {0xFA80F080, 0x0000003F, true}, // QADD, QDADD, QSUB, QDSUB
    {0xFA90F080, 0x0000003F, true}, // REV, REV16, RBIT, REVSH
    {0xFAA0F080, 0x0000000F, true}, // SEL
    {0xFAB0F080, 0x0000000F, true}, // CLZ
    // multiply, long multiply, divide
    {0xFB000000, 0x0007F03F, true},
    {0xFB800000, 0x000700FF, true},
    {0xFB90F0F0, 0x00000000, true}, // SDIV
    {0xFBB0F0F0, 0x00000000, true}, // UDIV
    // plain binary immediate: ADDW, SUBW, MOVW, MOVT, bitfields, saturation
    {0xF2000000, 0x040F70FF, true},
    {0xF2A00000, 0x040F70FF, true},
    {0xF2400000, 0x040F70FF, true},
    {0xF2C00000, 0x040F70FF, true},
    {0xF3400000, 0x000070DF, true}, // SBFX
    {0xF3C00000, 0x000070DF, true}, // UBFX
    {0xF3600000, 0x000070DF, true}, // BFI
    {0xF3000000, 0x0020701F, true}, // SSAT
    {0xF3800000, 0x0020701F, true}, // USAT
};

// Register fields of each form: (shift, width) pairs the generator fills with r0..r12.
uint32_t with_registers(uint32_t enc, bool wide, std::mt19937& rng) {
    auto reg = [&] { return uint32_t(rng() % 13); };
    if (!wide) return enc;
    // Rn at hw1[3:0], Rd at hw2[11:8], Rm at hw2[3:0], Ra/RdLo at hw2[15:12] when they exist.
    const uint32_t hw1 = enc >> 16;
    enc = (enc & ~0x000F0000u) | reg() << 16;
    enc = (enc & ~0x00000F00u) | reg() << 8;
    const bool data_imm = (hw1 & 0xF800) == 0xF000;
    if (!data_imm) enc = (enc & ~0x0000000Fu) | reg();
    const bool divide = (hw1 & 0xFFD0) == 0xFB90;
    if (((hw1 & 0xFF80) == 0xFB80 && !divide) ||
        ((hw1 & 0xFF80) == 0xFB00 && ((enc >> 12) & 0xF) != 0xF)) {
        uint32_t lo = reg(), hi = reg();
        while (hi == lo)
            hi = reg();
        enc = (enc & ~0x0000FF00u) | lo << 12 | hi << 8;
    }
    return enc;
}

// False for the field values the architecture leaves unpredictable.
bool defined(uint32_t enc, bool wide) {
    if (!wide) return true;
    const uint32_t hw1 = enc >> 16;
    const unsigned lsb = ((enc >> 12) & 7) << 2 | ((enc >> 6) & 3), high = enc & 0x1F;
    if ((hw1 & 0xFBF0) == 0xF340 || (hw1 & 0xFBF0) == 0xF3C0) return lsb + high <= 31; // BFX
    if ((hw1 & 0xFBF0) == 0xF360) return high >= lsb;                                  // BFI
    return true;
}

// FP (FPv5-SP): arithmetic, fused and chained multiply-adds, moves, compares with the flags
// moved to APSR, conversions, rounding, and the FPv5 additions. S registers, D/N/M bits and Vd,
// Vn, Vm are all free fields.
const Form kFpForms[] = {
    {0xEE300A00, 0x004FF0AF, true}, // VADD
    {0xEE300A40, 0x004FF0AF, true}, // VSUB
    {0xEE200A00, 0x004FF0AF, true}, // VMUL
    {0xEE200A40, 0x004FF0AF, true}, // VNMUL
    {0xEE800A00, 0x004FF0AF, true}, // VDIV
    {0xEE000A00, 0x004FF0AF, true}, // VMLA
    {0xEE000A40, 0x004FF0AF, true}, // VMLS
    {0xEE100A00, 0x004FF0AF, true}, // VNMLS
    {0xEE100A40, 0x004FF0AF, true}, // VNMLA
    {0xEEA00A00, 0x004FF0AF, true}, // VFMA
    {0xEEA00A40, 0x004FF0AF, true}, // VFMS
    {0xEE900A00, 0x004FF0AF, true}, // VFNMS
    {0xEE900A40, 0x004FF0AF, true}, // VFNMA
    {0xEEB00A40, 0x0040F02F, true}, // VMOV register
    {0xEEB00AC0, 0x0040F02F, true}, // VABS
    {0xEEB10A40, 0x0040F02F, true}, // VNEG
    {0xEEB10AC0, 0x0040F02F, true}, // VSQRT
    {0xEEB00A00, 0x004FF00F, true}, // VMOV immediate
    {0xEEB40A40, 0x0040F0AF, true}, // VCMP, VCMPE
    {0xEEB50A40, 0x0040F080, true}, // VCMP, VCMPE with zero
    {0xEEF1FA10, 0x00000000, true}, // VMRS APSR_nzcv, FPSCR
    {0xEEB80A40, 0x0040F0AF, true}, // VCVT from integer, signed or not
    {0xEEBC0A40, 0x0041F0AF, true}, // VCVT, VCVTR to integer, signed or not
    {0xEEBA0AC0, 0x0041F02F, true}, // VCVT to and from fixed point (32 bits)
    {0xEEB20A40, 0x0041F0AF, true}, // VCVTB, VCVTT (half precision)
    {0xEEB60A40, 0x0041F0AF, true}, // VRINTR, VRINTZ, VRINTX
    {0xFE000A00, 0x007FF0AF, true}, // VSEL
    {0xFE800A00, 0x004FF0EF, true}, // VMAXNM, VMINNM
    {0xFEB80A40, 0x0043F02F, true}, // VRINTA, N, P, M
    {0xFEBC0A40, 0x0043F0AF, true}, // VCVTA, N, P, M
};

// S register values worth meeting: zeros, ones, halves, the extremes, denormals, infinities,
// quiet and signalling NaNs, integers at the conversion limits, and random bits.
uint32_t fp_value(std::mt19937& rng) {
    static const uint32_t kValues[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3F000000,
                                       0x3FC00000, 0x40200000, 0x7F7FFFFF, 0xFF7FFFFF, 0x00800000,
                                       0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
                                       0xFFC00001, 0x7F800001, 0xFFA00000, 0x4F000000, 0xCF000000,
                                       0x4F800000, 0x4EFFFFFF, 0x3EAAAAAB, 0x4B000001, 0xC0490FDB};
    return rng() % 3 ? kValues[rng() % std::size(kValues)] : uint32_t(rng());
}

constexpr uint32_t kCode = 0x20040000;

// A generated stream and the core state it starts from.
struct Stream {
    std::vector<uint8_t> code;
    std::vector<uint32_t> regs, sregs;
    uint32_t flags = 0;
};

// `length` instructions of the given forms with IT blocks among them (their conditions at
// random, so that many fail), then four plain ones and b .; random registers, flags, S
// registers and FPSCR.
Stream make_stream(const Form* forms, size_t count, unsigned seed, bool fp, int length) {
    std::mt19937 rng(seed);
    Stream st;
    std::vector<uint8_t>& code = st.code;
    // Rounding mode, flush-to-zero and default NaN at random, set by the stream's first
    // instruction (VMSR FPSCR, r0) from r0.
    const uint32_t fpscr = uint32_t(rng()) & 0x03C00000u;
    if (fp) code = {0xE1, 0xEE, 0x10, 0x0A};
    int in_it = 0; // instructions left in the IT block (no IT inside one)
    for (int i = 0; i < length; ++i) {
        const Form& f = forms[rng() % count];
        uint32_t enc = f.base | (uint32_t(rng()) & f.fields);
        if (!fp) enc = with_registers(enc, f.wide, rng);
        const bool unconditional = (enc >> 24) == 0xFE; // no IT block may hold these
        if (!defined(enc, f.wide) || (unconditional && in_it > 0)) {
            --i;
            continue;
        }
        if (f.wide) {
            for (uint32_t hw : {enc >> 16, enc & 0xFFFF}) {
                code.push_back(uint8_t(hw));
                code.push_back(uint8_t(hw >> 8));
            }
        } else {
            code.push_back(uint8_t(enc));
            code.push_back(uint8_t(enc >> 8));
        }
        if (in_it > 0) --in_it;
        if (in_it == 0 && rng() % 8 == 0) { // an IT block over the next instructions
            static const uint8_t kMasks[] = {0x08, 0x04, 0x0C, 0x02, 0x0E, 0x06};
            const uint8_t mask = kMasks[rng() % std::size(kMasks)];
            code.push_back(uint8_t((rng() % 14) << 4 | mask));
            code.push_back(0xBF);
            in_it = mask & 1 ? 4 : mask & 2 ? 3 : mask & 4 ? 2 : 1;
        }
    }
    for (int i = 0; i < 4; ++i) { // mov r0, r0: out of any IT block
        code.push_back(0x00);
        code.push_back(0x46);
    }
    code.push_back(0xFE);
    code.push_back(0xE7); // b .
    st.regs.resize(13);
    st.sregs.resize(32);
    for (auto& r : st.regs)
        r = rng() % 4 == 0 ? uint32_t(rng() % 64) : uint32_t(rng());
    for (auto& v : st.sregs)
        v = fp_value(rng);
    if (fp) st.regs[0] = fpscr;
    st.flags = uint32_t(rng()) & 0xF8000000u;
    return st;
}

// The image set up (the FPU on) and idle, the stream in SRAM with the PC at its start.
void load_stream(Board& b, const Stream& st) {
    b.run_for(20);
    Machine& m = b.machine();
    b.write(kCode, st.code);
    for (unsigned i = 0; i < 13; ++i)
        m.cpu.set_reg(larkfirm::sim::rreg(i), st.regs[i]);
    for (unsigned i = 0; i < 32; ++i)
        m.cpu.set_reg(larkfirm::sim::sreg(i), st.sregs[i]);
    // GE as the image left them: the borrowed engine's xPSR write leaves them alone.
    m.cpu.set_reg(Reg::xpsr, st.flags | 0x01000000u | (m.cpu.reg(Reg::xpsr) & 0x000F0000u));
    m.sched.pc = kCode;
}

// Runs `kStreams` streams of the given forms from SRAM and compares both engines after every
// instruction.
void run_streams(const Form* forms, size_t count, unsigned seed0, bool fp) {
    constexpr int kStreams = 150, kLength = 200;
    for (int stream = 0; stream < kStreams; ++stream) {
        const Stream st = make_stream(forms, count, seed0 + unsigned(stream), fp, kLength);
        const std::vector<uint8_t>& code = st.code;
        Pair p =
            make_pair(test_support::firmware_image(), {}, [&](Board& b) { load_stream(b, st); });
        ASSERT_TRUE(p.a && p.b);
        for (int step = 0; step < 4 * kLength; ++step) {
            const uint32_t pc = p.a->machine().sched.pc;
            // The end of the stream, or a fault taken (compared as it was entered).
            if (pc < kCode || pc >= kCode + code.size() - 2) break;
            step_both(*p.a, *p.b);
            std::string d = differences(*p.a, *p.b);
            ASSERT_EQ(d, "") << "stream " << stream
                             << ": the engines differ after the instruction at " << hex32(pc)
                             << " (" << instruction_at(*p.a, pc) << "), borrowed / own";
        }
    }
}

TEST(Lockstep, GeneratedInstructionStreams) {
    run_streams(kForms, std::size(kForms), 1000, false);
}

TEST(Lockstep, GeneratedFpStreams) {
    run_streams(kFpForms, std::size(kFpForms), 5000, true);
}

// ----- interrupts inside IT blocks -----

constexpr uint32_t kIrqHandler = kCode + 0x1000; // past the longest stream
constexpr uint32_t kTickHandler = kCode + 0x1040;
constexpr uint32_t kTable = kCode + 0x1200;
constexpr uint32_t kLog = kCode + 0x1400; // the next entry's offset, then 16 entries

// IRQ 0: logs the stacked return address and xPSR (where it came in, the ITSTATE it left),
// with an IT block of its own whose condition mostly fails.
const std::vector<uint16_t> kIrqCode = {
    0x4B06,         // ldr r3, [pc, #24]   kLog
    0x681A,         // ldr r2, [r3]
    0x9806,         // ldr r0, [sp, #24]
    0x9907,         // ldr r1, [sp, #28]
    0x189B,         // adds r3, r3, r2
    0x6058,         // str r0, [r3, #4]
    0x6099,         // str r1, [r3, #8]
    0x1A9B,         // subs r3, r3, r2
    0x3208,         // adds r2, #8
    0x2A80,         // cmp r2, #128
    0xBF28,         // it cs
    0x2200,         // movcs r2, #0
    0x601A,         // str r2, [r3]
    0x4770,         // bx lr
    0x0000, 0x0000, // kLog
};
// SysTick: the same log; then every fourth time it pends IRQ 0 (more urgent) from inside an IT
// block, which comes in right after that store, before the block's next instruction.
const std::vector<uint16_t> kTickCode = {
    0x4B09, // ldr r3, [pc, #36]   kLog
    0x681A, 0x9806, 0x9907, 0x189B, 0x6058, 0x6099, 0x1A9B, 0x3208, 0x2A80, 0xBF28, 0x2200,
    0x601A,         // the log, as above
    0x06D1,         // lsls r1, r2, #27
    0x4803,         // ldr r0, [pc, #12]   NVIC_ISPR0
    0xBF02,         // ittt eq
    0x2101,         // moveq r1, #1
    0x6001,         // streq r1, [r0]
    0x2102,         // moveq r1, #2
    0x4770,         // bx lr
    0x0000, 0x0000, // kLog
    0xE200, 0xE000, // NVIC_ISPR0
};

// The stream with SysTick due every `reload` + 1 instructions and IRQ 0 pended after each count
// of `pends`.
void load_with_interrupts(Board& b, const Stream& st, uint32_t reload,
                          const std::vector<uint64_t>& pends) {
    load_stream(b, st);
    auto put = [&b](uint32_t at, std::vector<uint16_t> code) {
        std::vector<uint8_t> bytes;
        for (uint16_t h : code) {
            bytes.push_back(uint8_t(h));
            bytes.push_back(uint8_t(h >> 8));
        }
        b.write(at, bytes);
    };
    auto word = [](uint32_t v) { return std::vector<uint16_t>{uint16_t(v), uint16_t(v >> 16)}; };
    // The image's own table for the rest (a stream's undefined encoding faults as before).
    b.write(kTable, b.read(b.machine().exc.vtor, 4 * (larkfirm::sim::kIrq0 + 1)));
    put(kIrqHandler, kIrqCode);
    put(kIrqHandler + 0x1C, word(kLog));
    put(kTickHandler, kTickCode);
    put(kTickHandler + 0x28, word(kLog));
    put(kTable + 4 * larkfirm::sim::kSysTick, word(kTickHandler | 1));
    put(kTable + 4 * larkfirm::sim::kIrq0, word(kIrqHandler | 1));
    put(kLog, word(0));
    Machine& m = b.machine();
    m.exc.vtor = kTable;
    m.exc.enabled[0] = true;
    m.exc.prio_byte[larkfirm::sim::kIrq0] = 0x00;
    m.exc.prio_byte[larkfirm::sim::kSysTick] = 0x80;
    namespace st_reg = larkfirm::sim::systick_reg;
    m.systick->write(st_reg::RVR, reload);
    m.systick->write(st_reg::CVR, 0);
    m.systick->write(st_reg::CSR, 7); // on, interrupting, the core clock
    for (uint64_t k : pends)
        m.sched.schedule(m.sched.now_ps() + k * m.sched.period_ps(),
                         [&m] { m.exc.set_pending(larkfirm::sim::kIrq0); });
}

// Where the log says interrupts came in inside an IT block (ITSTATE stacked not zero).
int logged_inside_blocks(Board& b) {
    int inside = 0;
    for (uint32_t e = 0; e < 16; ++e) {
        const uint32_t xpsr = b.read32(kLog + 8 + 8 * e);
        if (xpsr & 0x0600FC00u) ++inside;
    }
    return inside;
}

// Interrupts land between any two instructions of IT blocks, skipped ones included, and their
// handlers run IT blocks too. Compared after every instruction, and after a run in which the
// interrupts end slices inside blocks (the log holds where each came in).
TEST(Lockstep, InterruptsInsideItBlocks) {
    constexpr int kStreams = 60, kLength = 300;
    // The forms whose every field value is defined (not the multiplies, not the parallel
    // arithmetic): an undefined encoding ends a stream in a fault.
    std::vector<Form> forms;
    for (const Form& f : kForms)
        if (f.base != 0xFA90F000 && f.base != 0xFB000000 && f.base != 0xFB800000)
            forms.push_back(f);
    int inside = 0;
    unsigned seed = 9000;
    for (int stream = 0; stream < kStreams; ++stream) {
        // A stream that runs to its end (the register fields may still make one undefined).
        Stream st;
        for (bool ends = false; !ends;) {
            st = make_stream(forms.data(), forms.size(), seed++, false, kLength);
            Options o;
            o.engine = CoreEngine::own;
            auto b = test_support::load(test_support::firmware_image(), o);
            ASSERT_TRUE(b);
            load_stream(*b, st);
            ends = b->run_for(1) == Halt::idle && b->halt_pc() == kCode + st.code.size() - 2;
        }
        std::mt19937 rng{unsigned(stream)};
        const uint32_t reload = 30 + rng() % 60;
        std::vector<uint64_t> pends(4);
        for (auto& k : pends)
            k = rng() % (2 * kLength);
        const BoardSetup setup = [&](Board& b) { load_with_interrupts(b, st, reload, pends); };
        const uint32_t end = kCode + uint32_t(st.code.size()) - 2; // b .
        auto in_code = [&](uint32_t pc) {
            return (pc >= kCode && pc < end) || (pc >= kIrqHandler && pc < kTable);
        };

        Pair p = make_pair(test_support::firmware_image(), {}, setup);
        ASSERT_TRUE(p.a && p.b);
        for (int step = 0; step < 20 * kLength; ++step) {
            const uint32_t pc = p.a->machine().sched.pc;
            if (!in_code(pc)) break; // the end, or a fault taken (compared as it was entered)
            const uint64_t n = p.a->machine().sched.n;
            step_both(*p.a, *p.b);
            std::string d = differences(*p.a, *p.b);
            ASSERT_EQ(d, "") << "stream " << stream << " stepped: the engines differ after the "
                             << "instruction at " << hex32(pc) << " (" << instruction_at(*p.a, pc)
                             << ", instruction " << n + 1 << "), borrowed / own";
        }
        EXPECT_EQ(p.a->machine().sched.pc, end) << "stream " << stream;

        Pair q = make_pair(test_support::firmware_image(), {}, setup);
        ASSERT_TRUE(q.a && q.b);
        const Halt ha = q.a->run_for(1), hb = q.b->run_for(1);
        EXPECT_EQ(ha, Halt::idle);
        EXPECT_EQ(hb, Halt::idle);
        EXPECT_EQ(differences(*q.a, *q.b), "") << "stream " << stream << " run, borrowed / own";
        inside += logged_inside_blocks(*q.b);
    }
    EXPECT_GT(inside, 0) << "no interrupt came in inside an IT block: the fixture misses its aim";
}

} // namespace
} // namespace reliability
