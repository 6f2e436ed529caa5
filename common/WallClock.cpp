/*
 * Keeps one replaceable clock for the whole process behind a mutex; while none is set, the stored
 * pointer is null and the system clock answers.
 */
#include "common/WallClock.h"

#include <memory>
#include <mutex>

namespace {

// The cycle thread and the command thread read the clock while a test may set it.
std::mutex& ClockMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const TWallClock>& CurrentClock()
{
    static std::shared_ptr<const TWallClock> clock;
    return clock;
}

}  // namespace

TWallTime WallClockNow()
{
    // This copy keeps the clock alive if SetWallClock replaces it meanwhile. The call below
    // happens after the lock is released, so a clock that itself calls these functions does not
    // deadlock.
    std::shared_ptr<const TWallClock> clock;
    {
        std::lock_guard lock(ClockMutex());
        clock = CurrentClock();
    }
    return clock ? (*clock)() : std::chrono::system_clock::now();
}

std::time_t WallClockTime() { return std::chrono::system_clock::to_time_t(WallClockNow()); }

TWallClock SetWallClock(TWallClock clock)
{
    std::lock_guard lock(ClockMutex());
    std::shared_ptr<const TWallClock>& current = CurrentClock();
    TWallClock previous = current ? *current : TWallClock{};
    current = clock ? std::make_shared<const TWallClock>(std::move(clock)) : nullptr;
    return previous;
}
