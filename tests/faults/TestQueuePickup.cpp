// Messages queued while the service runs go out without waiting for the
// timer (whose first cycle is a minute away): the queue watch hears of them,
// from the server's notification or, on a server without it, from its look
// at the queue once a second. Each goes out once, also when a pass and a
// cycle meet; with watch_queue = false only the timer and Send Now deliver;
// a database restart ends the watch's session, which comes back by itself.
#include <chrono>
#include <csignal>
#include <thread>

#include "tests/support/InstallationFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kNotifyingLine = "Watching the message queue: the server tells of new messages.";
constexpr const char* kLookingLine = "Watching the message queue: looking for new messages once a second.";

class QueuePickup : public InstallationTest {
protected:
    void TearDown() override
    {
        if (FService) {
            FService->Signal(SIGTERM);
            FService->Wait();
        }
        Server().Sql("ALTER TABLE \"AutoForwardQueue\" ENABLE TRIGGER \"AutoForwardQueueNotify\"");
    }

    // The service as a process, ready (its first timer cycle a minute away).
    void StartService()
    {
        FNotify = std::make_unique<testsupport::TNotifySocket>(Dir / "notify.sock");
        FService = std::make_unique<testsupport::TChildProcess>(
            std::vector<std::string>{ORVALET6_PATH},
            std::map<std::string, std::string>{{"ORVALET_CONF", Conf}, {"NOTIFY_SOCKET", FNotify->Path()}},
            Dir.Path());
        ASSERT_TRUE(FNotify->WaitFor("READY=1")) << FService->Stderr();
    }

    bool WaitForLine(const std::string& line, std::chrono::seconds limit = 20s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (ContainsLine(ActivityLog(), line))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    bool WaitForMails(std::size_t count, std::chrono::seconds limit = 10s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (Mails().size() >= count)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return Mails().size() >= count;
    }

    std::unique_ptr<testsupport::TNotifySocket> FNotify;
    std::unique_ptr<testsupport::TChildProcess> FService;
};

struct TWatchCase {
    const char* Name;
    bool Notifies;  // else the trigger is off and the watch looks once a second
};

void PrintTo(const TWatchCase& c, std::ostream* os) { *os << c.Name; }

class QueuePickupWays : public QueuePickup, public ::testing::WithParamInterface<TWatchCase> {};

TEST_P(QueuePickupWays, AMessageQueuedWhileTheServiceRunsGoesOutWithoutSendNow)
{
    if (!GetParam().Notifies)
        Server().Sql("ALTER TABLE \"AutoForwardQueue\" DISABLE TRIGGER \"AutoForwardQueueNotify\"");
    StartSmtp();
    SaveSettings(true, false, false);
    StartService();
    ASSERT_TRUE(WaitForLine(GetParam().Notifies ? kNotifyingLine : kLookingLine)) << AllLogs();
    for (int n = 1; n <= 3; ++n) {
        Queue(kEmail, TMessageKind::Phone, "desk" + std::to_string(n) + "@example.test");
        EXPECT_TRUE(WaitForMails(static_cast<std::size_t>(n))) << "message " << n << "\n" << AllLogs();
    }
    const auto arrivals = ArrivalCounts();
    for (int id : Entries)
        EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << "entry " << id;
    for (int retry = 0; retry < 100 && !Unmarked().empty(); ++retry)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(Unmarked().empty());
    EXPECT_TRUE(ErrorLog().empty()) << AllLogs();
}

const TWatchCase kWatchCases[] = {{"Notified", true}, {"Looking", false}};

INSTANTIATE_TEST_SUITE_P(Faults, QueuePickupWays, ::testing::ValuesIn(kWatchCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The first pass is a whole cycle (no cycle has loaded the settings yet);
// entries queued while it waits on the gateway make a short pass that runs
// after it, and a Send Now in between is turned away. Each entry goes out once.
TEST_F(QueuePickup, APassAndACycleThatMeetSendEachEntryOnce)
{
    SaveGateway();
    SaveSettings(false, true, false);
    Stub.SetAnswers(AcceptedAnswer(), {AcceptedAnswer(), AcceptedAnswer().Held()});
    StartService();
    ASSERT_TRUE(WaitForLine(kNotifyingLine)) << AllLogs();
    QueueMany(kSMS, TMessageKind::Phone, 10, "+1555");
    for (int i = 0; i < 10000 && Stub.Count() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(Stub.Count(), 2) << AllLogs();
    QueueMany(kSMS, TMessageKind::Phone, 5, "+1666");
    QueueMany(kSMS, TMessageKind::Text, 5, "+1777");
    EXPECT_EQ(Start({"--send-now"})->Wait(), 0);
    Stub.Release();
    for (int i = 0; i < 1000 && !Unmarked().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Unmarked().empty()) << AllLogs();
    const auto arrivals = ArrivalCounts();
    for (int id : Entries)
        EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << "entry " << id;
    EXPECT_TRUE(ContainsLine(ActivityLog(), "New messages were queued: delivering them now.")) << AllLogs();
    EXPECT_TRUE(ErrorLog().empty()) << AllLogs();
}

TEST_F(QueuePickup, WithoutTheWatchNothingGoesOutBeforeTheTimer)
{
    WriteConf("watch_queue = false\n");
    StartSmtp();
    SaveSettings(true, false, false);
    StartService();
    Queue(kEmail, TMessageKind::Phone, "desk@example.test");
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(Mails().empty()) << AllLogs();
    EXPECT_FALSE(ContainsLine(ActivityLog(), kNotifyingLine));
    EXPECT_EQ(Start({"--send-now"})->Wait(), 0);
    EXPECT_TRUE(WaitForMails(1)) << AllLogs();
}

// The database server restarts while the service watches: the watch says
// once that its session is gone and once that it is back, and a message
// queued meanwhile goes out without a Send Now.
TEST_F(QueuePickup, TheWatchComesBackAfterADatabaseRestartAndNothingIsLost)
{
    StartSmtp();
    SaveSettings(true, false, false);
    StartService();
    ASSERT_TRUE(WaitForLine(kNotifyingLine)) << AllLogs();
    Server().Stop();
    Server().Start();
    Queue(kEmail, TMessageKind::Phone, "desk1@example.test");
    EXPECT_TRUE(WaitForMails(1, 45s)) << AllLogs();
    EXPECT_TRUE(WaitForLine("The watch on the message queue has its database session again.")) << AllLogs();
    Queue(kEmail, TMessageKind::Phone, "desk2@example.test");
    EXPECT_TRUE(WaitForMails(2)) << AllLogs();
    const auto errors = ErrorLog();
    int lost = 0;
    for (const auto& line : errors)
        lost += line.find("The watch on the message queue lost its database session") != std::string::npos;
    EXPECT_EQ(lost, 1) << AllLogs();
    const auto arrivals = ArrivalCounts();
    for (int id : Entries)
        EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << "entry " << id;
}

}  // namespace
