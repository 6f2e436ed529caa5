#pragma once
// Runs TfrmMain as a service: the timer thread turns ActivityTimer ticks into
// cycles (and the queue watch's wake-ups into short passes; the watch waits
// on a thread of its own), the command channel hands messages to AppCommsReceive (on a few
// threads of its own, so a Send Now during a cycle is answered at once and
// turned away by the cycle guard), and the main thread waits for SIGTERM or
// SIGINT (the stop), keeping systemd informed and pinging its watchdog while
// the timer thread and the channel are alive.
#include <chrono>
#include <functional>
#include <memory>
#include <signal.h>
#include <string>
#include <thread>

#include "common/CommandChannel.h"
#include "common/CommandChannelSupport.h"
#include "service/Main.h"
#include "service/ServiceWatchdog.h"

// How often the watchdog is looked at and how long threads may stay silent.
struct TWatchdogTiming {
    std::chrono::milliseconds Period{10000};     // ping and probe period; the idle timer thread wakes this often
    std::chrono::milliseconds IdleLimit{30000};  // an idle thread silent for longer is stuck
    std::chrono::milliseconds Allowance{180000};  // a cycle silent for longer is stuck

    // From WATCHDOG_USEC and the local settings; empty Period (0) when
    // systemd runs no watchdog for this process.
    static TWatchdogTiming FromEnvironment();
};

class TServiceHost {
public:
    // An empty runtimeDir means the local setting runtime_dir.
    explicit TServiceHost(TfrmMain& service, std::string runtimeDir = {}, TWatchdogTiming timing = {});
    ~TServiceHost();
    TServiceHost(const TServiceHost&) = delete;
    TServiceHost& operator=(const TServiceHost&) = delete;

    // The start steps, then the command channel and the timer thread. Throws
    // when any of them fails, after undoing what had started.
    void Start();
    // Waits for a running cycle, runs the stop steps and ends both threads.
    void Stop();

    // Start, report readiness, wait for one of the (blocked) stop signals
    // while pinging the watchdog, stop. The exit status: 0, or 1 after a
    // start-up failure (reported on standard error and to systemd).
    int Run(const sigset_t& stopSignals);

    // Probes the command channel and says whether the timer thread and the
    // channel thread are alive (see TServiceWatchdog).
    bool Alive();

    // Called by the timer thread between two waits (tests stall it here).
    std::function<void()> TimerThreadHook;

    // Blocks SIGTERM and SIGINT and runs the service until one arrives.
    static int RunUntilSignal(TfrmMain& service);

private:
    void TimerThread();
    std::string Handle(int type, const std::string& buffer);

    TfrmMain& FService;
    std::string FRuntimeDir;
    TWatchdogTiming FTiming;
    TServiceWatchdog FWatchdog;
    std::unique_ptr<TCommandChannelListener> FListener;
    channel::TFd FProbe;  // the probe sent to the own channel, until answered
    std::thread FTimerThread;
    std::thread FWatchThread;  // the queue watch (TfrmMain::WatchQueue), when there is one
    bool FStarted = false;
};
