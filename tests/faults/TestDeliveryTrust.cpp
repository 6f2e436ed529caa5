// Delivery over the life of an installation: a database restored from a
// backup (its identities start again), a session cut off in the middle of a
// batch, two installations on one database, a deleted ledger, a peer's far
// rate-limit reset, one number written three ways and a mail server that
// never answers. Every recipient is served exactly once or held with one
// E900 line.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <thread>

#include "common/BwActivityLogs.h"
#include "common/DeliveryLedger.h"
#include "tests/support/InstallationFixture.h"

namespace {

// The ledger is a file in the data folder and the queue is in the database server, so each can be
// lost, restored or cut off without the other. The helpers here cause those breaks; the tests then
// compare what the peers received with what the queue still has unmarked.
class DeliveryTrust : public InstallationTest {
protected:
    void SetUp() override
    {
        InstallationTest::SetUp();
        WriteConf(kQuickRetry);
    }

    // With the first and the longest delay both one second, the back-off cannot grow, and the 1100
    // ms sleeps below outlast it. Tests that write their own configuration put this text in front
    // of their settings.
    static constexpr const char* kQuickRetry = "retry_initial_delay = 1\nretry_max_delay = 1\n";

    // The queue restored from an empty backup: every table emptied and its
    // identities started again, the service's settings saved anew.
    void RestoreEmptyDatabase(bool email, bool sms)
    {
        // The reset comes first because it empties the settings along with the queue. The ledger
        // is left alone, so it still knows deliveries under IDs that will be given out again.
        Server().ResetData();
        SaveSettings(email, sms, false);
        if (email)
            SaveEmailAccount();
        if (sms)
            SaveGateway();
    }

    std::string LedgerPath() const { return TDeliveryLedger::PathIn(DataFolder()); }

    // Runs SQL on the ledger file as another program would.
    void LedgerSql(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(LedgerPath().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Ends the service's database sessions and waits until their server
    // processes have exited: a backend leaves pg_stat_activity before it
    // exits, and only its exit closes the connection at the service's end.
    void CutOffServiceSessions()
    {
        // Both queries share this condition, so the processes waited for are picked the same way
        // as the ones ended.
        const std::string sessions = "FROM pg_stat_activity WHERE application_name LIKE 'Orvalet6 on %'";
        // The pids are read before the sessions are ended, as afterwards their rows are gone.
        std::vector<int> pids;
        for (TDataSet rows = Server().Sql("SELECT pid " + sessions); !rows.Eof(); rows.Next())
            pids.push_back(rows.AsInteger("pid"));
        // With no session to cut, the test would go on to pass without having tested a lost one.
        ASSERT_FALSE(pids.empty());
        Server().Sql("SELECT pg_terminate_backend(pid) " + sessions);
        for (int pid : pids)
            ASSERT_TRUE(testsupport::WaitForExit(pid, std::chrono::seconds(10))) << "backend " << pid;
    }

    std::vector<std::string> RecipientsOfMail(std::size_t i) const
    {
        const auto mails = Mails();
        // An index past the last mail gives an empty list, so the caller's comparison fails
        // instead of reading beyond the end.
        return i < mails.size() ? mails[i]["rcpt_tos"].get<std::vector<std::string>>() : std::vector<std::string>{};
    }
};

TEST_F(DeliveryTrust, ARestoredDatabaseLosesNoNewMessage)
{
    StartSmtp();
    SaveSettings(true, false, false);
    const int first = Queue(kEmail, TMessageKind::Text, "ann@example.test");
    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    ASSERT_EQ(Mails().size(), 1u) << AllLogs();

    RestoreEmptyDatabase(true, false);
    // Both the ID and the address now equal those of a message the ledger has as delivered.
    // Without this repeat the test would prove nothing, hence the assertion.
    ASSERT_EQ(Queue(kEmail, TMessageKind::Text, "ann@example.test"), first) << "the identities started again";
    ASSERT_EQ(RunOnce(), 0);
    ASSERT_EQ(Mails().size(), 2u) << "the new message to the same address is delivered\n" << AllLogs();
    EXPECT_TRUE(Unmarked().empty());

    // Its mark did not reach the database before the next restore.
    LedgerSql("UPDATE entries SET mark_reached = 0");
    RestoreEmptyDatabase(true, false);
    // Same ID, other address: if the ledger's pending mark were applied by ID alone, this message
    // would be marked without being sent.
    ASSERT_EQ(Queue(kEmail, TMessageKind::Text, "bob@example.test"), first);
    ASSERT_EQ(RunOnce(), 0);
    ASSERT_EQ(Mails().size(), 3u) << "the new message to another address is delivered, not marked unsent\n"
                                  << AllLogs();
    EXPECT_EQ(RecipientsOfMail(2), std::vector<std::string>{"bob@example.test"});
    EXPECT_TRUE(Unmarked().empty());
    EXPECT_TRUE(ContainsLineStartingWith(ActivityLog(), "AutoForwardID: " + std::to_string(first) +
                                                            " - another message now has this ID"))
        << AllLogs();
}

TEST_F(DeliveryTrust, ASessionCutOffMidBatchSendsNothingMore)
{
    SaveGateway();
    SaveSettings(false, true, false);
    QueueMany(kSMS, TMessageKind::Phone, 10, "+1555");
    // The first number keeps failing (its entry never completes); the fifth
    // request waits at the gateway while the session is cut off.
    Stub.SetAnswers(AcceptedAnswer(), {TStubAnswer::Text("internal trouble", 500), AcceptedAnswer(), AcceptedAnswer(),
                                       AcceptedAnswer(), AcceptedAnswer().Held()});
    // Started as a process of its own, because the test has to act while the cycle is still
    // running.
    auto service = Start({"--run-once"});
    WaitForStubRequests(5);
    ASSERT_EQ(Stub.Count(), 5) << AllLogs();
    CutOffServiceSessions();
    // The answer is let go only after the sessions have ended, so the service meets the lost
    // session when it continues with the batch.
    Stub.Release();
    EXPECT_EQ(service->Wait(), 0) << service->Stderr();
    EXPECT_EQ(Stub.Count(), 5) << "no request after the session was lost but the one in flight\n" << AllLogs();
    std::size_t lost = 0;
    // rfind with position 0 tests for a prefix; each match adds one.
    for (const auto& line : ErrorLog())
        lost += line.rfind("ERROR (E121): The session with the Quorvel 5 Server was lost", 0) == 0;
    EXPECT_EQ(lost, 1u) << AllLogs();

    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The first run had four numbers accepted, the second to the fifth. This one has to send the
    // first and the sixth to the tenth, six more, and only mark the other four.
    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_TRUE(Unmarked().empty()) << AllLogs();
    for (const auto& [key, n] : RecipientArrivals())
        EXPECT_EQ(n, 1) << "entry " << key.first << " to " << key.second;
    EXPECT_EQ(RecipientArrivals().size(), 10u);
}

TEST_F(DeliveryTrust, ASecondInstallationStandsByAndTakesOverWhenTheFirstStops)
{
    SaveGateway();
    SaveSettings(false, true, false);
    const std::string firstConf = Conf;
    const std::string secondConf = Dir / "second.conf";
    // The second file repeats the first one's settings, so both use the same database, and then
    // names its own data and runtime folders.
    testsupport::WriteSettingsFile(secondConf, testsupport::ReadFile(firstConf) + "data_root = " +
                                                   (Dir / "second-data") + "\nruntime_dir = " + (Dir / "second-run") +
                                                   "\n");
    // The first service is started before the second so that it is the one to take the queue.
    // Start reads Conf, which is why Conf is switched between the two.
    auto first = Start({});
    Conf = secondConf;
    auto second = Start({});
    // One cycle of the service of the installation `conf`, asked for at once
    // (again while the service is busy with a short pass of its queue watch).
    auto cycle = [&](const std::string& conf) {
        Conf = conf;
        for (int i = 0; i < 200; ++i) {
            auto sendNow = Start({"--send-now"});
            // Exit code 0 alone does not show that a cycle ran, so the answer's text is checked as
            // well. The 200 tries pause for 10 seconds in total.
            if (sendNow->Wait() == 0 && sendNow->Stdout().find("Answer: SENT") != std::string::npos)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no cycle ran for " << conf;
    };
    for (int round = 0; round < 3; ++round) {
        QueueMany(kSMS, TMessageKind::Phone, 2, "+1555");
        cycle(firstConf);
        cycle(secondConf);
    }
    const auto secondLog = testsupport::ActivityEntries(Dir / "second-data/Brellwick Software/Orvalet6/Logs/Orvalet" +
                                                        FormatLogDate() + ".log");
    // The second service was asked for a cycle in three rounds, yet the line may stand in its log
    // once.
    EXPECT_EQ(std::count(secondLog.begin(), secondLog.end(), "Another Orvalet service is processing the message queue."),
              1)
        << "said once";
    first->Signal(SIGTERM);
    // The first service must be gone before more is queued, so that the next two messages can be
    // sent only by the second.
    EXPECT_EQ(first->Wait(), 0);
    QueueMany(kSMS, TMessageKind::Phone, 2, "+1555");
    cycle(secondConf);
    const auto takenOver = testsupport::ActivityEntries(Dir / "second-data/Brellwick Software/Orvalet6/Logs/Orvalet" +
                                                        FormatLogDate() + ".log");
    EXPECT_TRUE(ContainsLineStartingWith(takenOver, "The other Orvalet service no longer processes the message queue"))
        << AllLogs();
    second->Signal(SIGTERM);
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_TRUE(Unmarked().empty()) << AllLogs();
    const auto arrivals = RecipientArrivals();
    // Three rounds of two messages and the two after the takeover make eight.
    EXPECT_EQ(arrivals.size(), 8u);
    for (const auto& [key, n] : arrivals)
        EXPECT_EQ(n, 1) << "entry " << key.first << " to " << key.second;
    Conf = firstConf;
}

TEST_F(DeliveryTrust, ADeletedLedgerIsToldNotMadeAgain)
{
    SaveGateway();
    SaveSettings(false, true, false);
    Queue(kSMS, TMessageKind::Phone, "+15550001");
    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    // SQLite can keep recent changes in the two side files. Removing one that does not exist is no
    // error.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(LedgerPath() + suffix);
    Queue(kSMS, TMessageKind::Phone, "+15550002");
    ASSERT_EQ(RunOnce(), 0);
    EXPECT_EQ(Stub.Count(), 1) << "nothing is sent without the ledger";
    EXPECT_FALSE(std::filesystem::exists(LedgerPath()));
    EXPECT_TRUE(ContainsLineStartingWith(ErrorLog(), "ERROR (E901): The delivery ledger " + LedgerPath() + " is missing"))
        << AllLogs();
    bool named = false;
    for (const auto& line : ErrorLog())
        named = named || line.find("Orvalet6 --new-ledger") != std::string::npos;
    EXPECT_TRUE(named);

    auto newLedger = Start({"--new-ledger"});
    EXPECT_EQ(newLedger->Wait(), 0) << newLedger->Stderr();
    EXPECT_NE(newLedger->Stdout().find("may get them again"), std::string::npos) << newLedger->Stdout();
    ASSERT_EQ(RunOnce(), 0);
    // One request from the first run and one for the second number: the first number is not asked
    // again, although the new ledger knows nothing of it.
    EXPECT_EQ(Stub.Count(), 2);
    EXPECT_TRUE(Unmarked().empty()) << AllLogs();
}

TEST_F(DeliveryTrust, OneNumberWrittenThreeWaysGetsOneRequest)
{
    SaveGateway();
    SaveSettings(false, true, false);
    // The three lines differ only in a space after or before the number.
    const int id = Queue(kSMS, TMessageKind::Text, "+15550001\r\n+15550001 \r\n +15550001\r\n");
    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_EQ(RecipientRequests(), (std::map<std::pair<int, std::string>, int>{{{id, "+15550001"}, 1}}));
    EXPECT_TRUE(Unmarked().empty());
}

TEST_F(DeliveryTrust, AFarRateLimitResetIsToldAndItsRecipientHeldAfterTheGiveUpTime)
{
    WriteConf(std::string(kQuickRetry) + "retry_give_up_hours = 0\n");
    SavePushoverKeys();
    SaveSettings(false, false, true);
    const int first = Queue(kPushover, TMessageKind::Phone, "phone");
    const int second = Queue(kPushover, TMessageKind::Phone, "tablet");
    const std::time_t reset = std::time(nullptr) + 30 * 24 * 3600;
    // Only the first request is refused; a later one would be accepted, so a request made during
    // the pause would show in the count.
    Stub.SetAnswers(AcceptedAnswer(), {TStubAnswer::Json(R"({"status":0,"errors":["application over its limit"]})", 429)
                                           .WithHeader("X-Limit-App-Reset", std::to_string(reset))});
    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_EQ(Stub.Count(), 1);
    EXPECT_TRUE(ContainsLineStartingWith(ActivityLog(), "Pushover asks for no requests until ")) << AllLogs();
    const auto held = HeldLines(ErrorLog());
    ASSERT_EQ(held.size(), 1u) << AllLogs();
    EXPECT_EQ(held[0].rfind("ERROR (E900): AutoForwardID: " + std::to_string(first) + " - Pushover to phone held: ", 0),
              0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(RunOnce(), 0);
    EXPECT_EQ(Stub.Count(), 1) << "Pushover stays paused";
    EXPECT_EQ(HeldLines(ErrorLog()).size(), 1u) << "held once";
    // Neither entry is marked, for different reasons: the first is held, the second was never
    // requested and just waits.
    EXPECT_EQ(Unmarked(), (std::set<int>{first, second}));
}

TEST_F(DeliveryTrust, AMailServerThatNeverAnswersHoldsUpNothingElse)
{
    WriteConf(std::string(kQuickRetry) + "smtp_timeout = 2\n");
    TSmtpServerOptions silent;
    silent.Stall = true;
    StartSmtp(silent);
    SaveGateway();
    SaveSettings(true, true, false);
    QueueMany(kEmail, TMessageKind::Phone, 20, "to");
    const int sms = Queue(kSMS, TMessageKind::Phone, "+15550001");
    ASSERT_EQ(RunOnce(), 0) << AllLogs();
    EXPECT_EQ(RecipientArrivals(), (std::map<std::pair<int, std::string>, int>{{{sms, "+15550001"}, 1}}))
        << AllLogs();
    // The SMS was queued last, so leaving off the last entry gives the 20 emails.
    std::set<int> emails(Entries.begin(), Entries.end() - 1);
    EXPECT_EQ(Unmarked(), emails) << "the emails wait for the next cycle";
    std::size_t down = 0;
    for (const auto& line : ErrorLog())
        down += line.rfind("Email: the peer could not be reached or did not answer", 0) == 0;
    // If each email waited for its own time-out, 20 of them would take 40 seconds and leave more
    // than one line.
    EXPECT_EQ(down, 1u) << "one time-out, one line\n" << AllLogs();
    EXPECT_TRUE(HeldLines(ErrorLog()).empty());
}

TEST_F(DeliveryTrust, AnEntryDeliveredBeforeASlowRequestIsMarkedMeanwhile)
{
    SaveGateway();
    SaveSettings(false, true, false);
    const int quick = Queue(kSMS, TMessageKind::Phone, "+15550001");
    const int slow = Queue(kSMS, TMessageKind::Phone, "+15550002");
    Stub.SetAnswers(AcceptedAnswer(), {AcceptedAnswer(), AcceptedAnswer().Held()});
    // RunOnce would not do here: the cycle cannot end before the held answer is released further
    // down.
    auto service = Start({"--run-once"});
    WaitForStubRequests(2);
    ASSERT_EQ(Stub.Count(), 2) << AllLogs();
    bool marked = false;
    // Looks for up to about three seconds, with the second request still open at the gateway.
    for (int i = 0; i < 30 && !marked; ++i) {
        marked = Unmarked().count(quick) == 0;
        if (!marked)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(marked) << "the delivered entry's mark does not wait for the slow request";
    // The slow entry must still be unmarked, which shows that the quick one was marked on its own
    // and not together with it.
    EXPECT_TRUE(Unmarked().count(slow));
    Stub.Release();
    EXPECT_EQ(service->Wait(), 0);
    EXPECT_TRUE(Unmarked().empty()) << AllLogs();
}

}  // namespace
