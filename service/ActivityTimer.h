#pragma once
// The service's processing timer. It behaves like a window timer: a tick that
// falls due while its thread is busy is delivered once when the thread comes
// back, never queued twice; changing the interval or re-enabling starts a new
// period. The clock is injectable so tests drive time by hand.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

class TActivityTimer {
public:
    using TClock = std::chrono::steady_clock;
    using TTimePoint = TClock::time_point;
    using TNowFunction = std::function<TTimePoint()>;

    // Without a clock the timer uses the steady clock and sleeps until the
    // next tick is due; with an injected clock it polls it once a second.
    explicit TActivityTimer(TNowFunction now = {});

    // Interval in milliseconds; a change while enabled starts a new period.
    void SetInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const;

    // Enabling starts a new period from now; disabling drops a pending tick.
    void SetEnabled(bool enabled);
    bool Enabled() const;

    // When the next tick falls due; empty while disabled.
    std::optional<TTimePoint> NextDue() const;

    // True when a tick is due now. Taking it schedules the next one a whole
    // number of intervals after the previous due time, so periods missed
    // while the caller was busy give no extra ticks.
    bool TakeTick();

    // For the thread that runs the ticks: blocks until a tick is due (true)
    // or Cancel() was called (false).
    bool WaitForTick();
    void Cancel();

    // The same, but returns after `limit` at the latest, so the waiting
    // thread can show the service's watchdog that it is alive, and at once
    // (Woken) after Wake(). A tick that is due comes before a wake-up, which
    // then waits for the next call.
    enum class TWait { Tick, TimedOut, Cancelled, Woken };
    TWait WaitForTickFor(std::chrono::milliseconds limit);
    // Has the waiting thread come back with Woken (once, however often it
    // is called before the thread comes back).
    void Wake();

private:
    bool TakeTickLocked(TTimePoint now);

    TNowFunction FNow;
    bool FPollClock;
    mutable std::mutex FMutex;
    std::condition_variable FChanged;
    std::chrono::milliseconds FInterval{60000};
    bool FEnabled = false;
    bool FCancelled = false;
    bool FWoken = false;
    TTimePoint FNextDue{};
};
