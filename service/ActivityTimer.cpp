/*
 * Delivers periodic ticks to a waiting thread while other threads may change the interval, switch
 * the timer, wake it or cancel it. Each change is made under the mutex and then signalled, so the
 * waiting thread looks at the new state at once. Due times follow FNow, whereas the limit of a
 * wait is measured on the steady clock.
 */
#include "service/ActivityTimer.h"

#include <algorithm>

namespace {
// Longest single wait with an injected clock, so that clock is still polled.
constexpr auto kPollInterval = std::chrono::seconds(1);
}  // namespace

TActivityTimer::TActivityTimer(TNowFunction now)
    : FNow(now ? std::move(now) : TNowFunction(&TClock::now)), FPollClock(static_cast<bool>(now))
{
}

void TActivityTimer::SetInterval(std::chrono::milliseconds interval)
{
    {
        std::lock_guard lock(FMutex);
        // At least 1 ms, because TakeTickLocked divides by the interval.
        FInterval = std::max(interval, std::chrono::milliseconds(1));
        if (FEnabled)
            FNextDue = FNow() + FInterval;
    }
    FChanged.notify_all();
}

std::chrono::milliseconds TActivityTimer::Interval() const
{
    std::lock_guard lock(FMutex);
    return FInterval;
}

void TActivityTimer::SetEnabled(bool enabled)
{
    {
        std::lock_guard lock(FMutex);
        // Only the change from off to on starts a period; enabling a running timer leaves its due
        // time alone.
        if (enabled && !FEnabled)
            FNextDue = FNow() + FInterval;
        FEnabled = enabled;
    }
    FChanged.notify_all();
}

bool TActivityTimer::Enabled() const
{
    std::lock_guard lock(FMutex);
    return FEnabled;
}

std::optional<TActivityTimer::TTimePoint> TActivityTimer::NextDue() const
{
    std::lock_guard lock(FMutex);
    if (!FEnabled)
        return std::nullopt;
    return FNextDue;
}

bool TActivityTimer::TakeTickLocked(TTimePoint now)
{
    if (!FEnabled || now < FNextDue)
        return false;
    // With a 60 s interval, a tick due at 60 and taken at 200 gives missed = 140 / 60 = 2, so the
    // next is due at 60 + 3 * 60 = 240.
    auto missed = (now - FNextDue) / FInterval;  // whole periods that passed unseen
    FNextDue += FInterval * (missed + 1);
    return true;
}

bool TActivityTimer::TakeTick()
{
    std::lock_guard lock(FMutex);
    return TakeTickLocked(FNow());
}

bool TActivityTimer::WaitForTick()
{
    TWait result;
    // Time-outs and wake-ups only start another wait, so a Wake() is used up here without the
    // caller noticing.
    while ((result = WaitForTickFor(std::chrono::hours(24))) == TWait::TimedOut || result == TWait::Woken) {
    }
    return result == TWait::Tick;
}

TActivityTimer::TWait TActivityTimer::WaitForTickFor(std::chrono::milliseconds limit)
{
    const auto giveUp = TClock::now() + limit;  // real time, whatever clock the ticks follow
    std::unique_lock lock(FMutex);
    for (;;) {
        // The flag is not reset, so once cancelled, later waits return immediately too.
        if (FCancelled)
            return TWait::Cancelled;
        TTimePoint now = FNow();
        if (TakeTickLocked(now))
            return TWait::Tick;
        if (FWoken) {
            FWoken = false;
            return TWait::Woken;
        }
        // Tested after the tick, so even a limit of zero takes one that is due.
        if (TClock::now() >= giveUp)
            return TWait::TimedOut;
        if (!FEnabled)
            FChanged.wait_until(lock, giveUp);
        else if (FPollClock)
            FChanged.wait_until(lock, std::min(giveUp, TClock::now() + std::min<TClock::duration>(FNextDue - now, kPollInterval)));
        else
            FChanged.wait_until(lock, std::min(giveUp, FNextDue));  // wakes when a tick falls due
    }
}

void TActivityTimer::Wake()
{
    {
        std::lock_guard lock(FMutex);
        FWoken = true;
    }
    FChanged.notify_all();
}

void TActivityTimer::Cancel()
{
    {
        std::lock_guard lock(FMutex);
        FCancelled = true;
    }
    FChanged.notify_all();
}
