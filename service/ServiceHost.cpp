/*
 * Runs the service on three kinds of thread that meet in FWatchdog. The timer thread and the
 * channel's handlers report beats and work to it, while the main thread sits in Run, asks Alive
 * once per period and pings systemd only on a yes. Start must succeed before the channel is probed
 * or the timer waited on. Stop takes the parts down in an order that lets a running cycle finish
 * first, and serves both the normal end and a start that failed halfway.
 */
#include "service/ServiceHost.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include "service/Globals.h"
#include "service/IdleMemory.h"

namespace {

// A message type no sender uses: the host's own probe of its channel thread.
constexpr int kProbeType = 0x50524F42;

using std::chrono::duration_cast;
using std::chrono::milliseconds;

}  // namespace

TWatchdogTiming TWatchdogTiming::FromEnvironment()
{
    // Without a systemd watchdog only Period becomes 0; IdleLimit and Allowance keep their
    // defaults. Otherwise the limit is raised to at least twice the allowance: with WATCHDOG_USEC
    // at 30 s and an allowance of 180 s it becomes 360 s, which gives a Period of 90 s and an
    // IdleLimit of 180 s.
    TWatchdogTiming timing;
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) {
        timing.Period = milliseconds(0);
        return timing;
    }
    timing.Allowance = duration_cast<milliseconds>(TServiceWatchdog::AllowanceFromSettings());
    auto limit = duration_cast<milliseconds>(std::chrono::microseconds(usec));
    if (limit < timing.Allowance * 2) {
        // A mail session may be silent longer than systemd would wait.
        limit = timing.Allowance * 2;
        // systemd must be told of the longer limit, or it would go on counting by the shorter one
        // while pings come at a quarter of the new one.
        sd_notifyf(0, "WATCHDOG_USEC=%llu", static_cast<unsigned long long>(limit.count()) * 1000ULL);
    }
    // At least 1 ms, since a Period of 0 means that no watchdog runs.
    timing.Period = std::max(limit / 4, milliseconds(1));
    timing.IdleLimit = limit / 2;
    return timing;
}

TServiceHost::TServiceHost(TfrmMain& service, std::string runtimeDir, TWatchdogTiming timing)
    : FService(service),
      FRuntimeDir(std::move(runtimeDir)),
      FTiming(timing),
      FWatchdog(timing.IdleLimit, timing.Allowance)
{
}

TServiceHost::~TServiceHost() { Stop(); }

void TServiceHost::Start()
{
    if (FStarted)
        return;
    FService.NtServiceStart();
    // Set before the try block, because Stop() returns at once while FStarted is false and the
    // catch below relies on it to undo a partial start.
    FStarted = true;
    try {
        FListener = std::make_unique<TCommandChannelListener>(kServiceCommandPort, nullptr, FRuntimeDir);
        FListener->SetAnswerHandler([this](int type, const std::string& buffer) { return Handle(type, buffer); });
        FListener->Start();
        FTimerThread = std::thread([this] { TimerThread(); });
        FWatchThread = std::thread([this] { FService.WatchQueue(); });
    } catch (...) {
        Stop();
        throw;
    }
}

void TServiceHost::Stop()
{
    if (!FStarted)
        return;
    // Cleared first, so a later call, such as the destructor's after Run, does nothing. After a
    // partial start the listener may be null and the threads not joinable, hence the checks below.
    FStarted = false;
    FService.NtServiceStop();  // waits for a running cycle; no cycle starts after it
    if (FListener)
        FListener->Stop();
    FListener.reset();
    FProbe.Reset();
    // Ends the timer thread's wait with Cancelled; without it the join below could last until the
    // next wake, and the loop would then go on.
    FService.ActivityTimer.Cancel();
    if (FTimerThread.joinable())
        FTimerThread.join();
    if (FWatchThread.joinable())
        FWatchThread.join();  // the stop steps ended its wait
}

void TServiceHost::TimerThread()
{
    // A wait that merely times out loops back to the beat, so an idle thread beats once per
    // Period. With no watchdog to satisfy, it wakes hourly.
    const milliseconds wake = FTiming.Period.count() > 0 ? FTiming.Period : milliseconds(3600000);
    for (;;) {
        FWatchdog.Beat(TServiceWatchdog::Timer);
        if (TimerThreadHook)
            TimerThreadHook();
        auto result = FService.ActivityTimer.WaitForTickFor(wake);
        if (result == TActivityTimer::TWait::Cancelled)
            return;
        if (result == TActivityTimer::TWait::Tick || result == TActivityTimer::TWait::Woken) {
            // From here until EndWork the thread is judged by log progress and the allowance
            // rather than by its beats, as a cycle may outlast the idle limit.
            FWatchdog.BeginWork(TServiceWatchdog::Timer);
            if (result == TActivityTimer::TWait::Tick)
                FService.ActivityTimerTimer();
            else
                FService.DeliverNewEntries();
            ReleaseIdleMemory();
            FWatchdog.EndWork(TServiceWatchdog::Timer);
        }
    }
}

std::string TServiceHost::Handle(int type, const std::string& buffer)
{
    // A probe is answered before the service is involved. The beat thus shows that the channel
    // still accepts a connection and runs a handler, whatever a cycle is doing.
    if (type == kProbeType) {
        FWatchdog.Beat(TServiceWatchdog::Channel);
        return {};
    }
    FWatchdog.BeginWork(TServiceWatchdog::Channel);
    std::string answer = FService.AppCommsAnswer(type, buffer);
    ReleaseIdleMemory();
    FWatchdog.EndWork(TServiceWatchdog::Channel);
    return answer;
}

bool TServiceHost::Alive()
{
    // At most one probe is outstanding. While it stays unanswered no other is sent, so the
    // channel's last beat ages until Healthy() finds it past the idle limit.
    if (FProbe.Valid()) {
        pollfd p{FProbe.Get(), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            FProbe.Reset();  // answered (or refused): the next check sends another
    }
    if (!FProbe.Valid() && FListener) {
        // Non-blocking, so a stuck channel cannot stall the main thread that has to judge it. If
        // connecting or sending fails, fd closes here and the next check tries again.
        channel::TFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un addr = channel::MakeAddress(FListener->SocketPath());
        std::string packet = channel::EncodePacket(kProbeType, "");
        if (fd.Valid() && ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd.Get(), packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size()))
            FProbe = std::move(fd);
    }
    return FWatchdog.Healthy();
}

int TServiceHost::Run(const sigset_t& stopSignals)
{
    try {
        Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Orvalet6: the service could not start: %s\n", e.what());
        sd_notifyf(0, "STATUS=Start-up failed: %s", e.what());
        return 1;
    }
    ReleaseIdleMemory();  // what starting up touched, until the first cycle
    sd_notify(0, "READY=1\nSTATUS=Running");
    const bool watchdog = FTiming.Period.count() > 0;
    const auto period = duration_cast<std::chrono::nanoseconds>(FTiming.Period);
    // The period split into whole seconds and the remaining nanoseconds: 2500 ms gives 2 and
    // 500000000.
    const timespec wait{static_cast<time_t>(period.count() / 1000000000), static_cast<long>(period.count() % 1000000000)};
    for (;;) {
        int signal = watchdog ? sigtimedwait(&stopSignals, nullptr, &wait) : 0;
        if (!watchdog && sigwait(&stopSignals, &signal) != 0)
            continue;
        if (signal > 0)
            break;
        // EAGAIN means the period passed without a signal. An interrupted wait only loops again,
        // and a failed check withholds this ping but does not end the loop, so pings resume if a
        // later check succeeds.
        if (errno == EAGAIN && Alive())
            sd_notify(0, "WATCHDOG=1");
    }
    FService.RequestStop();  // a running cycle sends nothing new from here on
    sd_notify(0, "STOPPING=1\nSTATUS=Stopping");
    Stop();
    return 0;
}

int TServiceHost::RunUntilSignal(TfrmMain& service)
{
    // Block the stop signals before any thread starts, so only the main
    // thread's wait sees them.
    sigset_t stopSignals;
    // Threads inherit the mask of the thread that creates them, and sigwait and sigtimedwait need
    // the signals blocked in the caller.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    LimitMallocArenas();
    TServiceHost host(service, {}, TWatchdogTiming::FromEnvironment());
    return host.Run(stopSignals);
}
