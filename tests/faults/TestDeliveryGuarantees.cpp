// Every recipient gets a message exactly once, or is held with an E900 line
// that says why: per-recipient requests, partial success, permanent refusals,
// rows that cannot be read, rate limits and two services on one queue. The
// back-off is one second here (local settings), so a few cycles in a row show
// what the service does over time.
#include <chrono>
#include <thread>

#include "common/BwActivityLogs.h"
#include "tests/support/InstallationFixture.h"

namespace {

using TRecipientCounts = std::map<std::pair<int, std::string>, int>;

// Queues entries, runs the service for one or more complete cycles and checks three things against
// each other: what reached the stub or mail server, which entries are still unmarked, and which
// held lines were logged. Requests and arrivals are counted apart, so a failed attempt that is
// repeated does not look like a duplicate delivery. State carries over between the cycles of a
// test, which is why most checks come after several of them. The counts are keyed by entry and
// recipient, and a pair that never occurred reads as 0 here.
int CountOf(const TRecipientCounts& counts, int entry, const std::string& recipient)
{
    auto it = counts.find({entry, recipient});
    return it == counts.end() ? 0 : it->second;
}

class DeliveryGuarantees : public InstallationTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the retry settings are written on top of the
        // installation it prepares.
        InstallationTest::SetUp();
        WriteConf(kQuickRetry);
    }

    // Cycles one after the other, each after the last one's back-off is over.
    void RunCycles(int count)
    {
        for (int i = 0; i < count; ++i) {
            // The pause of 1100 ms is just longer than the back-off of one second. There is none
            // before the first cycle, so a call that follows another may start within the
            // back-off.
            if (i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            // An ASSERT ends only the function it stands in. After a failure here the calling test
            // goes on, with the failure recorded.
            ASSERT_EQ(RunOnce(), 0) << AllLogs();
        }
    }

    // The held line of the activity log is in the error log too, once.
    void ExpectHeldLines(const std::vector<std::string>& starts)
    {
        const auto activity = HeldLines(ActivityLog());
        // Must come before the loop, which indexes the lines by the expected count.
        ASSERT_EQ(activity.size(), starts.size()) << AllLogs();
        for (std::size_t i = 0; i < starts.size(); ++i)
            EXPECT_EQ(activity[i].rfind(starts[i], 0), 0u) << activity[i];
        EXPECT_EQ(HeldLines(ErrorLog()), activity);
    }

    // With the first and the longest delay both at one second the back-off cannot grow, so the
    // fixed pause in RunCycles is enough after repeated failures too.
    static constexpr const char* kQuickRetry = "retry_initial_delay = 1\nretry_max_delay = 1\n";
};

TEST_F(DeliveryGuarantees, RowsThatCannotBeReadOrRenderedAreHeldAndTheOthersGoOut)
{
    StartSmtp();
    SaveSettings(true, false, false);
    QueueMany(kEmail, TMessageKind::Text, 2, "to");
    const int infinity = Queue(kEmail, TMessageKind::Text, "dated@example.test");
    // PostgreSQL accepts infinity as a timestamp, but it is no calendar date, so the row exists
    // and yet cannot be turned into a message.
    Server().Sql("UPDATE \"Messages\" SET \"MessageDateTime\" = 'infinity' WHERE \"MessageID\" = "
                 "(SELECT \"MessageID\" FROM \"AutoForwardQueue\" WHERE \"AutoForwardID\" = $1::integer)",
                 {std::to_string(infinity)});
    // Separators with nothing between them: the entry has an address text but no recipient.
    const int commas = Queue(kEmail, TMessageKind::Phone, ",,,");
    QueueMany(kEmail, TMessageKind::Phone, 3, "to");

    // The second cycle shows that a held entry is not logged again and that the delivered ones are
    // not sent again.
    RunCycles(2);

    EXPECT_EQ(Unmarked(), (std::set<int>{infinity, commas})) << "held entries stay queued; nothing is lost\n"
                                                               << AllLogs();
    const auto arrivals = ArrivalCounts();
    for (int id : Entries) {
        if (id != infinity && id != commas) {
            EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << "entry " << id;
        }
    }
    // Phone messages go before text messages.
    ExpectHeldLines({"ERROR (E900): AutoForwardID: " + std::to_string(commas) + " - Email to ,,, held: ",
                     "ERROR (E900): AutoForwardID: " + std::to_string(infinity) + " - Email to dated@example.test held: "});
}

TEST_F(DeliveryGuarantees, OneRefusedNumberIsHeldAndTheOthersGetTheirSMSOnce)
{
    SaveGateway();
    SaveSettings(false, true, false);
    // The blank line and the final line break must not count as recipients; three requests are
    // expected for the three numbers.
    const int id = Queue(kSMS, TMessageKind::Text, "+15550001\r\n+15550002\r\n\r\n+15550003\r\n");
    // The rule matches on the encoded body: %2B is the plus sign, and the closing & makes the
    // whole number match. The refusal stands in the answer's text, so it has to be read from
    // there.
    Stub.SetAnswers(AcceptedAnswer(), {},
                    {{"to=%2B15550002&", TStubAnswer::Text("ERR: 114, Cannot route message"), {}}});

    RunCycles(3);

    const auto requests = RecipientRequests();
    EXPECT_EQ(requests, (TRecipientCounts{{{id, "+15550001"}, 1}, {{id, "+15550002"}, 1}, {{id, "+15550003"}, 1}}))
        << "one request per number, the number alone; the refused one is not asked again";
    const auto arrivals = RecipientArrivals();
    EXPECT_EQ(CountOf(arrivals, id, "+15550001"), 1);
    EXPECT_EQ(CountOf(arrivals, id, "+15550003"), 1);
    ExpectHeldLines({"ERROR (E900): AutoForwardID: " + std::to_string(id) +
                     " - SMS to +15550002 held: ERR: 114, Cannot route message"});
    EXPECT_EQ(Unmarked(), std::set<int>{id}) << "a held entry stays queued";
}

TEST_F(DeliveryGuarantees, ADeviceThatFailsOnceGetsItAfterTheBackOffAndTheOtherOnce)
{
    SavePushoverKeys();
    SaveSettings(false, false, true);
    const int id = Queue(kPushover, TMessageKind::Text, "tablet\r\nphone");
    // The tablet's first request gets the 500 and later ones are accepted, while the phone always
    // gets the default answer.
    Stub.SetAnswers(AcceptedAnswer(), {},
                    {{"device=tablet", AcceptedAnswer(), {TStubAnswer::Text("internal trouble", 500)}}});

    RunCycles(1);
    EXPECT_EQ(Unmarked(), std::set<int>{id}) << "the tablet is still due";
    // Two cycles, because the first starts without a pause and may find the tablet still in its
    // back-off. The second comes after it. In total the tablet has two requests and one arrival,
    // the phone one of each.
    RunCycles(2);

    EXPECT_EQ(RecipientRequests(), (TRecipientCounts{{{id, "tablet"}, 2}, {{id, "phone"}, 1}}));
    EXPECT_EQ(RecipientArrivals(), (TRecipientCounts{{{id, "tablet"}, 1}, {{id, "phone"}, 1}}));
    EXPECT_TRUE(Unmarked().empty()) << AllLogs();
    EXPECT_TRUE(HeldLines(ActivityLog()).empty());
}

TEST_F(DeliveryGuarantees, ARefusedMailRecipientIsHeldOnceAndTheOthersGetTheMessageOnce)
{
    TSmtpServerOptions options;
    options.Reject = {"gone@example.test"};
    StartSmtp(options);
    SaveSettings(true, false, false);
    const int id = Queue(kEmail, TMessageKind::Phone, "ann@example.test\r\ngone@example.test\r\nbob@example.test");

    RunCycles(3);

    const auto mails = Mails();
    // One message for the entry over three cycles: the held recipient must not cause another
    // session that reaches the others again.
    ASSERT_EQ(mails.size(), 1u) << AllLogs();
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json({"ann@example.test", "bob@example.test"}));
    ExpectHeldLines({"ERROR (E900): AutoForwardID: " + std::to_string(id) +
                     " - Email to gone@example.test held: 550 5.1.1 <gone@example.test>: Recipient address rejected"});
    EXPECT_EQ(Unmarked(), std::set<int>{id});
}

TEST_F(DeliveryGuarantees, PushoverRateLimitStopsPushoverRequestsUntilItsReset)
{
    SavePushoverKeys();
    SaveSettings(false, false, true);
    QueueMany(kPushover, TMessageKind::Phone, 3, "phone");
    // Three seconds leave room for two cycles before the limit ends.
    const std::time_t reset = std::time(nullptr) + 3;
    Stub.SetAnswers(AcceptedAnswer(),
                    {TStubAnswer::Json(R"({"status":0,"errors":["application over its limit"]})", 429)
                         .WithHeader("X-Limit-App-Reset", std::to_string(reset))});

    RunCycles(1);
    EXPECT_EQ(Stub.Count(), 1) << "no further Pushover request after the 429\n" << AllLogs();
    RunCycles(1);
    EXPECT_EQ(Stub.Count(), 1) << "nor in the next cycle before the reset";

    // The time is in whole seconds, so the loop waits until the clock has passed the reset second
    // and not merely reached it.
    while (std::time(nullptr) <= reset)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RunCycles(1);
    EXPECT_TRUE(Unmarked().empty()) << AllLogs();
    for (const auto& [id, n] : ArrivalCounts())
        EXPECT_EQ(n, 1) << "entry " << id;
    // The loop above proves nothing about an entry that never arrived; this count does.
    EXPECT_EQ(ArrivalCounts().size(), 3u);
}

TEST_F(DeliveryGuarantees, TwoServicesOnOneQueueNeverSendTheSameEntry)
{
    SaveGateway();
    SaveSettings(false, true, false);
    QueueMany(kSMS, TMessageKind::Phone, 20, "+1555");
    // The first service's first request waits at the gateway while the second one runs.
    Stub.SetAnswers(AcceptedAnswer(), {AcceptedAnswer().Held()});

    auto first = Start({"--run-once"});
    // The second service may start only when the first is in the middle of its cycle. The held
    // request keeps it there, and with it the lock on the queue.
    WaitForStubRequests(1);
    ASSERT_EQ(Stub.Count(), 1) << AllLogs();

    // Another installation (its own data folder and ledger) on the same queue.
    const std::string firstConf = Conf;
    // Start and RunOnce work with Conf, so from here on they run the second installation.
    Conf = Dir / "second.conf";
    testsupport::WriteSettingsFile(Conf, testsupport::ReadFile(firstConf) + "data_root = " + (Dir / "second-data") + "\n");
    auto second = Start({"--run-once"});
    // Finding the queue taken is a normal end of a cycle, not an error.
    EXPECT_EQ(second->Wait(), 0) << second->Stderr();
    const auto secondLog = testsupport::ActivityEntries(Dir / "second-data/Brellwick Software/Orvalet6/Logs/Orvalet" +
                                                        FormatLogDate() + ".log");
    EXPECT_TRUE(ContainsLine(secondLog, "Another Orvalet service is processing the message queue."));
    EXPECT_EQ(Stub.Count(), 1) << "the second service sent nothing";

    Stub.Release();
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_TRUE(Unmarked().empty()) << AllLogs();
    // This installation's ledger knows nothing of the first one's deliveries. What keeps it from
    // sending the entries again is that the first service has marked them in the queue.
    ASSERT_EQ(RunOnce(), 0);  // the second installation again, the queue now free
    const auto arrivals = ArrivalCounts();
    for (int id : Entries)
        EXPECT_EQ(arrivals.count(id) ? arrivals.at(id) : 0, 1) << "entry " << id;
}

}  // namespace
