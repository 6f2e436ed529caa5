#pragma once
// The one wall clock of both programs: log time stamps and the dates in log
// file names, message dates, the day the service is in. Everything that needs
// the time of day asks WallClockNow(); tests put a clock of their own in its
// place (to cross midnight, or to fix a date) with TWallClockOverride.
#include <chrono>
#include <ctime>
#include <functional>

using TWallTime = std::chrono::system_clock::time_point;
using TWallClock = std::function<TWallTime()>;

// The current time: the system clock, or the clock a test put in its place.
TWallTime WallClockNow();

// The same as a time_t (what message dates are made from).
std::time_t WallClockTime();

// Puts clock in the place of the system clock (an empty clock: the system
// clock again) and returns the one that was in place.
TWallClock SetWallClock(TWallClock clock);

// A clock in place for one scope.
class TWallClockOverride {
public:
    explicit TWallClockOverride(TWallClock clock) : FPrevious(SetWallClock(std::move(clock))) {}
    ~TWallClockOverride() { SetWallClock(std::move(FPrevious)); }
    TWallClockOverride(const TWallClockOverride&) = delete;
    TWallClockOverride& operator=(const TWallClockOverride&) = delete;

private:
    TWallClock FPrevious;
};
