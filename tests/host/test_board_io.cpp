// The board statements beneath the console language (mirel_io.h) on the PC's port: how a timer
// divides a frequency, which pin may share a timer or an EXTI line, analog readings of --pin,
// and the taking of ticks and pin interrupts in virtual time.
#include <gtest/gtest.h>

#include "host_port.h"
#include "mirel.h"
#include "mirel_io.h"
#include "mirel_port.h"
#include "mirel_port_io.h"

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>

namespace {

// ---- the timer plan ----

struct plan_case {
    const char* what;
    uint32_t clock;
    int bits;
    uint64_t mhz;
    uint32_t mduty;
    uint32_t psc, arr, ccr;
    uint64_t actual_mhz;
    uint32_t actual_mduty;
};

const plan_case plan_cases[] = {
    // 100000 counts do not fit 16 bits: the smallest prescaler that fits them, 2.
    {"16 bit, 1 kHz, 25 %", 100000000, 16, 1000000, 25000, 1, 49999, 12500, 1000000, 25000},
    {"32 bit, 1 Hz at prescaler 1", 100000000, 32, 1000, 50000, 0, 99999999, 50000000, 1000, 50000},
    // 1e8 / 1526 / 65531 = 0.999993 Hz: the nearest the 16-bit counter gets.
    {"16 bit, 1 Hz", 100000000, 16, 1000, 50000, 1525, 65530, 32766, 1000, 50001},
    {"TIM1 at 200 MHz, 1 MHz, 33.3 %", 200000000, 16, 1000000000, 33300, 0, 199, 67, 1000000000,
     33500},
    {"half the clock: a period of 2", 100000000, 16, 50000000000ULL, 50000, 0, 1, 1, 50000000000ULL,
     50000},
    {"0 % is steady low", 100000000, 32, 1000000, 0, 0, 99999, 0, 1000000, 0},
    {"100 % is steady high: ccr past arr", 100000000, 32, 1000000, 100000, 0, 99999, 100000,
     1000000, 100000},
    // A duty above 0 never rounds to a steady level, nor one below 100 %.
    {"0.001 % at a period of 100", 100000000, 16, 1000000000, 1, 0, 99, 1, 1000000000, 1000},
    {"99.999 % at a period of 100", 100000000, 16, 1000000000, 99999, 0, 99, 99, 1000000000, 99000},
    {"a fraction of a hertz above 1", 100000000, 32, 2500, 50000, 0, 39999999, 20000000, 2500,
     50000},
};

void PrintTo(const plan_case& c, std::ostream* os) {
    *os << c.what;
}

class PwmPlan : public ::testing::TestWithParam<plan_case> {};

TEST_P(PwmPlan, DividesAsTheTimerCan) {
    const plan_case& c = GetParam();
    mirel_pwm_plan p{};
    ASSERT_EQ(mirel_io_pwm_plan(c.clock, c.bits, c.mhz, c.mduty, &p), 0);
    EXPECT_EQ(p.psc, c.psc);
    EXPECT_EQ(p.arr, c.arr);
    EXPECT_EQ(p.ccr, c.ccr);
    EXPECT_EQ(p.mhz, c.actual_mhz);
    EXPECT_EQ(p.mduty, c.actual_mduty);
}

INSTANTIATE_TEST_SUITE_P(Cases, PwmPlan, ::testing::ValuesIn(plan_cases),
                         [](const auto& param_info) {
                             std::string n;
                             for (const char* p = param_info.param.what; *p != '\0'; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

TEST(PwmPlanRange, RefusesWhatNoTimerMakes) {
    mirel_pwm_plan p{};
    EXPECT_EQ(mirel_io_pwm_plan(100000000, 16, 999, 50000, &p), MIREL_IO_BAD_FREQUENCY);
    EXPECT_EQ(mirel_io_pwm_plan(100000000, 16, 50000000001ULL, 50000, &p), MIREL_IO_BAD_FREQUENCY);
    EXPECT_EQ(mirel_io_pwm_plan(100000000, 16, 1000000, 100001, &p), MIREL_IO_BAD_DUTY);
    EXPECT_EQ(mirel_io_pwm_plan(0, 16, 1000000, 50000, &p), MIREL_IO_BAD_FREQUENCY);
}

// From 1 Hz to 1 MHz on both kinds of counter and both timer clocks: within 0.5 % of what was
// asked, with the finest period (one prescaler step less would not fit the counter).
TEST(PwmPlanRange, EveryFrequencyCloseAtTheFinestPeriod) {
    for (const uint32_t clock : {100000000U, 200000000U})
        for (const int bits : {16, 32})
            for (double hz = 1; hz <= 1e6; hz *= 1.37) {
                const uint64_t mhz = static_cast<uint64_t>(std::llround(hz * 1000));
                mirel_pwm_plan p{};
                ASSERT_EQ(mirel_io_pwm_plan(clock, bits, mhz, 50000, &p), 0) << hz;
                const double actual = double(clock) / (double(p.psc) + 1) / (double(p.arr) + 1);
                EXPECT_NEAR(actual, mhz / 1000.0, mhz / 1000.0 * 0.005) << clock << " " << hz;
                const double max = bits == 32 ? 4294967295.0 : 65535.0;
                if (p.psc > 0) {
                    EXPECT_GT(double(clock) / p.psc / (mhz / 1000.0), max) << hz;
                }
            }
}

// ---- the statements on the PC's port ----

class BoardIo : public ::testing::Test {
  protected:
    void SetUp() override {
        host_port::set_fast(true);
        host_port::set_virtual_millis(0);
        host_port::clear_pins();
        host_port::capture_pins(&lines);
        mirel_io_board_reset();
        lines.clear();
    }
    void TearDown() override {
        mirel_io_board_reset();
        host_port::clear_pins();
        host_port::capture_pins(nullptr);
        host_port::set_fast(false);
    }
    static void at(uint32_t ms) { host_port::set_virtual_millis(ms); }
    // The routines taken now, each returned from at once.
    static std::string take_all() {
        std::string taken;
        int line = 0;
        while (mirel_io_interrupt_take(&line) == 1) {
            taken += std::to_string(line) + " ";
            EXPECT_EQ(mirel_io_ireturn(), 0);
        }
        return taken;
    }
    std::string lines;
};

struct error_case {
    const char* what;
    int (*call)();
    int code;
};

const error_case error_cases[] = {
    {"AIN on a pin without a channel", [] { return mirel_io_setpin_analog("D3"); },
     MIREL_IO_NOT_ANALOG},
    {"ADC before AIN",
     [] {
         int raw = 0;
         return mirel_io_adc("A0", &raw);
     },
     MIREL_IO_NOT_SET_ANALOG},
    {"ADC of a digital pin",
     [] {
         int raw = 0;
         return mirel_io_adc("D2", &raw);
     },
     MIREL_IO_NOT_ANALOG},
    {"PWM on an analog pin", [] { return mirel_io_pwm("A0", 1000000, 50000); }, MIREL_IO_NOT_PWM},
    {"PWM on COM1's TX", [] { return mirel_io_pwm("PA9", 1000000, 50000); }, MIREL_PIN_RESERVED},
    {"PWM below 1 Hz", [] { return mirel_io_pwm("D9", 999, 50000); }, MIREL_IO_BAD_FREQUENCY},
    {"PWM duty above 100 %", [] { return mirel_io_pwm("D9", 1000000, 100001); }, MIREL_IO_BAD_DUTY},
    {"PWM OFF on a pin without PWM", [] { return mirel_io_pwm_off("D2"); }, MIREL_IO_NOT_PWM},
    {"interrupt on an unknown pin", [] { return mirel_io_setpin_interrupt("D16", 1, 100, 0); },
     MIREL_NO_SUCH_PIN},
    {"interrupt routine at line 0", [] { return mirel_io_setpin_interrupt("D2", 1, 0, 0); },
     MIREL_IO_BAD_LINE},
    {"fifth tick", [] { return mirel_io_settick(100, 500, 5); }, MIREL_IO_BAD_TICK},
    {"tick 0", [] { return mirel_io_settick(100, 500, 0); }, MIREL_IO_BAD_TICK},
    {"negative period", [] { return mirel_io_settick(-1, 500, 1); }, MIREL_IO_BAD_TICK},
    {"IRETURN outside a routine", [] { return mirel_io_ireturn(); }, MIREL_IO_NO_INTERRUPT},
};

TEST_F(BoardIo, ErrorsOfEachStatement) {
    for (const error_case& c : error_cases) {
        EXPECT_EQ(c.call(), c.code) << c.what;
        if (c.code >= MIREL_IO_NOT_ANALOG) {
            EXPECT_NE(mirel_io_error_text(c.code), nullptr) << c.what;
        }
    }
    EXPECT_EQ(lines, "") << "no refused statement drives a pin";
}

TEST_F(BoardIo, TwoPinsOnOneTimerShareItsFrequency) {
    ASSERT_EQ(mirel_io_pwm("D6", 1000000, 50000), 0);
    EXPECT_EQ(mirel_io_pwm("D11", 2000000, 50000), MIREL_IO_TIMER_SHARED);
    EXPECT_STREQ(mirel_io_error_detail(), "D6 runs TIM12 at 1000 Hz");
    EXPECT_EQ(mirel_io_pwm("D11", 1000000, 10000), 0) << "same frequency, another duty";
    EXPECT_EQ(mirel_io_pwm("D6", 2500, 50000), MIREL_IO_TIMER_SHARED);
    EXPECT_STREQ(mirel_io_error_detail(), "D11 runs TIM12 at 1000 Hz");
    ASSERT_EQ(mirel_io_pwm_off("D11"), 0);
    EXPECT_EQ(mirel_io_pwm("D6", 2500, 50000), 0) << "alone on the timer again";
    EXPECT_EQ(mirel_io_pwm("D9", 7000000, 50000), 0) << "other timers are free";
    EXPECT_EQ(mirel_io_pwm("D11", 1000000, 50000), MIREL_IO_TIMER_SHARED);
    EXPECT_STREQ(mirel_io_error_detail(), "D6 runs TIM12 at 2.5 Hz");
}

TEST_F(BoardIo, PwmChangesAreLinesWithTheActualFigures) {
    at(120);
    ASSERT_EQ(mirel_io_pwm("D9", 1000000, 25000), 0);
    at(130);
    // TIM1 counts 200 MHz: 67 counts are the nearest to 3 MHz, 34 of them high.
    ASSERT_EQ(mirel_io_pwm("D10", 3000000000ULL, 50000), 0);
    at(140);
    ASSERT_EQ(mirel_io_pwm_off("D9"), 0);
    ASSERT_EQ(mirel_io_pwm_off("D9"), 0) << "OFF twice is no error and no line";
    at(150);
    ASSERT_EQ(mirel_io_setpin("D10", MIREL_PIN_DIN), 0) << "SETPIN ends the PWM";
    ASSERT_EQ(mirel_io_pwm("D5", 1000000, 100000), 0);
    at(160);
    mirel_io_board_reset();
    EXPECT_EQ(lines, "pwm D9 = 1000 Hz 25 % at 120 ms\n"
                     "pwm D10 = 2985074.627 Hz 50.746 % at 130 ms\n"
                     "pwm D9 = off at 140 ms\n"
                     "pwm D10 = off at 150 ms\n"
                     "pwm D5 = 1000 Hz 100 % at 150 ms\n"
                     "pwm D5 = off at 160 ms\n");
}

TEST_F(BoardIo, TwoPinsOnOneExtiLineNameEachOther) {
    ASSERT_EQ(mirel_io_setpin_interrupt("A0", MIREL_EDGE_RISING, 100, MIREL_PIN_DIN), 0);
    EXPECT_EQ(mirel_io_setpin_interrupt("D5", MIREL_EDGE_FALLING, 200, MIREL_PIN_DIN),
              MIREL_IO_LINE_TAKEN);
    EXPECT_STREQ(mirel_io_error_detail(), "A0 and D5 are both EXTI line 0");
    EXPECT_EQ(mirel_io_setpin_interrupt("A0", MIREL_EDGE_BOTH, 300, MIREL_PIN_DIN), 0)
        << "the same pin again";
    EXPECT_EQ(mirel_io_setpin_interrupt("D13", MIREL_EDGE_BOTH, 300, MIREL_PIN_DIN), 0);
    EXPECT_EQ(mirel_io_setpin_interrupt("LED", MIREL_EDGE_BOTH, 300, MIREL_PIN_DIN), 0)
        << "D13 is the LED's pin, not another pin on line 1";
    ASSERT_EQ(mirel_io_setpin("A0", MIREL_PIN_DIN), 0);
    EXPECT_EQ(mirel_io_setpin_interrupt("D5", MIREL_EDGE_FALLING, 200, MIREL_PIN_DIN), 0)
        << "SETPIN ... DIN freed line 0";
    EXPECT_EQ(mirel_io_setpin_interrupt("D11", MIREL_EDGE_RISING, 200, MIREL_PIN_DIN), 0);
    EXPECT_EQ(mirel_io_setpin_interrupt("D9", MIREL_EDGE_RISING, 200, MIREL_PIN_DIN),
              MIREL_IO_LINE_TAKEN);
    EXPECT_STREQ(mirel_io_error_detail(), "D11 and D9 are both EXTI line 15");
}

struct analog_case {
    const char* pin;
    int raw;
};

TEST_F(BoardIo, AnalogPinsReadTheVoltageGiven) {
    const analog_case cases[] = {
        {"A0=1.65", 2048}, {"A1=3.3", 4095}, {"A2=0.0", 0},    {"A3=1", 4095},
        {"A4=0", 0},       {"a5=0.001", 1},  {"A0=0.0004", 0},
    };
    for (const analog_case& c : cases) {
        ASSERT_EQ(host_port::add_pin(c.pin), "") << c.pin;
        const std::string name(c.pin, std::string(c.pin).find('='));
        ASSERT_EQ(mirel_io_setpin_analog(name.c_str()), 0) << c.pin;
        int raw = -1;
        ASSERT_EQ(mirel_io_adc(name.c_str(), &raw), 0);
        EXPECT_EQ(raw, c.raw) << c.pin;
        float volts = -1;
        ASSERT_EQ(mirel_io_pin_volts(name.c_str(), &volts), 0);
        EXPECT_NEAR(volts, c.raw * 3.3 / 4095, 1e-6) << c.pin;
        EXPECT_TRUE(mirel_io_pin_is_analog(name.c_str()));
    }
    ASSERT_EQ(mirel_io_setpin_analog("A0"), 0);
    EXPECT_EQ(host_port::add_pin("A0=0.5@100"), "");
    int raw = 0;
    at(99);
    ASSERT_EQ(mirel_io_adc("A0", &raw), 0);
    EXPECT_EQ(raw, 0) << "A0=0.0004 until 100 ms";
    at(100);
    ASSERT_EQ(mirel_io_adc("A0", &raw), 0);
    EXPECT_EQ(raw, 620);
    ASSERT_EQ(mirel_io_setpin("A0", MIREL_PIN_DIN), 0);
    EXPECT_FALSE(mirel_io_pin_is_analog("A0"));
}

TEST_F(BoardIo, PinItemsRefused) {
    for (const char* item : {"A0=3.4", "A0=-0.1", "A0=2", "A0=1.5x", "A0=", "A0", "A0=1@", "A0=1@x",
                             "A0=1@-5", "D16=1", "PA13=1", "A0=.@5"})
        EXPECT_NE(host_port::add_pin(item), "") << item;
}

TEST_F(BoardIo, TicksAreTakenOnTimeAndOverrunsCounted) {
    ASSERT_EQ(mirel_io_settick(100, 500, 1), 0);
    ASSERT_EQ(mirel_io_settick(250, 600, 2), 0);
    at(99);
    EXPECT_EQ(take_all(), "");
    at(100);
    EXPECT_EQ(take_all(), "500 ");
    at(250);
    EXPECT_EQ(take_all(), "500 600 ") << "both due: the lower tick first";
    // A routine that runs long: the tick due at 400 waits for its IRETURN.
    at(300);
    int line = 0;
    ASSERT_EQ(mirel_io_interrupt_take(&line), 1);
    EXPECT_EQ(line, 500);
    at(450);
    EXPECT_EQ(mirel_io_interrupt_take(&line), 0) << "one routine at a time";
    EXPECT_TRUE(!mirel_io_interrupt_waiting()) << "nothing is taken while one runs";
    EXPECT_EQ(mirel_io_ireturn(), 0);
    EXPECT_EQ(mirel_io_overruns(), 0U);
    EXPECT_EQ(take_all(), "500 ");
    EXPECT_EQ(mirel_io_overruns(), 0U);
    at(1000); // ticks at 500, 600, ..., 1000: one taken, five lost; tick 2's 500, 750, 1000
    EXPECT_EQ(take_all(), "500 600 ");
    EXPECT_EQ(mirel_io_overruns(), 5U + 2U);
    ASSERT_EQ(mirel_io_settick(0, 0, 1), 0);
    at(1100);
    EXPECT_EQ(take_all(), "") << "tick 1 stopped, tick 2 next at 1250";
    at(1250);
    EXPECT_EQ(take_all(), "600 ");
    mirel_io_board_reset();
    at(5000);
    EXPECT_EQ(take_all(), "");
    EXPECT_EQ(mirel_io_overruns(), 0U);
}

struct edge_case {
    int edges;
    const char* taken;
};

TEST_F(BoardIo, PinEdgesEachTakeTheRoutineOnce) {
    const edge_case cases[] = {
        {MIREL_EDGE_RISING, "100 100 "},
        {MIREL_EDGE_FALLING, "100 "},
        {MIREL_EDGE_BOTH, "100 100 100 "},
    };
    for (const edge_case& c : cases) {
        host_port::clear_pins();
        mirel_io_board_reset();
        at(0);
        for (const char* item : {"BUTTON=1@5", "BUTTON=1@10", "BUTTON=0@20", "BUTTON=1@30"})
            ASSERT_EQ(host_port::add_pin(item), "");
        ASSERT_EQ(mirel_io_setpin_interrupt("BUTTON", c.edges, 100, MIREL_PIN_DIN), 0);
        at(2);
        EXPECT_EQ(take_all(), "");
        at(40);
        EXPECT_EQ(take_all(), c.taken) << c.edges;
        EXPECT_EQ(mirel_io_overruns(), 0U);
    }
}

TEST_F(BoardIo, EdgesBeforeSetpinOrBeyondTheQueueAreNotTaken) {
    ASSERT_EQ(host_port::add_pin("D2=1@5"), "");
    at(10);
    int level = 0;
    ASSERT_EQ(mirel_io_pin_read("D2", &level), 0);
    EXPECT_EQ(level, 1);
    ASSERT_EQ(mirel_io_setpin_interrupt("D2", MIREL_EDGE_BOTH, 100, MIREL_PIN_DIN), 0);
    EXPECT_EQ(take_all(), "") << "the edge at 5 came before the SETPIN";
    // 20 edges while the program is busy: 16 wait their turn, 4 are overruns.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(host_port::add_pin("D2=" + std::to_string(i % 2) + "@" + std::to_string(20 + i)),
                  "");
    at(100);
    std::string expected;
    for (int i = 0; i < 16; ++i)
        expected += "100 ";
    EXPECT_EQ(take_all(), expected);
    EXPECT_EQ(mirel_io_overruns(), 4U);
}

TEST_F(BoardIo, PauseEndsEarlyForAnInterrupt) {
    ASSERT_EQ(mirel_io_settick(30, 500, 1), 0);
    const uint32_t start = mirel_port_millis();
    EXPECT_EQ(mirel_io_pause_from(start, 100), 1);
    EXPECT_EQ(mirel_port_millis(), start + 30);
    int line = 0;
    ASSERT_EQ(mirel_io_interrupt_take(&line), 1);
    EXPECT_EQ(mirel_io_pause_from(start, 100), 0) << "no tick is taken inside the routine";
    EXPECT_EQ(mirel_port_millis(), start + 100);
    EXPECT_EQ(mirel_io_ireturn(), 0);
}

} // namespace
