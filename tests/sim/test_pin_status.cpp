// What a live run's status shows of the pins when standard error is not a terminal: one line
// per change of the LED or the button, one per change of a PWM pin's measured frequency or duty.
#include <gtest/gtest.h>

#include "backends/pin_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

using larkfirm::sim::PinStatus;

namespace {

std::string drain(int fd) {
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    return out;
}

TEST(PinStatusLines, PwmFiguresOnceEachTheyChange) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    {
        PinStatus s(fds[1]);
        s.changed("D9", true, 0);
        s.changed("D9", false, 0.25);
        EXPECT_EQ(drain(fds[0]), "") << "no full period yet";
        for (int i = 1; i <= 5; ++i) {
            s.changed("D9", true, i);
            s.changed("D9", false, i + 0.25);
        }
        EXPECT_EQ(drain(fds[0]), "larkfirm-sim: D9 1000 Hz 25 % at 1.000 ms\n");
        s.changed("D9", true, 6);
        s.changed("D9", false, 6.5); // the program set 50 %
        s.changed("D9", true, 7);
        s.changed("LED", true, 7.5);
        s.changed("D2", true, 8); // no timer drives D2: not shown
        EXPECT_EQ(drain(fds[0]), "larkfirm-sim: D9 1000 Hz 50 % at 7.000 ms\n"
                                 "larkfirm-sim: LED on at 7.500 ms\n");
        EXPECT_EQ(s.pwm_text("D9"), "D9 1000 Hz 50 %");
        EXPECT_EQ(s.pwm_text("D10"), "");
    }
    close(fds[0]);
    close(fds[1]);
}

} // namespace
