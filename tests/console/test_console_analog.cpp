// The console image's pin drivers beneath the board statements (console_analog.cpp) against the
// simulator's ADC, timer, EXTI and SYSCFG models: PWM edges in the pin log at the times the
// timer divides, conversions of the voltages put on the analog pins, edges counted on the line
// SYSCFG routes. The drivers are called by name, as the statements will call them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "board_pins.h"
#include "core/machine.h"
#include "mirel_port_io.h"
#include "scratch.h"
#include "sim_console.h"
#include "vcd_read.h"

using namespace console_sim;
using larkfirm::sim::Options;

namespace {

uint32_t row_of(const std::string& name) {
    for (int i = 0; i < board_pin_count; ++i)
        if (name == board_pin_rows[i].name) return uint32_t(i);
    ADD_FAILURE() << "no row " << name;
    return 0;
}

uint32_t call(SimConsole& c, const char* function, const std::vector<uint32_t>& args) {
    const auto r = c.board().call(function, args, 10);
    EXPECT_EQ(r.halt, larkfirm::sim::Halt::returned) << function;
    return r.r0;
}

struct pwm_case {
    const char* pin;
    uint32_t timer_hz;
    uint32_t psc, arr, ccr;
    double period_ns, high_ns;
};

// One pin of each timer the header has; D10's TIM1 is the advanced one, on the 200 MHz bus.
const pwm_case pwm_cases[] = {
    {"D9", 100000000, 0, 99999, 25000, 1e6, 250e3},   // TIM2, 32 bits: 1 kHz, 25 %
    {"D3", 100000000, 1, 49999, 12500, 1e6, 250e3},   // TIM3, 16 bits: the prescaler halves
    {"D5", 100000000, 999, 9999, 3333, 1e8, 33.33e6}, // TIM5: 10 Hz
    {"D6", 100000000, 0, 99, 50, 1e3, 500},           // TIM12 ch1: 1 MHz
    {"D11", 100000000, 0, 9, 1, 100, 10},             // TIM12 ch2: 10 MHz, one count high
    {"D10", 200000000, 0, 199, 150, 1e3, 750},        // TIM1: 1 MHz, 75 %
};

TEST(ConsoleAnalog, PwmEdgesInThePinLogAtTheTimerTimes) {
    for (const pwm_case& p : pwm_cases) {
        SimConsole c;
        const uint32_t row = row_of(p.pin);
        EXPECT_EQ(call(c, "mirel_port_timer_hz", {board_pin_rows[row].timer}), p.timer_hz) << p.pin;
        const std::string log = test_support::scratch(std::string("pwm_") + p.pin + ".vcd");
        ASSERT_EQ(c.board().open_pin_log(log), "");
        call(c, "mirel_port_pwm_start", {row, p.psc, p.arr, p.ccr});
        c.board().run_for(p.period_ns * 5.5 / 1e6 + 0.01);
        ASSERT_EQ(c.board().close_pin_log(), "");
        const auto edges = read_vcd(log)[p.pin];
        std::remove(log.c_str());
        ASSERT_GE(edges.size(), 10u) << p.pin;
        // From the second rise on (the first may be the start itself): every period and high
        // time exact to the core clock's 5 ns.
        size_t first = 2;
        while (first < edges.size() && edges[first].second != 1)
            ++first;
        for (size_t i = first; i + 2 < edges.size(); i += 2) {
            ASSERT_EQ(edges[i].second, 1) << p.pin << " change " << i;
            EXPECT_NEAR(double(edges[i + 2].first - edges[i].first), p.period_ns, 5) << p.pin;
            EXPECT_NEAR(double(edges[i + 1].first - edges[i].first), p.high_ns, 5) << p.pin;
        }
    }
}

TEST(ConsoleAnalog, SteadyLevelsStopAndReset) {
    SimConsole c;
    const uint32_t d9 = row_of("D9"), d6 = row_of("D6"), d11 = row_of("D11");
    auto level = [&](const char* name) {
        for (const auto& s : c.board().pins())
            if (s.name == name) return s;
        ADD_FAILURE() << name;
        return larkfirm::sim::PinState{};
    };
    call(c, "mirel_port_pwm_start", {d9, 0, 99999, 100000}); // 100 %
    call(c, "mirel_port_pwm_start", {d6, 0, 999, 0});        // 0 %
    call(c, "mirel_port_pwm_start", {d11, 0, 999, 500});     // 50 % on the same timer
    c.board().run_for(1);
    const auto d9_before = level("D9");
    EXPECT_TRUE(d9_before.level);
    EXPECT_FALSE(level("D6").level);
    const uint64_t d11_changes = level("D11").changes;
    c.board().run_for(1);
    EXPECT_EQ(level("D9").changes, d9_before.changes) << "a steady level has no edges";
    EXPECT_EQ(level("D6").changes, 0u);
    EXPECT_GE(level("D11").changes - d11_changes, 199u) << "100 kHz on D11 beside D6";
    // Stopping D11 leaves D6's steady low; the timer stops with its last channel.
    call(c, "mirel_port_pwm_stop", {d11});
    EXPECT_NE(c.board().reg("TIM12_CR1") & 1, 0u);
    call(c, "mirel_port_pwm_stop", {d6});
    EXPECT_EQ(c.board().reg("TIM12_CR1") & 1, 0u);
    EXPECT_EQ((c.board().reg("GPIOB_MODER") >> 30) & 3, 0u) << "D11 an input again";
    // A reset of the pins (RUN, NEW, a stop) stops what is left and puts PA15 back as the
    // debug port had it: alternate function 0.
    call(c, "mirel_port_pins_reset", {});
    EXPECT_EQ(c.board().reg("TIM2_CR1") & 1, 0u);
    EXPECT_EQ((c.board().reg("GPIOA_MODER") >> 30) & 3, 2u);
    EXPECT_EQ((c.board().reg("GPIOA_AFRH") >> 28) & 15, 0u);
}

TEST(ConsoleAnalog, ConversionsOfTheVoltagesPutOnThePins) {
    Options o;
    o.pins = {
        {"A0", false, 0, 1.65}, {"A1", true, 0, 3.3}, {"A5", false, 50, 0.5}, {"A3", true, 0, -1}};
    SimConsole c(o);
    struct reading {
        const char* pin;
        uint32_t raw;
    };
    for (const reading& r : {reading{"A0", 2048}, reading{"A1", 4095}, reading{"A5", 0},
                             reading{"A3", 4095}, reading{"A2", 0}}) {
        const uint32_t row = row_of(r.pin);
        call(c, "mirel_port_pin_analog", {row});
        const double before = c.board().virtual_ms();
        EXPECT_EQ(call(c, "mirel_port_adc_read", {row}), r.raw) << r.pin;
        // 480 + 12 cycles of the 25 MHz ADC clock, and the call around it.
        const double us = (c.board().virtual_ms() - before) * 1000;
        EXPECT_GT(us, 19.6) << r.pin;
        EXPECT_LT(us, 30.0) << r.pin;
    }
    EXPECT_EQ(c.board().reg("ADC3_SMPR2") & 7, 7u) << "channel 0 samples 480 cycles";
    EXPECT_EQ((c.board().reg("ADC3_CCR") >> 16) & 3, 1u) << "PCLK2 / 4";
    EXPECT_EQ((c.board().reg("GPIOF_MODER") >> 12) & 3, 3u) << "A5 (PF6) in analog mode";
    c.board().run_for(60 - c.board().virtual_ms());
    EXPECT_EQ(call(c, "mirel_port_adc_read", {row_of("A5")}), 620u) << "0.5 V from 50 ms on";
    EXPECT_TRUE(c.board().warnings().empty());
}

TEST(ConsoleAnalog, EdgesCountedOnTheLineSyscfgRoutes) {
    SimConsole c;
    const uint32_t a0 = row_of("A0"), button = row_of("BUTTON");
    call(c, "mirel_port_pin_setup", {a0, MIREL_PIN_DIN});
    call(c, "mirel_port_pin_edges", {a0, MIREL_EDGE_RISING});
    call(c, "mirel_port_pin_edges", {button, MIREL_EDGE_BOTH});
    auto pulse = [&](const char* pin) {
        c.board().drive_pin(pin, true);
        c.board().run_for(1);
        c.board().drive_pin(pin, false);
        c.board().run_for(1);
    };
    pulse("A0");
    pulse("A0");
    pulse("D5"); // PI0: line 0 listens to port A
    pulse("BUTTON");
    EXPECT_EQ(call(c, "mirel_port_edge_count", {0}), 2u);
    EXPECT_EQ(call(c, "mirel_port_edge_count", {11}), 2u);
    EXPECT_EQ(c.board().irq_entries(6), 2u);  // EXTI0
    EXPECT_EQ(c.board().irq_entries(40), 2u); // EXTI15_10
    EXPECT_EQ(c.board().reg("EXTI_PR"), 0u) << "every edge served and cleared";
    // The drivers stopped: no more counting, the lines masked.
    call(c, "mirel_port_pins_reset", {});
    pulse("A0");
    EXPECT_EQ(call(c, "mirel_port_edge_count", {0}), 2u);
    EXPECT_EQ(c.board().reg("EXTI_IMR"), 0u);
    EXPECT_TRUE(c.board().warnings().empty());
}

} // namespace

namespace {

// The timers' update events in periodic-tick use, on TIM6 (basic) and TIM3 (general-purpose)
// set up by register writes while the console idles at its prompt (APB1 timers at 100 MHz).
struct tick_timer {
    const char* name;
    unsigned enable_bit; // RCC_APB1ENR
};

TEST(ConsoleAnalog, TimerUpdatesComeEveryPeriodAndTakeANewPeriodAtTheUpdate) {
    for (const tick_timer& t : {tick_timer{"TIM6", 4}, tick_timer{"TIM3", 1}}) {
        SimConsole c;
        auto& b = c.board();
        const std::string n = t.name;
        // Register writes as the core makes them, between instructions.
        auto& m = b.machine();
        auto write = [&](const char* block, uint32_t offset, uint32_t value) {
            m.find_model(block)->write(offset, value);
            m.refresh_lines();
        };
        write("RCC", 0x40, b.reg("RCC_APB1ENR") | (1u << t.enable_bit));
        write(t.name, 0x28, 9999); // PSC: 10 kHz counts
        write(t.name, 0x2C, 99);   // ARR: an update every 10 ms
        write(t.name, 0x14, 1);    // UG: the prescaler is preloaded too, so load it now
        write(t.name, 0x10, 0);
        write(t.name, 0x00, 0x81); // ARPE, CEN
        const double start = b.virtual_ms();
        b.run_for(9.99);
        EXPECT_EQ(b.reg(n + "_SR") & 1, 0u) << n;
        EXPECT_NEAR(double(b.reg(n + "_CNT")), 99, 1) << n;
        b.run_for(0.02);
        EXPECT_EQ(b.reg(n + "_SR") & 1, 1u) << n << " at " << b.virtual_ms() - start;
        EXPECT_LE(b.reg(n + "_CNT"), 1u) << n;
        // ARR is preloaded: 5 ms periods begin at the next update, 10 ms on.
        write(t.name, 0x10, 0); // clear UIF
        write(t.name, 0x2C, 49);
        b.run_for(9.95 - (b.virtual_ms() - start - 10));
        EXPECT_EQ(b.reg(n + "_SR") & 1, 0u) << n;
        b.run_for(0.1);
        EXPECT_EQ(b.reg(n + "_SR") & 1, 1u) << n;
        write(t.name, 0x10, 0);
        b.run_for(4.8);
        EXPECT_EQ(b.reg(n + "_SR") & 1, 0u) << n;
        b.run_for(0.2);
        EXPECT_EQ(b.reg(n + "_SR") & 1, 1u) << n << " 5 ms after";
        // The update interrupt pends its line (not enabled in the NVIC here, so it stays).
        write(t.name, 0x0C, 1); // UIE
        b.run_for(0.01);
        const unsigned irq = n == "TIM6" ? 54 : 29;
        EXPECT_NE(b.reg("NVIC_ISPR" + std::to_string(irq / 32)) & (1u << (irq % 32)), 0u) << n;
        EXPECT_TRUE(b.warnings().empty()) << n;
    }
}

} // namespace
