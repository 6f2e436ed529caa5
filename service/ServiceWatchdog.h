#pragma once
// Whether the service is alive enough to ping systemd's watchdog. The timer
// thread and the command-channel thread each show it: while idle by beating
// (the timer thread wakes for it, the channel thread answers a probe sent
// through its own socket), while running a cycle by the cycle's progress (a
// log line written or tried). A cycle may be silent for `allowance` (longer
// than the longest single mail session or HTTP request); a thread that stops
// beating, or a cycle silent for longer, stops the pings and systemd
// restarts the service. The command channel runs its handlers on a few
// threads, so its work is counted, and a peer that holds connections to it
// delays no probe (CommandChannelServer.h).
#include <atomic>
#include <chrono>
#include <mutex>

class TServiceWatchdog {
public:
    using TClock = std::chrono::steady_clock;
    enum TWorker { Timer = 0, Channel = 1 };

    // idleLimit: longest time between two beats of an idle thread.
    TServiceWatchdog(TClock::duration idleLimit, TClock::duration allowance);

    void Beat(TWorker worker);
    void BeginWork(TWorker worker);
    void EndWork(TWorker worker);

    // Samples the cycle's progress and says whether both threads are alive.
    bool Healthy();

    // The allowance from the local settings: the longer of smtp_timeout and
    // http_timeout, plus a minute.
    static TClock::duration AllowanceFromSettings();

private:
    struct TState {
        TClock::time_point LastBeat;
        int Busy = 0;  // handlers under way (the channel runs several at once)
    };
    bool Alive(const TState& s, TClock::time_point now) const;

    const TClock::duration FIdleLimit;
    const TClock::duration FAllowance;
    mutable std::mutex FMutex;
    TState FWorkers[2];
    unsigned long FLastLines = 0;
    TClock::time_point FLastProgress;
};
