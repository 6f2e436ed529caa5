#include "ServiceHost.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <systemd/sd-daemon.h>

#include "Globals.h"

TServiceHost::TServiceHost(TfrmMain& service, std::string runtimeDir)
    : FService(service), FRuntimeDir(std::move(runtimeDir))
{
}

TServiceHost::~TServiceHost() { Stop(); }

void TServiceHost::Start()
{
    if (FStarted)
        return;
    FService.NtServiceStart();
    FStarted = true;
    try {
        FListener = std::make_unique<TCommandChannelListener>(
            kServiceCommandPort,
            [this](int type, const std::string& buffer) { FService.AppCommsReceive(type, buffer); }, FRuntimeDir);
        FListener->Start();
        FTimerThread = std::thread([this] {
            while (FService.ActivityTimer.WaitForTick())
                FService.ActivityTimerTimer();
        });
    } catch (...) {
        Stop();
        throw;
    }
}

void TServiceHost::Stop()
{
    if (!FStarted)
        return;
    FStarted = false;
    FService.NtServiceStop();  // waits for a running cycle; no cycle starts after it
    if (FListener)
        FListener->Stop();
    FListener.reset();
    FService.ActivityTimer.Cancel();
    if (FTimerThread.joinable())
        FTimerThread.join();
}

int TServiceHost::RunUntilSignal(TfrmMain& service)
{
    // Block the stop signals before any thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TServiceHost host(service);
    try {
        host.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Orvalet6: the service could not start: %s\n", e.what());
        sd_notifyf(0, "STATUS=Start-up failed: %s", e.what());
        return 1;
    }
    sd_notify(0, "READY=1\nSTATUS=Running");
    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    Global.StopRequested = true;  // a running cycle sends nothing new from here on
    sd_notify(0, "STOPPING=1\nSTATUS=Stopping");
    host.Stop();
    return 0;
}
