/*
 * Checks the tick count and the local date at chosen moments by putting a fake in place of the
 * clock_gettime call. The fixture installs the fake before each test and resets the call table
 * after it. In between, a test stores a time in g_fake_now, and the clock code reads it back
 * through the fake.
 */
#include "host/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "host/sys.h"

namespace {

timespec g_fake_now{};

int FakeClock(clockid_t, timespec* now) {
    *now = g_fake_now;
    return 0;
}

// Local midnight of 21 December 1994 plus `seconds`.
timespec LocalTime(double seconds) {
    std::tm day{};
    day.tm_year = 94;
    day.tm_mon = 11;
    day.tm_mday = 21;
    // A negative value lets mktime work out whether daylight saving time applies.
    day.tm_isdst = -1;
    time_t midnight = std::mktime(&day);
    auto whole = static_cast<time_t>(seconds);
    return timespec{midnight + whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
}

class FakeClockTest : public testing::Test {
protected:
    void SetUp() override { host::Sys().clock_gettime = FakeClock; }
    void TearDown() override { host::ResetSysCalls(); }
};

TEST_F(FakeClockTest, TicksRunFromLocalMidnight) {
    struct Case {
        double seconds;
        std::int32_t ticks;
    };
    // The counts fit about 18.2065 ticks a second: 3600 * 18.2065 = 65543.4, expected as 65543.
    for (Case c : {Case{0.0, 0}, Case{0.06, 1}, Case{1.0, 18}, Case{3600.0, 65543}, Case{86399.99, 1573041}}) {
        g_fake_now = LocalTime(c.seconds);
        EXPECT_EQ(host::clock::TicksSinceMidnight(), c.ticks) << c.seconds;
    }
}

TEST_F(FakeClockTest, TicksFallBackAtMidnight) {
    g_fake_now = LocalTime(86399.5);
    std::int32_t before = host::clock::TicksSinceMidnight();
    g_fake_now = LocalTime(86400.1);
    std::int32_t after = host::clock::TicksSinceMidnight();
    EXPECT_GT(before, 1572000);
    EXPECT_LT(after, 3);
}

TEST_F(FakeClockTest, DateIsLocal) {
    g_fake_now = LocalTime(12 * 3600.0);
    host::clock::Date d = host::clock::LocalDate();
    EXPECT_EQ(d.year, 1994);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 21);
}

}  // namespace
