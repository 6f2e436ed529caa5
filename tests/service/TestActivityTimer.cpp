// The processing timer on a hand-driven clock.
#include <gtest/gtest.h>

#include "service/ActivityTimer.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

class ActivityTimerTest : public ::testing::Test {
protected:
    TActivityTimer::TTimePoint t0 = TActivityTimer::TTimePoint(std::chrono::hours(5));
    TActivityTimer::TTimePoint now = t0;
    // The timer reads now through the fixture, so tests move time by assignment and never sleep.
    TActivityTimer timer{[this] { return now; }};
};

TEST_F(ActivityTimerTest, DisabledTimerNeverTicks)
{
    // An interval alone arms nothing: there is no due time, and an hour, sixty intervals long,
    // yields no tick.
    timer.SetInterval(milliseconds(60000));
    EXPECT_FALSE(timer.NextDue());
    now += seconds(3600);
    EXPECT_FALSE(timer.TakeTick());
}

TEST_F(ActivityTimerTest, TicksOnceEachInterval)
{
    timer.SetInterval(milliseconds(60000));
    timer.SetEnabled(true);
    // One millisecond short of the period gives nothing, while exactly 60 s counts as due. Taking
    // that tick moves the due time to 120 s, so a second take at the same instant fails.
    now = t0 + milliseconds(59999);
    EXPECT_FALSE(timer.TakeTick());
    now = t0 + seconds(60);
    EXPECT_TRUE(timer.TakeTick());
    EXPECT_FALSE(timer.TakeTick());
    EXPECT_EQ(timer.NextDue(), t0 + seconds(120));
}

TEST_F(ActivityTimerTest, PeriodsMissedWhileBusyGiveOneTick)
{
    timer.SetInterval(milliseconds(60000));
    timer.SetEnabled(true);
    // At 310 s the periods ending at 60, 120, 180, 240 and 300 s have all passed, yet only one
    // tick comes. The next is due at 360 s, a multiple of the period, not at 370 s.
    now = t0 + seconds(60 + 250);  // a cycle that ran for over four periods
    EXPECT_TRUE(timer.TakeTick());
    EXPECT_FALSE(timer.TakeTick());
    EXPECT_EQ(timer.NextDue(), t0 + seconds(360)) << "the period keeps its phase";
}

TEST_F(ActivityTimerTest, NewIntervalStartsANewPeriod)
{
    timer.SetInterval(milliseconds(60000));
    timer.SetEnabled(true);
    now = t0 + seconds(30);
    // The new period counts from the moment of the change: 30 s + 120 s = 150 s. The 30 s already
    // waited are not credited.
    timer.SetInterval(milliseconds(120000));
    EXPECT_EQ(timer.NextDue(), t0 + seconds(150));
}

TEST_F(ActivityTimerTest, DisablingDropsAPendingTickAndEnablingRestarts)
{
    timer.SetInterval(milliseconds(60000));
    timer.SetEnabled(true);
    // The tick due at 60 s is pending but not taken when the timer is disabled. Enabling at 70 s
    // starts a full period, due at 130 s rather than at 120 s.
    now = t0 + seconds(61);
    timer.SetEnabled(false);
    EXPECT_FALSE(timer.TakeTick());
    now = t0 + seconds(70);
    timer.SetEnabled(true);
    EXPECT_EQ(timer.NextDue(), t0 + seconds(130));
}

TEST_F(ActivityTimerTest, WaitReturnsADueTickAndStopsWhenCancelled)
{
    timer.SetInterval(milliseconds(60000));
    timer.SetEnabled(true);
    // The tick is already due before the wait, so the call returns without blocking. After Cancel
    // another period passes, and the wait still returns false: cancelling wins over a due tick.
    now += seconds(60);
    EXPECT_TRUE(timer.WaitForTick());
    timer.Cancel();
    now += seconds(60);
    EXPECT_FALSE(timer.WaitForTick());
}

// A wake-up (the queue watch's) brings the waiting thread back once, however
// often it came; a tick that is due goes first, and the wake-up waits for
// the next call.
TEST_F(ActivityTimerTest, AWakeUpReturnsOnceAfterADueTick)
{
    timer.SetInterval(milliseconds(60000));
    timer.SetEnabled(true);
    timer.Wake();
    timer.Wake();
    // A zero wait only polls, so the test cannot hang. The TimedOut that follows shows that one
    // Woken used up both wake-ups.
    EXPECT_EQ(timer.WaitForTickFor(milliseconds(0)), TActivityTimer::TWait::Woken);
    EXPECT_EQ(timer.WaitForTickFor(milliseconds(0)), TActivityTimer::TWait::TimedOut);
    timer.Wake();
    now += seconds(60);
    EXPECT_EQ(timer.WaitForTickFor(milliseconds(0)), TActivityTimer::TWait::Tick);
    EXPECT_EQ(timer.WaitForTickFor(milliseconds(0)), TActivityTimer::TWait::Woken);
    EXPECT_EQ(timer.WaitForTickFor(milliseconds(0)), TActivityTimer::TWait::TimedOut);
}
