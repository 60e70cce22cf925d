// State after bring-up, the vector table, and the reset path's RAM preparation.
#include "board_helpers.h"
#include "core/machine.h"

using namespace board_test;

struct RegCase {
    std::string name;
    uint32_t mask;
    uint32_t value;
};

namespace com1 = test_support::com1;

// COM1's pins and USART as the bring-up leaves them: TX push-pull alternate function, fast,
// pulled up; RX alternate function, pulled up; 115200 8N1 with its receive interrupt on.
std::vector<RegCase> com1_cases() {
    const auto& w = com1::wiring();
    std::vector<RegCase> c;
    const auto field = [&c](char port, unsigned pin, const char* reg, uint32_t value) {
        const com1::PinField f = com1::pin_field(port, pin, reg);
        c.push_back({f.reg, f.mask, value << f.shift});
    };
    c.push_back({w.clock_reg, 1u << w.clock_bit, 1u << w.clock_bit}); // its USART's clock
    const uint32_t ports = (1u << (w.tx_port - 'A')) | (1u << (w.rx_port - 'A'));
    c.push_back({"RCC_AHB1ENR", ports, ports}); // both pins' ports
    field(w.tx_port, w.tx_pin, "MODER", 0x2);
    field(w.tx_port, w.tx_pin, "OSPEEDR", 0x2);
    field(w.tx_port, w.tx_pin, "PUPDR", 0x1);
    field(w.tx_port, w.tx_pin, "AFR", w.af);
    field(w.rx_port, w.rx_pin, "MODER", 0x2);
    field(w.rx_port, w.rx_pin, "PUPDR", 0x1);
    field(w.rx_port, w.rx_pin, "AFR", w.af);
    c.push_back({com1::reg("CR1"), 0xFFFFFFFF, 0x802D}); // OVER8 RXNEIE TE RE UE
    c.push_back({com1::reg("CR2"), 0xFFFFFFFF, 0});
    c.push_back({com1::reg("CR3"), 0xFFFFFFFF, 0});
    c.push_back({com1::reg("BRR"), 0xFFFF, 0x06C4}); // 115200 from PCLK2 = 100 MHz, by 8
    c.push_back({com1::nvic_iser(), com1::nvic_bit(), com1::nvic_bit()}); // enabled ...
    c.push_back({com1::nvic_ipr(), 0xFF, 0x00}); // ... at the most urgent level
    return c;
}

TEST(BoardBringUp, RegistersHoldTheConfiguredState) {
    auto board = boot_to_idle();
    ASSERT_TRUE(board);
    EXPECT_EQ(board->read32_symbol("SystemCoreClock"), 200000000u);

    std::vector<RegCase> cases = {
        {"SYST_RVR", 0xFFFFFF, 199999},
        {"SYST_CSR", 0x7, 0x7},
        {"SHPR3", 0xFF000000, 0xF0000000}, // SysTick priority 15
        {"AIRCR", 0x700, 0x300},           // PRIGROUP 3: 4 bits pre-emption
        {"MPU_CTRL", 0x7, 0x5},            // ENABLE | PRIVDEFENA
        {"MPU_RNR", 0xFF, 0},
        {"MPU_RBAR", 0xFFFFFFE0, 0x20010000},
        {"MPU_RASR", 0xFFFFFFFF, 0x03020023},
        {"SHCSR", 1u << 16, 1u << 16}, // MemManage enabled
        {"CCR", 0x70018, 0x70000},     // BP IC DC set, DIV_0_TRP and UNALIGN_TRP clear
        {"CPACR", 0xF00000, 0xF00000},
        {"VTOR", 0xFFFFFF80, 0x08000000},
        {"FLASH_ACR", 0x30F, 0x206},             // 6 wait states for 200 MHz, ART on, no prefetch
        {"RCC_CFGR", 0xFFFF, 0x940A},            // PLL in use, AHB /1, APB1 /4, APB2 /2
        {"RCC_PLLCFGR", 0x0F437FFF, 0x08406419}, // HSE, M 25, N 400, P /2, Q 8
        {"RCC_CR", (1u << 17) | (1u << 25), (1u << 17) | (1u << 25)},
        {"PWR_CR1", 0x3C000, 0x3C000},  // scale 1, over-drive on and switched
        {"PWR_CSR1", 0x34000, 0x34000}, // VOSRDY, ODRDY, ODSWRDY
    };
    for (const RegCase& c : com1_cases())
        cases.push_back(c);
    for (const RegCase& c : cases) {
        EXPECT_EQ(board->reg(c.name) & c.mask, c.value)
            << c.name << " = 0x" << std::hex << board->reg(c.name);
    }
    EXPECT_EQ(board->clocks().hclk, 200000000u);
    EXPECT_EQ(board->clocks().pclk1, 50000000u);
    EXPECT_EQ(board->clocks().pclk2, 100000000u);
}

TEST(BoardBringUp, VectorTableHas114WordsWithTheHandlers) {
    auto board = boot();
    ASSERT_TRUE(board);
    const auto table = board->require_symbol("g_pfnVectors");
    EXPECT_EQ(table.address, 0x08000000u);
    ASSERT_EQ(table.size, 114u * 4u);
    auto word = [&](unsigned i) { return board->read32(table.address + 4 * i); };
    auto entry = [&](const char* name) { return board->require_symbol(name).address | 1u; };

    EXPECT_EQ(word(0), 0x20050000u);
    const std::pair<unsigned, const char*> named[] = {
        {1, "Reset_Handler"},     {2, "NMI_Handler"},       {3, "HardFault_Handler"},
        {4, "MemManage_Handler"}, {5, "BusFault_Handler"},  {6, "UsageFault_Handler"},
        {11, "SVC_Handler"},      {12, "DebugMon_Handler"}, {14, "PendSV_Handler"},
        {15, "SysTick_Handler"},
    };
    for (const auto& [i, name] : named)
        EXPECT_EQ(word(i), entry(name)) << "word " << i << " " << name;
    EXPECT_EQ(word(16 + com1::irq()), entry(com1::handler().c_str())) << com1::handler();
    for (unsigned i : {7u, 8u, 9u, 10u, 13u, 95u})
        EXPECT_EQ(word(i), 0u) << "word " << i;
    // Every other device slot leads to the default handler.
    const uint32_t fallback = entry("Default_Handler");
    for (unsigned i = 16; i < 114; ++i) {
        if (i == 16 + com1::irq() || i == 95) continue;
        EXPECT_EQ(word(i), fallback) << "word " << i << " (IRQ " << i - 16 << ")";
    }
    // The word after the table is no longer part of it.
    EXPECT_NE(board->symbol_at(table.address + 114 * 4), "g_pfnVectors");
}

// RAM is filled with garbage before reset runs: initial values must come from the reset path.
TEST(BoardBringUp, ResetPathInitialisesDataAndClearsBss) {
    auto board = boot();
    ASSERT_TRUE(board);
    const uint32_t sdata = board->require_symbol("_sdata").address;
    const uint32_t ebss = board->require_symbol("_ebss").address;
    ASSERT_LT(sdata, ebss);
    board->write(sdata, std::vector<uint8_t>(ebss - sdata, 0xA5));
    ASSERT_EQ(board->run(), Halt::idle);
    EXPECT_EQ(printable(board->com1().bytes), printable(demo_output()));

    // Never written after reset: .data keeps its load image, .bss its zero.
    EXPECT_EQ(board->read32_symbol("_impure_ptr"), board->require_symbol("impure_data").address);
    for (const char* name : {"_ZN12_GLOBAL__N_111UartHandle6E", "_ZN12_GLOBAL__N_111UartHandle7E",
                             "_ZN12_GLOBAL__N_18heap_endE"}) {
        const auto bytes = board->read_symbol(name);
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0)) << name;
    }
    EXPECT_EQ(board->read32_symbol("rx_rd_ptr1"), 0u);
    EXPECT_EQ(board->read32_symbol("rx_wr_ptr1"), 0u);
    // The reset path copies and clears whole words.
    EXPECT_EQ(sdata % 8, 0u);
    EXPECT_EQ((board->require_symbol("_edata").address - sdata) % 4, 0u);
    EXPECT_EQ((ebss - board->require_symbol("_sbss").address) % 4, 0u);
}

// The data cache by set and way: a reset leaves it off, so bring-up invalidates it (once) and
// switches it on; an image entered with it on (a debugger's load-and-run without reset) must
// clean it too, or its dirty stack lines are lost. Both then run the demo the same way.
TEST(BoardBringUp, DataCacheInvalidatedWhenOffCleanedWhenOn) {
    auto board = boot();
    ASSERT_TRUE(board);
    constexpr uint32_t DCISW = 0xE000EF60, DCCISW = 0xE000EF74;
    unsigned invalidates = 0, cleans = 0;
    board->machine().bus.observe(DCISW, DCCISW + 3, larkfirm::sim::Bus::store,
                                 [&](uint32_t addr, unsigned, bool, uint32_t) {
                                     invalidates += addr == DCISW;
                                     cleans += addr == DCCISW;
                                 });
    ASSERT_EQ(board->reg("CCR") & (1u << 16), 0u);
    ASSERT_EQ(board->run(), Halt::idle);
    EXPECT_EQ(invalidates, 128u); // 32 sets of 4 ways
    EXPECT_EQ(cleans, 0u);
    ASSERT_NE(board->reg("CCR") & (1u << 16), 0u);

    invalidates = 0;
    EXPECT_EQ(board->call("Reset_Handler", {}, 100).halt, Halt::idle);
    EXPECT_EQ(invalidates, 0u);
    EXPECT_EQ(cleans, 128u);
    EXPECT_NE(board->reg("CCR") & (1u << 16), 0u);
    std::vector<uint8_t> twice = demo_output();
    const auto once = demo_output();
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(printable(board->com1().bytes), printable(twice));
    for (const std::string& w : board->warnings())
        ADD_FAILURE() << "simulator warning: " << w;
}
