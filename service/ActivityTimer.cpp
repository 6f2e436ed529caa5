#include "ActivityTimer.h"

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
    std::unique_lock lock(FMutex);
    for (;;) {
        if (FCancelled)
            return false;
        TTimePoint now = FNow();
        if (TakeTickLocked(now))
            return true;
        if (!FEnabled)
            FChanged.wait(lock);
        else if (FPollClock)
            FChanged.wait_for(lock, std::min<TClock::duration>(FNextDue - now, kPollInterval));
        else
            FChanged.wait_until(lock, FNextDue);  // the thread wakes only when a tick falls due
    }
}

void TActivityTimer::Cancel()
{
    {
        std::lock_guard lock(FMutex);
        FCancelled = true;
    }
    FChanged.notify_all();
}
