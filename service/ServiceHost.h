#pragma once
// Runs TfrmMain as a service: the timer thread turns ActivityTimer ticks into
// cycles, the command-channel thread hands messages to AppCommsReceive, and
// the main thread waits for SIGTERM or SIGINT (the stop), keeping systemd
// informed.
#include <memory>
#include <string>
#include <thread>

#include "CommandChannel.h"
#include "Main.h"

class TServiceHost {
public:
    // An empty runtimeDir means the local setting runtime_dir.
    explicit TServiceHost(TfrmMain& service, std::string runtimeDir = {});
    ~TServiceHost();
    TServiceHost(const TServiceHost&) = delete;
    TServiceHost& operator=(const TServiceHost&) = delete;

    // The start steps, then the command channel and the timer thread. Throws
    // when any of them fails, after undoing what had started.
    void Start();
    // Waits for a running cycle, runs the stop steps and ends both threads.
    void Stop();

    // Start, report readiness, wait for SIGTERM or SIGINT, stop. Returns the
    // exit status: 0, or 1 after a start-up failure (reported on standard
    // error and to systemd).
    static int RunUntilSignal(TfrmMain& service);

private:
    TfrmMain& FService;
    std::string FRuntimeDir;
    std::unique_ptr<TCommandChannelListener> FListener;
    std::thread FTimerThread;
    bool FStarted = false;
};
