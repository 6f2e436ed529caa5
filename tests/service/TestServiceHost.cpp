// The service host in this process: a real command-channel socket delivering
// to a TfrmMain over in-memory stand-ins.
#include <gmock/gmock.h>

#include <csignal>
#include <future>
#include <pthread.h>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include "common/CommandChannel.h"
#include "common/CommandChannelSupport.h"
#include "tests/service/CycleFixture.h"
#include "service/ServiceHost.h"

using ::testing::Contains;
using ::testing::ElementsAre;

class ServiceHostTest : public CycleTest {};

namespace {

// TServiceHost::Run on a thread of its own, which SIGUSR1 stops as SIGTERM
// stops the service; stopped at the latest when it goes out of scope.
class THostOnThread {
public:
    explicit THostOnThread(TServiceHost& host)
    {
        sigemptyset(&FStopSignals);
        sigaddset(&FStopSignals, SIGUSR1);
        std::promise<pthread_t> runner;
        FThread = std::thread([&] {
            pthread_sigmask(SIG_BLOCK, &FStopSignals, nullptr);
            runner.set_value(pthread_self());
            host.Run(FStopSignals);
        });
        FRunner = runner.get_future().get();
    }
    THostOnThread(const THostOnThread&) = delete;
    THostOnThread& operator=(const THostOnThread&) = delete;
    ~THostOnThread() { Stop(); }

    void Stop()
    {
        if (!FThread.joinable())
            return;
        pthread_kill(FRunner, SIGUSR1);
        FThread.join();
    }

private:
    sigset_t FStopSignals{};
    std::thread FThread;
    pthread_t FRunner{};
};

}  // namespace

TEST_F(ServiceHostTest, SendNowReturnsAfterTheCycleAndStopEndsEverything)
{
    const std::string runtime = dir / "run";
    dm.Settings.Active = false;
    {
        TServiceHost host(*frm, runtime);
        host.Start();
        calls.clear();
        TSendResult result = SendCommand(runtime, kServiceCommandPort, 0, "SEND_NOW");
        EXPECT_EQ(result.Delivered, 1);
        EXPECT_TRUE(result.Problems.empty());
        // The handler and its cycle had ended before the send returned.
        EXPECT_EQ(calls.back(), "DisconnectFromDatabase");
        EXPECT_THAT(CycleEntries(), ElementsAre("Manually sending messages!", "Connected to Quorvel 5 Server.",
                                                "Checking for messages to process every 5 minutes",
                                                "The Orvalet service is not active."));
        host.Stop();
        EXPECT_EQ(CycleEntries().back(), "Orvalet Service Stopped");
        EXPECT_EQ(SendCommand(runtime, kServiceCommandPort, 0, "SEND_NOW").Delivered, 0) << "socket removed";
    }
}

TEST_F(ServiceHostTest, StartFailsCleanlyWhenTheChannelCannotListen)
{
    testsupport::WriteFile(dir / "file", "x");
    TServiceHost host(*frm, dir / "file");
    EXPECT_THROW(host.Start(), ECommandChannelError);
    EXPECT_EQ(testsupport::ActivityEntries(Global.ActivityLogFilename).back(), "Orvalet Service Stopped");
    EXPECT_FALSE(frm->ActivityTimer.Enabled());
}

// The watchdog pings reach NOTIFY_SOCKET while the service idles and while a
// long cycle makes progress, and stop when the timer thread is stuck or a
// cycle stays silent for longer than its allowance.
TEST_F(ServiceHostTest, WatchdogPingsOnlyWhileTimerAndChannelAreAlive)
{
    using namespace std::chrono_literals;
    const std::string runtime = dir / "run";
    testsupport::TNotifySocket notify(dir / "notify.sock");
    ::setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
    dm.Settings.ProcessSMS = dm.Settings.ProcessPushover = false;
    TWatchdogTiming timing;
    timing.Period = 50ms;
    timing.IdleLimit = 300ms;
    timing.Allowance = 600ms;
    TServiceHost host(*frm, runtime, timing);

    std::promise<void> releaseStall;
    std::shared_future<void> stall = releaseStall.get_future().share();
    std::atomic<bool> stallTimer{false};
    host.TimerThreadHook = [&] {
        if (stallTimer)
            stall.wait();  // a timer thread that no longer comes back
    };
    std::atomic<int> mode{0};  // 1: a long cycle that logs as it goes; 2: a silent one
    std::promise<void> endCycle;
    std::shared_future<void> cycleEnds = endCycle.get_future().share();
    std::atomic<bool> inCycle{false};

    THostOnThread run(host);
    ASSERT_TRUE(notify.WaitFor("READY=1"));
    email->DuringPhoneRun = [&] {
        inCycle = true;
        while (cycleEnds.wait_for(50ms) != std::future_status::ready)
            if (mode == 1)
                LogEntry("sending...");
    };
    EXPECT_TRUE(notify.WaitForCount("WATCHDOG=1", 5)) << "pings while idle";

    // A cycle much longer than the allowance that makes progress.
    mode = 1;
    auto sendNow = std::async(std::launch::async, [&] { return SendCommand(runtime, kServiceCommandPort, 0, "SEND_NOW"); });
    while (!inCycle)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(notify.WaitForCount("WATCHDOG=1", 30)) << "pings during a long cycle";
    mode = 2;  // the cycle goes silent
    notify.CountFor("WATCHDOG=1", timing.Allowance + 500ms);
    EXPECT_EQ(notify.CountFor("WATCHDOG=1", 1000ms), 0) << "no pings for a cycle silent beyond its allowance";
    endCycle.set_value();
    EXPECT_EQ(sendNow.get().Delivered, 1);
    EXPECT_TRUE(notify.WaitForCount("WATCHDOG=1", 3)) << "pings again after the cycle";

    // The timer thread stuck.
    stallTimer = true;
    notify.CountFor("WATCHDOG=1", timing.IdleLimit + timing.Period * 4 + 500ms);
    EXPECT_EQ(notify.CountFor("WATCHDOG=1", 1000ms), 0) << "no pings while the timer thread is stuck";
    releaseStall.set_value();
    EXPECT_TRUE(notify.WaitForCount("WATCHDOG=1", 3)) << "pings again";

    run.Stop();
    EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
    ::unsetenv("NOTIFY_SOCKET");
}

// Connections held open without a message (twenty of them, opened again as
// the channel closes them) keep neither the watchdog's probe nor a Send Now
// waiting.
TEST_F(ServiceHostTest, HeldConnectionsStopNeitherThePingsNorSendNow)
{
    using namespace std::chrono_literals;
    const std::string runtime = dir / "run";
    testsupport::TNotifySocket notify(dir / "notify.sock");
    ::setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
    dm.Settings.Active = false;
    TWatchdogTiming timing;
    timing.Period = 50ms;
    timing.IdleLimit = 300ms;
    timing.Allowance = 600ms;
    TServiceHost host(*frm, runtime, timing);
    THostOnThread run(host);
    ASSERT_TRUE(notify.WaitFor("READY=1"));

    const std::string folder = channel::PortFolder(runtime, kServiceCommandPort);
    const sockaddr_un address = channel::MakeAddress(folder + "/" + channel::ListSockets(folder).at(0));
    auto connect = [&] {
        channel::TFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        (void)::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return fd;
    };
    std::atomic<bool> holding{true};
    std::thread holder([&] {
        std::vector<channel::TFd> held(20);
        while (holding) {
            for (auto& fd : held) {
                pollfd p{fd.Get(), POLLIN, 0};
                if (!fd.Valid() || ::poll(&p, 1, 0) > 0)
                    fd = connect();  // closed by the channel: open another
            }
            std::this_thread::sleep_for(20ms);
        }
    });

    EXPECT_TRUE(notify.WaitForCount("WATCHDOG=1", 20)) << "pings while the connections are held";
    EXPECT_EQ(SendCommand(runtime, kServiceCommandPort, 0, "SEND_NOW").Delivered, 1);
    EXPECT_TRUE(notify.WaitForCount("WATCHDOG=1", 5)) << "pings after the Send Now";

    holding = false;
    holder.join();
    run.Stop();
    ::unsetenv("NOTIFY_SOCKET");
}
