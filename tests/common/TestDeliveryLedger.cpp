// The delivery ledger on a real file: what is due, what went out, back-off,
// held recipients and their release, owed marks, pauses and pruning.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/DeliveryLedger.h"
#include "common/LocalSettings.h"
#include "common/Text.h"

namespace fs = std::filesystem;

namespace {


constexpr std::time_t kT0 = 1'800'000'000;
const TLedgerKey kEntry{TDeliveryChannel::Email, 42};

TAttempt Delivered(const std::string& r) { return {r, TDeliveryOutcome::Delivered, "250 OK", {}}; }
TAttempt Temporary(const std::string& r, const std::string& answer = "451 try later")
{
    return {r, TDeliveryOutcome::TemporaryFailure, answer, {}};
}
TAttempt Permanent(const std::string& r, const std::string& answer = "550 no such user")
{
    return {r, TDeliveryOutcome::PermanentFailure, answer, {}};
}

class DeliveryLedger : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocalSettings().Reset();
        Folder = fs::temp_directory_path() /
                 ("ledger-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        Path = TDeliveryLedger::PathIn(Folder.string());
        Ledger = std::make_unique<TDeliveryLedger>(Path);
        Ledger->Policy = TRetryPolicy{60, 3600, 48};
    }
    void TearDown() override
    {
        Ledger.reset();
        fs::remove_all(Folder);
        LocalSettings().Reset();
    }

    fs::path Folder;
    std::string Path;
    std::unique_ptr<TDeliveryLedger> Ledger;
};

TEST_F(DeliveryLedger, LivesInTheDataFolder)
{
    EXPECT_EQ(TDeliveryLedger::PathIn("/var/lib/Brellwick Software/Orvalet6"),
              "/var/lib/Brellwick Software/Orvalet6/Deliveries.db");
    EXPECT_EQ(TDeliveryLedger::PathIn("/data/"), "/data/Deliveries.db");
}

TEST_F(DeliveryLedger, ADeliveredRecipientIsNeverDueAgainAndTheCompleteEntryOwesItsMark)
{
    TEntryPlan plan = Ledger->Plan(kEntry, {"a@x.test", "", "  ", "b@x.test", "a@x.test"}, kT0);
    EXPECT_EQ(plan.Due, (TStringList{"a@x.test", "b@x.test"})) << "blank and repeated lines are no recipients";
    EXPECT_FALSE(plan.Complete);

    TRecordResult r = Ledger->Record(kEntry, {Delivered("a@x.test"), Temporary("b@x.test")}, kT0);
    EXPECT_FALSE(r.EntryComplete);
    EXPECT_TRUE(r.NewlyHeld.empty());
    plan = Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0 + 60);
    EXPECT_EQ(plan.Due, TStringList{"b@x.test"}) << "only the one not yet delivered";
    EXPECT_TRUE(Ledger->MarksOwed().empty());

    r = Ledger->Record(kEntry, Delivered("b@x.test"), kT0 + 60);
    EXPECT_TRUE(r.EntryComplete);
    // A late failure report for a delivered recipient changes nothing.
    Ledger->Record(kEntry, Temporary("a@x.test"), kT0 + 61);
    plan = Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0 + 10000);
    EXPECT_TRUE(plan.Due.empty());
    EXPECT_TRUE(plan.Complete);
    EXPECT_EQ(Ledger->MarksOwed(), std::vector<TLedgerKey>{kEntry});
    Ledger->MarkReached(kEntry);
    EXPECT_TRUE(Ledger->MarksOwed().empty());
}

TEST_F(DeliveryLedger, AnEntryWithoutRecipientsIsComplete)
{
    EXPECT_TRUE(Ledger->Plan({TDeliveryChannel::SMS, 7}, {"", "\t"}, kT0).Complete);
    EXPECT_EQ(Ledger->MarksOwed(), (std::vector<TLedgerKey>{{TDeliveryChannel::SMS, 7}}));
}

TEST_F(DeliveryLedger, TemporaryFailuresBackOffDoublingUpToTheMaximum)
{
    Ledger->Policy = TRetryPolicy{60, 300, 48};
    Ledger->Plan(kEntry, {"a@x.test"}, kT0);
    std::time_t now = kT0;
    // Expected wait after the 1st, 2nd, ... failure.
    for (std::time_t wait : {60, 120, 240, 300, 300}) {
        Ledger->Record(kEntry, Temporary("a@x.test"), now);
        EXPECT_TRUE(Ledger->Plan(kEntry, {"a@x.test"}, now + wait - 1).Due.empty()) << "not due before " << wait;
        EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test"}, now + wait).Due, TStringList{"a@x.test"}) << "due after " << wait;
        EXPECT_EQ(Ledger->EntryStates().at(kEntry).NextAttempt, now + wait);
        now += wait;
    }
    const TLedgerEntryState s = Ledger->EntryStates().at(kEntry);
    EXPECT_EQ(s.Attempts, 5);
    EXPECT_EQ(s.Retrying, 1);
    EXPECT_EQ(s.LastAnswer, "451 try later");
}

TEST_F(DeliveryLedger, APeersRetryTimeTakesThePlaceOfTheBackOff)
{
    Ledger->Plan({TDeliveryChannel::Pushover, 1}, {"phone"}, kT0);
    Ledger->Record({TDeliveryChannel::Pushover, 1}, {"phone", TDeliveryOutcome::TemporaryFailure, "429", kT0 + 900}, kT0);
    EXPECT_TRUE(Ledger->Plan({TDeliveryChannel::Pushover, 1}, {"phone"}, kT0 + 899).Due.empty());
    EXPECT_EQ(Ledger->Plan({TDeliveryChannel::Pushover, 1}, {"phone"}, kT0 + 900).Due, TStringList{"phone"});

    EXPECT_FALSE(Ledger->ChannelPausedUntil(TDeliveryChannel::Pushover, kT0));
    Ledger->PauseChannel(TDeliveryChannel::Pushover, kT0 + 900);
    EXPECT_EQ(Ledger->ChannelPausedUntil(TDeliveryChannel::Pushover, kT0 + 10), kT0 + 900);
    EXPECT_FALSE(Ledger->ChannelPausedUntil(TDeliveryChannel::Pushover, kT0 + 900));
    EXPECT_FALSE(Ledger->ChannelPausedUntil(TDeliveryChannel::SMS, kT0 + 10));
}

TEST_F(DeliveryLedger, APermanentFailureHoldsTheRecipientOnceUntilReleased)
{
    Ledger->Plan(kEntry, {"a@x.test", "bad@x.test"}, kT0);
    TRecordResult r = Ledger->Record(kEntry, {Delivered("a@x.test"), Permanent("bad@x.test")}, kT0);
    ASSERT_EQ(r.NewlyHeld.size(), 1u);
    EXPECT_EQ(r.NewlyHeld[0].Recipient, "bad@x.test");
    EXPECT_EQ(r.NewlyHeld[0].Reason, "550 no such user");
    EXPECT_FALSE(r.EntryComplete) << "a held entry stays queued";
    EXPECT_TRUE(Ledger->Record(kEntry, Permanent("bad@x.test"), kT0 + 1).NewlyHeld.empty()) << "reported once";

    TEntryPlan plan = Ledger->Plan(kEntry, {"a@x.test", "bad@x.test"}, kT0 + 100000);
    EXPECT_TRUE(plan.Due.empty());
    EXPECT_EQ(plan.Held, 1);
    EXPECT_FALSE(plan.Complete);
    TLedgerEntryState s = Ledger->EntryStates().at(kEntry);
    EXPECT_EQ(s.Recipients, 2);
    EXPECT_EQ(s.Delivered, 1);
    EXPECT_EQ(s.Held, 1);
    EXPECT_EQ(s.HeldReason, "bad@x.test: 550 no such user");

    EXPECT_EQ(Ledger->ReleaseHeld({{TDeliveryChannel::SMS, 42}}), 0) << "another entry";
    EXPECT_EQ(Ledger->ReleaseHeld({kEntry}), 1);
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test", "bad@x.test"}, kT0 + 100000).Due, TStringList{"bad@x.test"});
    s = Ledger->EntryStates().at(kEntry);
    EXPECT_EQ(s.Held, 0);
    EXPECT_EQ(s.Retrying, 0) << "the back-off is cleared too";
    EXPECT_FALSE(s.NextAttempt);
    EXPECT_EQ(Ledger->Record(kEntry, Permanent("bad@x.test"), kT0 + 100001).NewlyHeld.size(), 1u)
        << "held again after a release: reported again";
}

TEST_F(DeliveryLedger, ARecipientStillFailingAfterTheGiveUpTimeIsHeld)
{
    Ledger->Policy = TRetryPolicy{60, 3600, 2};
    Ledger->Plan(kEntry, {"a@x.test"}, kT0);
    EXPECT_TRUE(Ledger->Record(kEntry, Temporary("a@x.test"), kT0).NewlyHeld.empty());
    EXPECT_TRUE(Ledger->Record(kEntry, Temporary("a@x.test"), kT0 + 2 * 3600 - 1).NewlyHeld.empty());
    TRecordResult r = Ledger->Record(kEntry, Temporary("a@x.test", "connection refused"), kT0 + 2 * 3600);
    ASSERT_EQ(r.NewlyHeld.size(), 1u);
    EXPECT_NE(r.NewlyHeld[0].Reason.find("connection refused"), std::string::npos) << r.NewlyHeld[0].Reason;
    EXPECT_NE(r.NewlyHeld[0].Reason.find("2 hours"), std::string::npos) << r.NewlyHeld[0].Reason;
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test"}, kT0 + 99999).Held, 1);
}

TEST_F(DeliveryLedger, ReleasingEverythingReleasesEveryHeldRecipient)
{
    for (int64_t id : {1, 2, 3}) {
        Ledger->Plan({TDeliveryChannel::SMS, id}, {"+1", "+2"}, kT0);
        Ledger->Record({TDeliveryChannel::SMS, id}, {Permanent("+1", "ERR: 114"), Permanent("+2", "ERR: 114")}, kT0);
    }
    EXPECT_EQ(Ledger->ReleaseHeld({}), 6);
    for (int64_t id : {1, 2, 3})
        EXPECT_EQ(Ledger->Plan({TDeliveryChannel::SMS, id}, {"+1", "+2"}, kT0 + 1).Due.size(), 2u);
}

TEST_F(DeliveryLedger, AnotherMessageUnderAKnownIDStartsAfresh)
{
    Ledger->Plan(kEntry, {"a@x.test"}, kT0, "message 1");
    Ledger->Record(kEntry, Delivered("a@x.test"), kT0);
    EXPECT_TRUE(Ledger->Plan(kEntry, {"a@x.test"}, kT0, "message 1").Complete);
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test"}, kT0, "message 2").Due, TStringList{"a@x.test"})
        << "the queue's IDs started again (a restored database): the new message is not taken as sent";
}

TEST_F(DeliveryLedger, EntriesThatLeftTheQueueGoAfterAWeek)
{
    const TLedgerKey gone{TDeliveryChannel::Email, 1}, queued{TDeliveryChannel::Email, 2};
    for (const auto& key : {gone, queued}) {
        Ledger->Plan(key, {"a@x.test"}, kT0);
        Ledger->Record(key, Permanent("a@x.test"), kT0);
    }
    const std::time_t day = 24 * 3600;
    for (int d = 1; d <= 8; ++d)
        Ledger->Plan(queued, {"a@x.test"}, kT0 + d * day);  // still in the queue, read every day
    EXPECT_EQ(Ledger->Prune(kT0 + 7 * day - 1), 0);
    EXPECT_EQ(Ledger->Prune(kT0 + 7 * day + 1), 1);
    const auto states = Ledger->EntryStates();
    EXPECT_FALSE(states.count(gone));
    EXPECT_EQ(states.at(queued).Held, 1);
}

TEST_F(DeliveryLedger, WhatWasRecordedSurvivesAndIsSharedWithAnotherConnection)
{
    Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0);
    Ledger->Record(kEntry, {Delivered("a@x.test"), Permanent("b@x.test")}, kT0);
    {
        TDeliveryLedger manager(Path);  // the Manager's connection, the service's still open
        EXPECT_EQ(manager.EntryStates().at(kEntry).Held, 1);
        EXPECT_EQ(manager.ReleaseHeld({}), 1);
    }
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0 + 1).Due, TStringList{"b@x.test"});
    Ledger.reset();
    TDeliveryLedger reopened(Path);
    EXPECT_EQ(reopened.EntryStates().at(kEntry).Delivered, 1);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_F(DeliveryLedger, TheFileIsCreatedWithTheProcessUmask)
{
    const std::string path = (Folder / "umask.db").string();
    const mode_t old = ::umask(0007);
    { TDeliveryLedger ledger(path); }
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << "the group (the administrators) may write releases";
}

TEST_F(DeliveryLedger, AFolderThatCannotHoldTheFileIsAClearError)
{
    try {
        TDeliveryLedger ledger((Folder / "missing" / "Deliveries.db").string());
        ADD_FAILURE() << "opened";
    } catch (const EDeliveryLedgerError& e) {
        EXPECT_NE(std::string(e.what()).find("Deliveries.db"), std::string::npos) << e.what();
    }
}

// The ledger lives in the shared data folder: a link (or a hard link) put in
// its place or in place of its write-ahead log is refused with the reason,
// and what it points to is left alone.
TEST_F(DeliveryLedger, ALinkInPlaceOfTheLedgerOrItsLogIsNotFollowed)
{
    const fs::path victim = Folder / "victim";
    std::ofstream(victim) << "untouched\n";
    struct TCase {
        const char* Name;
        std::string Planted;  // next to "planted.db"
        bool Hard;
        const char* Reason;
    };
    const TCase cases[] = {
        {"link to a file", "planted.db", false, "it is a symbolic link, which is not followed"},
        {"link to nothing", "planted.db", false, "it is a symbolic link, which is not followed"},
        {"hard link", "planted.db", true, "it has another name (a hard link"},
        {"link as the log", "planted.db-wal", false, "it is a symbolic link, which is not followed"},
        {"link as the shared memory", "planted.db-shm", false, "it is a symbolic link, which is not followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder / "planted");
        fs::create_directories(Folder / "planted");
        const fs::path at = Folder / "planted" / c.Planted;
        if (c.Hard)
            fs::create_hard_link(victim, at);
        else
            fs::create_symlink(std::string(c.Name) == "link to nothing" ? Folder / "made" : victim, at);
        try {
            TDeliveryLedger ledger((Folder / "planted/planted.db").string());
            ADD_FAILURE() << "opened";
        } catch (const EDeliveryLedgerError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(fs::file_size(victim), 10u);
        EXPECT_FALSE(fs::exists(Folder / "made"));
    }
}

// A peer's answer is kept (and shown by the Manager) as one line: control
// characters escaped, at most about a thousand bytes.
TEST_F(DeliveryLedger, PeersAnswersAreKeptEscapedAndShortened)
{
    const std::string forged = "550 no\r\n\x1b[2J2026-01-01  Orvalet Service Stopped";
    Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0);
    TRecordResult r = Ledger->Record(kEntry, {Permanent("a@x.test", forged), Temporary("b@x.test", std::string(5000, 'x'))},
                                     kT0);
    ASSERT_EQ(r.NewlyHeld.size(), 1u);
    EXPECT_EQ(r.NewlyHeld[0].Reason, "550 no\\x0D\\x0A\\x1B[2J2026-01-01  Orvalet Service Stopped");
    const TLedgerEntryState state = Ledger->EntryStates().at(kEntry);
    EXPECT_EQ(state.HeldReason, "a@x.test: " + r.NewlyHeld[0].Reason);
    EXPECT_EQ(state.LastAnswer.find_first_of("\r\n\x1b"), std::string::npos);
    EXPECT_LT(state.LastAnswer.size(), 1100u);
}

TEST(RetryPolicy, ComesFromTheLocalSettings)
{
    TLocalSettings& s = LocalSettings();
    s.Reset();
    TRetryPolicy p = TRetryPolicy::FromLocalSettings();
    EXPECT_EQ(p.InitialDelay, 60);
    EXPECT_EQ(p.MaxDelay, 3600);
    EXPECT_EQ(p.GiveUpHours, 48);
    s.LoadFromText("retry_initial_delay = 1\nretry_max_delay = 4\nretry_give_up_hours = 1\n", "test.conf");
    p = TRetryPolicy::FromLocalSettings();
    EXPECT_EQ(p.Delay(1), 1);
    EXPECT_EQ(p.Delay(3), 4);
    EXPECT_EQ(p.Delay(40), 4);
    EXPECT_EQ(p.GiveUpHours, 1);
    s.Reset();
}

}  // namespace
