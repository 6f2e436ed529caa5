// A stop (SIGTERM) that arrives while the service runs a long cycle: the
// cycle ends first, with its queue clearing, then the service stops.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "InstallationFixture.h"

namespace {

class StopDuringCycle : public InstallationTest {};

TEST_F(StopDuringCycle, TheCycleEndsThenTheServiceStops)
{
    SaveGateway();
    SaveSettings(false, true, false);
    QueueMany(kSMS, TMessageKind::Phone, 30, "+1555");
    Stub.SetAnswers(AcceptedAnswer().Delayed(0.05));

    testsupport::TNotifySocket notify(Dir / "notify.sock");
    auto service = std::make_unique<testsupport::TChildProcess>(
        std::vector<std::string>{ORVALET6_PATH},
        std::map<std::string, std::string>{{"ORVALET_CONF", Conf}, {"NOTIFY_SOCKET", notify.Path()}}, Dir.Path());
    ASSERT_TRUE(notify.WaitFor("READY=1")) << service->Stderr();
    auto sendNow = Start({"--send-now"});
    for (int i = 0; i < 60000 && Stub.Count() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(Stub.Count(), 3);
    service->Signal(SIGTERM);

    EXPECT_EQ(service->Wait(), 0) << service->Stderr();
    EXPECT_EQ(sendNow->Wait(), 0) << sendNow->Stderr();
    EXPECT_EQ(Stub.Count(), 30) << "every message of the cycle went out";
    EXPECT_EQ(QueueRows(), 0) << "and left the queue";
    const auto lines = ActivityLog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Orvalet Service Stopped");
    const auto end = std::find(lines.begin(), lines.end(), "*** End Processing ***");
    ASSERT_NE(end, lines.end()) << AllLogs();
    EXPECT_EQ(std::find(end, lines.end(), "Clearing message queue.") - end, 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Orvalet Service Stopped"), 1);
    EXPECT_TRUE(ErrorLog().empty()) << AllLogs();
}

}  // namespace
