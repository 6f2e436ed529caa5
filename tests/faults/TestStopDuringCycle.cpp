// A stop (SIGTERM) that arrives while the service runs a long cycle: the
// message in flight finishes, nothing new goes out, what went out is recorded
// and marked, and the service stops. The next cycle sends the rest, each once.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/InstallationFixture.h"

namespace {

class StopDuringCycle : public InstallationTest {};

TEST_F(StopDuringCycle, TheMessageInFlightFinishesThenTheServiceStops)
{
    SaveGateway();
    SaveSettings(false, true, false);
    QueueMany(kSMS, TMessageKind::Phone, 30, "+1555");
    // The third request waits at the gateway until the stop has come.
    Stub.SetAnswers(AcceptedAnswer(), {AcceptedAnswer(), AcceptedAnswer(), AcceptedAnswer().Held()});

    testsupport::TNotifySocket notify(Dir / "notify.sock");
    auto service = std::make_unique<testsupport::TChildProcess>(
        std::vector<std::string>{ORVALET6_PATH},
        std::map<std::string, std::string>{{"ORVALET_CONF", Conf}, {"NOTIFY_SOCKET", notify.Path()}}, Dir.Path());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << service->Stderr();
    auto sendNow = Start({"--send-now"});
    WaitForStubRequests(3);
    ASSERT_EQ(Stub.Count(), 3);
    service->Signal(SIGTERM);
    ASSERT_TRUE(notify.WaitFor("STOPPING=1"));
    Stub.Release();

    EXPECT_EQ(service->Wait(), 0) << service->Stderr();
    EXPECT_EQ(sendNow->Wait(), 0) << sendNow->Stderr();
    EXPECT_EQ(Stub.Count(), 3) << "the message in flight finished; nothing new went out";
    EXPECT_EQ(Unmarked().size(), 27u) << "what went out is marked";
    const auto lines = ActivityLog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Orvalet Service Stopped");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Orvalet Service Stopped"), 1);
    EXPECT_TRUE(ErrorLog().empty()) << AllLogs();

    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_EQ(QueueRows(), 0);
    const auto arrivals = ArrivalCounts();
    for (int id : Entries)
        EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << "entry " << id;
}

}  // namespace
