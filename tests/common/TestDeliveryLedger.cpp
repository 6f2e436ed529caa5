// The delivery ledger on a real file: what is due, what went out, back-off,
// held recipients and their release, owed marks, pauses and pruning.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/DeliveryHistory.h"
#include "common/DeliveryLedger.h"
#include "common/LocalSettings.h"
#include "common/Text.h"

namespace fs = std::filesystem;

namespace {


// The ledger is handed the time by its callers, so tests move the clock by adding seconds to this
// and need no sleeping. The hand-written SQL below uses the same number, 1800000000.
constexpr std::time_t kT0 = 1'800'000'000;
// In the hand-written SQL this key is the pair (0, 42): Email is stored as channel 0, SMS as 1.
const TLedgerKey kEntry{TDeliveryChannel::Email, 42};

// The empty last member means that the peer named no retry time, so a temporary failure falls back
// on the policy's back-off.
TAttempt Delivered(const std::string& r) { return {r, TDeliveryOutcome::Delivered, "250 OK", {}}; }
TAttempt Temporary(const std::string& r, const std::string& answer = "451 try later")
{
    return {r, TDeliveryOutcome::TemporaryFailure, answer, {}};
}
TAttempt Permanent(const std::string& r, const std::string& answer = "550 no such user")
{
    return {r, TDeliveryOutcome::PermanentFailure, answer, {}};
}

// Gives each test a ledger of its own in a fresh folder, with a known retry policy. The ledger is
// held by pointer so that a test can close it, change the files underneath and open it again.
class DeliveryLedger : public ::testing::Test {
protected:
    void SetUp() override
    {
        LocalSettings().Reset();
        Folder = fs::temp_directory_path() /
                 ("ledger-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left a folder of the same name; an old ledger in it would
        // change what the test sees.
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        Path = TDeliveryLedger::PathIn(Folder.string());
        Ledger = std::make_unique<TDeliveryLedger>(Path);
        // First wait 60 seconds, longest wait 3600 seconds, give up after 48 hours. Set here so
        // that the expected times don't hang on the defaults; a test that needs other values
        // assigns Policy again after opening.
        Ledger->Policy = TRetryPolicy{60, 3600, 48};
    }
    void TearDown() override
    {
        // The connection is closed before its files are removed, so SQLite doesn't work on a
        // database whose folder has gone.
        Ledger.reset();
        fs::remove_all(Folder);
        LocalSettings().Reset();
    }

    // Replaces the ledger file with one made by `sql` alone (an older layout).
    void WriteRawFile(const std::string& sql)
    {
        // Closes the ledger first, since its files are about to go, and leaves the pointer null:
        // the test has to open the ledger again itself. The -wal and -shm files go too, because a
        // log left behind could be taken for the new database's own.
        Ledger.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(Path + suffix);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    fs::path Folder;
    std::string Path;
    std::unique_ptr<TDeliveryLedger> Ledger;
};

// The recipients and attempts tables as the layouts before WITHOUT ROWID made them.
const char* const kRecipientsAndAttemptsBeforeLayoutThree = R"SQL(
        CREATE TABLE recipients (channel INTEGER NOT NULL, auto_forward_id INTEGER NOT NULL,
            recipient TEXT NOT NULL, position INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0,
            attempts INTEGER NOT NULL DEFAULT 0, failures INTEGER NOT NULL DEFAULT 0, first_failure INTEGER,
            next_attempt INTEGER, last_attempt INTEGER, last_answer TEXT NOT NULL DEFAULT '',
            held_reason TEXT NOT NULL DEFAULT '', PRIMARY KEY (channel, auto_forward_id, recipient));
        CREATE TABLE attempts (channel INTEGER NOT NULL, auto_forward_id INTEGER NOT NULL,
            recipient TEXT NOT NULL, time INTEGER NOT NULL, outcome TEXT NOT NULL, answer TEXT NOT NULL);
)SQL";

TEST_F(DeliveryLedger, LivesInTheDataFolder)
{
    EXPECT_EQ(TDeliveryLedger::PathIn("/var/lib/Brellwick Software/Orvalet6"),
              "/var/lib/Brellwick Software/Orvalet6/Deliveries.db");
    // A folder given with a trailing slash must not lead to a doubled one.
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
    // The mark stays owed from completion until this call, so a mark that could not be set at once
    // is not forgotten.
    Ledger->MarkReached(kEntry);
    EXPECT_TRUE(Ledger->MarksOwed().empty());
}

TEST_F(DeliveryLedger, AnEntryWithoutRecipientsIsComplete)
{
    // With both lines blank there is nobody to wait for, so Plan itself completes the entry and it
    // owes its mark without any Record call.
    EXPECT_TRUE(Ledger->Plan({TDeliveryChannel::SMS, 7}, {"", "\t"}, kT0).Complete);
    EXPECT_EQ(Ledger->MarksOwed(), (std::vector<TLedgerKey>{{TDeliveryChannel::SMS, 7}}));
}

TEST_F(DeliveryLedger, TemporaryFailuresBackOffDoublingUpToTheMaximum)
{
    // A maximum of 300 puts the cap within reach: the waits double 60, 120, 240, and the next
    // would be 480 but is cut to 300. The whole run stays far below the 48 hours, so giving up
    // doesn't interfere.
    Ledger->Policy = TRetryPolicy{60, 300, 48};
    Ledger->Plan(kEntry, {"a@x.test"}, kT0);
    std::time_t now = kT0;
    // Expected wait after the 1st, 2nd, ... failure.
    for (std::time_t wait : {60, 120, 240, 300, 300}) {
        Ledger->Record(kEntry, Temporary("a@x.test"), now);
        // Asking one second early and then on the second pins the boundary: a recipient is due
        // when the time equals its next attempt. Planning in between must not itself move that
        // time.
        EXPECT_TRUE(Ledger->Plan(kEntry, {"a@x.test"}, now + wait - 1).Due.empty()) << "not due before " << wait;
        EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test"}, now + wait).Due, TStringList{"a@x.test"}) << "due after " << wait;
        EXPECT_EQ(Ledger->EntryStates().at(kEntry).NextAttempt, now + wait);
        // The next failure happens exactly when the retry falls due, so each wait is measured from
        // the latest failure and not from kT0.
        now += wait;
    }
    const TLedgerEntryState s = Ledger->EntryStates().at(kEntry);
    // Attempts counts tries, Retrying counts recipients: five failures of one address give 5 and
    // 1.
    EXPECT_EQ(s.Attempts, 5);
    EXPECT_EQ(s.Retrying, 1);
    EXPECT_EQ(s.LastAnswer, "451 try later");
}

TEST_F(DeliveryLedger, APeersRetryTimeTakesThePlaceOfTheBackOff)
{
    Ledger->Plan({TDeliveryChannel::Pushover, 1}, {"phone"}, kT0);
    // The last member is the time the peer asked for. The policy alone would make the recipient
    // due at kT0 + 60, so still waiting at kT0 + 899 proves that the peer's time was taken.
    Ledger->Record({TDeliveryChannel::Pushover, 1}, {"phone", TDeliveryOutcome::TemporaryFailure, "429", kT0 + 900}, kT0);
    EXPECT_TRUE(Ledger->Plan({TDeliveryChannel::Pushover, 1}, {"phone"}, kT0 + 899).Due.empty());
    EXPECT_EQ(Ledger->Plan({TDeliveryChannel::Pushover, 1}, {"phone"}, kT0 + 900).Due, TStringList{"phone"});

    // A retry time belongs to one recipient and doesn't pause the channel; a pause has to be set
    // by its own call.
    EXPECT_FALSE(Ledger->ChannelPausedUntil(TDeliveryChannel::Pushover, kT0));
    Ledger->PauseChannel(TDeliveryChannel::Pushover, kT0 + 900);
    EXPECT_EQ(Ledger->ChannelPausedUntil(TDeliveryChannel::Pushover, kT0 + 10), kT0 + 900);
    // The end of a pause is exclusive: at kT0 + 900 itself the channel is open again. Pauses are
    // kept per channel, so SMS isn't touched by the one on Pushover.
    EXPECT_FALSE(Ledger->ChannelPausedUntil(TDeliveryChannel::Pushover, kT0 + 900));
    EXPECT_FALSE(Ledger->ChannelPausedUntil(TDeliveryChannel::SMS, kT0 + 10));
}

TEST_F(DeliveryLedger, APermanentFailureHoldsTheRecipientOnceUntilReleased)
{
    Ledger->Plan(kEntry, {"a@x.test", "bad@x.test"}, kT0);
    // One call records the outcomes of several recipients. NewlyHeld lists the recipients that
    // this call moved into the held state, which is what lets a caller report each hold once.
    TRecordResult r = Ledger->Record(kEntry, {Delivered("a@x.test"), Permanent("bad@x.test")}, kT0);
    ASSERT_EQ(r.NewlyHeld.size(), 1u);
    EXPECT_EQ(r.NewlyHeld[0].Recipient, "bad@x.test");
    EXPECT_EQ(r.NewlyHeld[0].Reason, "550 no such user");
    EXPECT_FALSE(r.EntryComplete) << "a held entry stays queued";
    EXPECT_TRUE(Ledger->Record(kEntry, Permanent("bad@x.test"), kT0 + 1).NewlyHeld.empty()) << "reported once";

    // 100000 seconds is well past the longest back-off, so the empty Due comes from the hold and
    // not from waiting.
    TEntryPlan plan = Ledger->Plan(kEntry, {"a@x.test", "bad@x.test"}, kT0 + 100000);
    EXPECT_TRUE(plan.Due.empty());
    EXPECT_EQ(plan.Held, 1);
    EXPECT_FALSE(plan.Complete);
    TLedgerEntryState s = Ledger->EntryStates().at(kEntry);
    EXPECT_EQ(s.Recipients, 2);
    EXPECT_EQ(s.Delivered, 1);
    EXPECT_EQ(s.Held, 1);
    // The entry's reason is prefixed with the recipient, since an entry may have several; the
    // reason in NewlyHeld carries the recipient separately.
    EXPECT_EQ(s.HeldReason, "bad@x.test: 550 no such user");

    // The ID is the same but the channel is not, and an entry is known by both together. The
    // result counts released recipients, here none.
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
    // Giving up after 2 hours means 7200 seconds from the first failure. The failure at 7199 is
    // still a retry, the one at 7200 holds the recipient; the failures in between don't start the
    // period again.
    Ledger->Policy = TRetryPolicy{60, 3600, 2};
    Ledger->Plan(kEntry, {"a@x.test"}, kT0);
    EXPECT_TRUE(Ledger->Record(kEntry, Temporary("a@x.test"), kT0).NewlyHeld.empty());
    EXPECT_TRUE(Ledger->Record(kEntry, Temporary("a@x.test"), kT0 + 2 * 3600 - 1).NewlyHeld.empty());
    TRecordResult r = Ledger->Record(kEntry, Temporary("a@x.test", "connection refused"), kT0 + 2 * 3600);
    ASSERT_EQ(r.NewlyHeld.size(), 1u);
    // The reason for giving up has to carry both the latest answer and the length of time, as no
    // single permanent refusal explains the hold.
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
    // An empty list stands for every entry, not for none: three entries with two held recipients
    // each give 6.
    EXPECT_EQ(Ledger->ReleaseHeld({}), 6);
    for (int64_t id : {1, 2, 3})
        EXPECT_EQ(Ledger->Plan({TDeliveryChannel::SMS, id}, {"+1", "+2"}, kT0 + 1).Due.size(), 2u);
}

TEST_F(DeliveryLedger, AnotherMessageUnderAKnownIDStartsAfresh)
{
    // The last argument is a fingerprint of the message. The same ID with the same fingerprint
    // continues the old record; with another one the record starts again, even though the address
    // was already served.
    Ledger->Plan(kEntry, {"a@x.test"}, kT0, "message 1");
    Ledger->Record(kEntry, Delivered("a@x.test"), kT0);
    EXPECT_TRUE(Ledger->Plan(kEntry, {"a@x.test"}, kT0, "message 1").Complete);
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test"}, kT0, "message 2").Due, TStringList{"a@x.test"})
        << "the queue's IDs started again (a restored database): the new message is not taken as sent";
}

// An entry goes a week after a full read of its channel's queue no longer
// found it; one still queued keeps its record however long no cycle ran (an
// office closed over the holidays) or its channel was off.
TEST_F(DeliveryLedger, EntriesThatLeftTheQueueGoAfterAWeek)
{
    // Two entries share ID 1 on different channels, so the test also shows that reading one
    // channel's queue says nothing about another's.
    const TLedgerKey gone{TDeliveryChannel::Email, 1}, queued{TDeliveryChannel::Email, 2},
        otherChannel{TDeliveryChannel::SMS, 1};
    for (const auto& key : {gone, queued, otherChannel}) {
        Ledger->Plan(key, {"a@x.test"}, kT0);
        Ledger->Record(key, Permanent("a@x.test"), kT0);
    }
    const std::time_t day = 24 * 3600;
    EXPECT_EQ(Ledger->Prune(kT0 + 30 * day), 0) << "no cycle read the queue: nothing is known to have left";
    // The list holds the IDs now in the e-mail queue. Entry 1 is absent and counts as gone from
    // day 30, not from when it was last planned; ID 77 was never planned here. The result is empty
    // because a held entry owes no mark that could be dropped.
    EXPECT_TRUE(Ledger->QueueRead(TDeliveryChannel::Email, {2, 77}, kT0 + 30 * day).empty());
    // Gone since day 30, the entry has its week full at day 37: one second before, it stays, and
    // one second after, it goes.
    EXPECT_EQ(Ledger->Prune(kT0 + 37 * day - 1), 0);
    EXPECT_EQ(Ledger->Prune(kT0 + 37 * day + 1), 1);
    EXPECT_EQ(Ledger->Prune(kT0 + 400 * day), 0) << "the queued entry and the other channel's stay";
    const auto states = Ledger->EntryStates();
    EXPECT_FALSE(states.count(gone));
    // Still held after 400 days: age alone removes nothing, so a recipient waiting for somebody's
    // release isn't lost.
    EXPECT_EQ(states.at(queued).Held, 1);
    EXPECT_EQ(states.at(otherChannel).Held, 1);
}

TEST_F(DeliveryLedger, AnEntrySeenAgainIsNoLongerGoneAndAnOwedMarkOfOneGoneIsDropped)
{
    const TLedgerKey owed{TDeliveryChannel::SMS, 5}, back{TDeliveryChannel::SMS, 6};
    for (const auto& key : {owed, back}) {
        Ledger->Plan(key, {"+1"}, kT0);
        Ledger->Record(key, Delivered("+1"), kT0);
    }
    // Both entries are complete; settling the mark of this one leaves `owed` as the single entry
    // with an open mark.
    Ledger->MarkReached(back);
    // An empty list makes both entries gone at kT0. The result names the entries whose owed mark
    // was dropped, so `back`, whose mark was set, isn't in it.
    EXPECT_EQ(Ledger->QueueRead(TDeliveryChannel::SMS, {}, kT0), std::vector<TLedgerKey>{owed})
        << "its row left the queue: nobody may mark that ID now";
    EXPECT_TRUE(Ledger->MarksOwed().empty());
    // Finding ID 6 again clears its gone time. ID 5 is still absent, but its mark was dropped in
    // the first read and isn't reported a second time.
    EXPECT_TRUE(Ledger->QueueRead(TDeliveryChannel::SMS, {6}, kT0 + 1).empty()) << "dropped once";
    EXPECT_EQ(Ledger->Prune(kT0 + 8 * 24 * 3600), 1) << "entry 6 was found again";
    EXPECT_TRUE(Ledger->EntryStates().count(back));
}

// A restored queue gives its IDs out again: a row whose content differs from
// what the ledger recorded under that ID is another message.
TEST_F(DeliveryLedger, AnotherMessageUnderAKnownIDReplacesTheRecordAndDropsItsOwedMark)
{
    Ledger->Plan(kEntry, {"a@x.test"}, kT0, "v2:one");
    Ledger->Record(kEntry, Delivered("a@x.test"), kT0);
    ASSERT_EQ(Ledger->MarksOwed(), std::vector<TLedgerKey>{kEntry});
    // The new fingerprint discards the delivered state and the open mark together. Had the mark
    // stayed, it would be set on the row now using that ID, and the second message would count as
    // sent without going out.
    const TEntryPlan plan = Ledger->Plan(kEntry, {"a@x.test"}, kT0 + 5, "v2:two");
    EXPECT_TRUE(plan.Replaced);
    EXPECT_TRUE(plan.OwedMarkDropped);
    EXPECT_EQ(plan.Due, TStringList{"a@x.test"});
    EXPECT_TRUE(Ledger->MarksOwed().empty()) << "no mark for a message the service has not delivered";
    // The replacement stored the new fingerprint, so planning the same message once more goes on
    // with its record.
    EXPECT_FALSE(Ledger->Plan(kEntry, {"a@x.test"}, kT0 + 6, "v2:two").Replaced);
}

// A ledger written before fingerprints covered the content kept the message
// ID and addresses: such a record still matches by them, then takes the
// content's fingerprint.
TEST_F(DeliveryLedger, AnOlderRecordMatchesByMessageIDAndAddressesThenTakesTheNewFingerprint)
{
    Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0, "1042\na@x.test b@x.test");
    Ledger->Record(kEntry, Delivered("a@x.test"), kT0);
    TEntryPlan plan = Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0 + 1, "v2:content", "1042\na@x.test b@x.test");
    EXPECT_FALSE(plan.Replaced);
    EXPECT_EQ(plan.Due, TStringList{"b@x.test"}) << "a@x.test has it already";
    // With an older form that can't match, what keeps the record now is "v2:content", which shows
    // that the call before stored it.
    plan = Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0 + 2, "v2:content", "something else");
    EXPECT_FALSE(plan.Replaced) << "the record took the new fingerprint";
    // Once the record carries the new form, the older one no longer vouches for it: other content
    // is another message even with the same message ID and addresses.
    EXPECT_TRUE(Ledger->Plan(kEntry, {"a@x.test"}, kT0 + 3, "v2:other", "1042\na@x.test b@x.test").Replaced);
}

TEST_F(DeliveryLedger, RecipientsAreComparedTrimmedWithTheMailDomainInAnyCase)
{
    EXPECT_EQ(TDeliveryLedger::RecipientKey("  +15550001 \t"), "+15550001");
    // The domain is lowered because domain names ignore case; the part before the @ is kept as
    // written.
    EXPECT_EQ(TDeliveryLedger::RecipientKey("Ann@Example.TEST"), "Ann@example.test");
    const TEntryPlan plan = Ledger->Plan({TDeliveryChannel::SMS, 3},
                                         {"+15550001", "+15550001 ", " +15550001", "+15550002"}, kT0);
    EXPECT_EQ(plan.Due, (TStringList{"+15550001", "+15550002"}));
    EXPECT_EQ(Ledger->Plan(kEntry, {"ann@example.test", " ann@EXAMPLE.test", "Ann@example.test"}, kT0).Due,
              (TStringList{"ann@example.test", "Ann@example.test"}))
        << "the part before @ may tell recipients apart";
}

// A retry scheduled while the clock was ahead, or asked for far ahead by a
// peer, waits at most retry_max_delay; a recipient that cannot be tried (its
// channel is paused) is still held after the give-up time.
TEST_F(DeliveryLedger, ARetryFurtherAheadThanTheLongestBackOffIsBroughtBack)
{
    Ledger->Policy = TRetryPolicy{60, 3600, 2};
    const std::time_t ahead = kT0 + 3 * 24 * 3600;  // the clock was three days ahead
    Ledger->Plan(kEntry, {"a@x.test"}, ahead);
    // The failure recorded three days ahead puts the retry at `ahead` + 60. Seen from kT0 that is
    // far longer than any back-off would be, so the plans below must bring it back to within 3600
    // seconds.
    Ledger->Record(kEntry, Temporary("a@x.test"), ahead);
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test"}, kT0).Waiting, 1);
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test"}, kT0 + 3600).Due, TStringList{"a@x.test"})
        << "tried within retry_max_delay once the clock is right";

    const TLedgerKey push{TDeliveryChannel::Pushover, 9};
    Ledger->Plan(push, {"phone"}, kT0);
    // The peer asks for 30 days, and the stored time is cut to kT0 + 3600 as it is recorded. A
    // peer's wish may therefore replace the back-off but not exceed its maximum.
    Ledger->Record(push, {"phone", TDeliveryOutcome::TemporaryFailure, "HTTP 429", kT0 + 30 * 24 * 3600}, kT0);
    EXPECT_EQ(Ledger->EntryStates().at(push).NextAttempt, kT0 + 3600) << "a month's reset is not a month's wait";
    // HoldOverdue applies the give-up time without a new attempt. The first failure was at kT0, so
    // 7199 seconds later nothing is held and at 7200 the recipient is, with the peer's last answer
    // in the reason.
    EXPECT_TRUE(Ledger->HoldOverdue(push, {"phone"}, kT0 + 2 * 3600 - 1).empty());
    const auto held = Ledger->HoldOverdue(push, {"phone"}, kT0 + 2 * 3600);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].Reason.find("HTTP 429"), std::string::npos) << held[0].Reason;
    EXPECT_TRUE(Ledger->HoldOverdue(push, {"phone"}, kT0 + 3 * 3600).empty()) << "held once";
}

// A ledger that went missing where one was made is told, not made again;
// a new one is made only when asked for.
TEST_F(DeliveryLedger, AMissingLedgerIsNotMadeAgainUnlessAskedFor)
{
    Ledger.reset();
    // Creating a ledger leaves a note beside it. The note outlives the removal of the three
    // database files below and is what tells a lost ledger from a first start.
    EXPECT_TRUE(fs::exists(TDeliveryLedger::CreatedNotePathIn(Folder.string())));
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(Path + suffix);
    // Starting over silently would forget who had received what and send it again, so this mode
    // throws when the note is there and the file is not. The check after it makes sure that no
    // empty file was left by the refused open.
    EXPECT_THROW(TDeliveryLedger(Path, TLedgerCreation::FirstOnly), EDeliveryLedgerMissing);
    EXPECT_FALSE(fs::exists(Path));
    { TDeliveryLedger fresh(Path, TLedgerCreation::Allowed); }
    // The file exists again, so the stricter mode simply opens it.
    EXPECT_NO_THROW(TDeliveryLedger(Path, TLedgerCreation::FirstOnly));

    // This folder has neither ledger nor note, which is the case of a first start.
    const fs::path other = Folder / "first";
    fs::create_directories(other);
    EXPECT_NO_THROW(TDeliveryLedger(TDeliveryLedger::PathIn(other.string()), TLedgerCreation::FirstOnly))
        << "the first ledger in a folder is made";
}

// An open that failed while the ledger was read-only left its -shm read-only
// (SQLite gives it the ledger's mode): the next open mends it.
TEST_F(DeliveryLedger, AReadOnlySharedMemoryFileLeftBehindIsMended)
{
    Ledger.reset();
    ::chmod(Path.c_str(), 0660);
    const std::string shm = Path + "-shm";
    // Plants a one-byte -shm file that not even its owner may write, while the ledger itself is
    // 0660. SQLite needs to write that file in write-ahead mode, so the open has to put its mode
    // right first.
    std::ofstream(shm).put('\0');
    ::chmod(shm.c_str(), 0440);
    { TDeliveryLedger reopened(Path); }
    struct stat st{};
    // SQLite removes the -shm file when the last connection closes cleanly, so the mode can be
    // compared just when the file is still there. An open that throws fails the test either way.
    if (::stat(shm.c_str(), &st) == 0) {
        EXPECT_EQ(st.st_mode & 0777, 0660u);
    }
}

// A ledger of the earlier layout is brought to this one in place: what it
// recorded stays, entries get their "gone since", the file gives freed pages
// back from now on.
TEST_F(DeliveryLedger, AnOlderLedgerIsBroughtToThisLayoutInPlace)
{
    // This layout has no gone_since column and sets no user_version. Recipient state 1 is
    // delivered and 0 is open, and the fingerprint is in the older form, message ID and addresses
    // with a line break between.
    WriteRawFile(std::string(R"SQL(
        CREATE TABLE entries (channel INTEGER NOT NULL, auto_forward_id INTEGER NOT NULL,
            fingerprint TEXT NOT NULL DEFAULT '', complete INTEGER NOT NULL DEFAULT 0,
            mark_reached INTEGER NOT NULL DEFAULT 0, last_seen INTEGER NOT NULL,
            PRIMARY KEY (channel, auto_forward_id));
)SQL") + kRecipientsAndAttemptsBeforeLayoutThree + R"SQL(
        CREATE TABLE pauses (channel INTEGER PRIMARY KEY, until INTEGER NOT NULL);
        INSERT INTO entries VALUES (0, 42, '1042
addr', 0, 0, 1800000000);
        INSERT INTO recipients (channel, auto_forward_id, recipient, position, state, attempts)
            VALUES (0, 42, 'a@x.test', 1, 1, 1), (0, 42, 'b@x.test', 2, 0, 0);
    )SQL");

    Ledger = std::make_unique<TDeliveryLedger>(Path);
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0, "v2:x", "1042\naddr").Due, TStringList{"b@x.test"});
    EXPECT_TRUE(Ledger->QueueRead(TDeliveryChannel::Email, {}, kT0).empty());
    // Eight days is more than the week since the queue read at kT0. The entry can go because the
    // upgrade gave the table a place to note when it left.
    EXPECT_EQ(Ledger->Prune(kT0 + 8 * 24 * 3600), 1);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA auto_vacuum", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 2) << "incremental";
    sqlite3_finalize(s);
    sqlite3_close(db);
}

namespace {

// One value that a query on the ledger file gives.
std::string FileValue(const std::string& path, const std::string& sql)
{
    // Opens its own connection, so it sees what is in the file and not what the ledger object
    // holds. An error, a missing row and NULL all give an empty string; tests therefore compare
    // with a value that isn't empty.
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
            sqlite3_column_text(s, 0))
            value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        // The text was copied into `value` first, because SQLite's pointer is no longer valid once
        // the statement is finalized. Finalizing null, after a failed prepare, does nothing.
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return value;
}

}  // namespace

// A ledger of layout 2 (entries and recipients in rowid tables) is brought to
// this layout in place, in one go: every row of every table stays, the keyed
// tables are kept WITHOUT ROWID, and the ledger and its history work on.
TEST_F(DeliveryLedger, ALayoutTwoLedgerKeepsEveryRowInTablesWithoutRowid)
{
    WriteRawFile(std::string(R"SQL(
        PRAGMA auto_vacuum=INCREMENTAL;
        CREATE TABLE entries (channel INTEGER NOT NULL, auto_forward_id INTEGER NOT NULL,
            fingerprint TEXT NOT NULL DEFAULT '', complete INTEGER NOT NULL DEFAULT 0,
            mark_reached INTEGER NOT NULL DEFAULT 0, last_seen INTEGER NOT NULL, gone_since INTEGER,
            PRIMARY KEY (channel, auto_forward_id));
)SQL") + kRecipientsAndAttemptsBeforeLayoutThree + R"SQL(
        CREATE INDEX attempts_by_entry ON attempts (channel, auto_forward_id);
        CREATE TABLE pauses (channel INTEGER PRIMARY KEY, until INTEGER NOT NULL);
        INSERT INTO entries VALUES (0, 42, 'v2:a', 0, 0, 1800000000, NULL),
                                   (1, 7, 'v2:b', 1, 0, 1800000000, NULL),
                                   (4, 9, 'v2:c', 1, 1, 1800000000, 1800000000);
        INSERT INTO recipients (channel, auto_forward_id, recipient, position, state, attempts, last_attempt,
                                last_answer, held_reason)
            VALUES (0, 42, 'a@x.test', 1, 1, 1, 1800000000, '250 OK', ''),
                   (0, 42, 'b@x.test', 2, 2, 1, 1800000000, '550 no', 'refused for good'),
                   (0, 42, 'c@x.test', 3, 0, 0, NULL, '', ''),
                   (1, 7, '+15550100', 1, 1, 1, 1800000000, '200', ''),
                   (4, 9, 'user', 1, 1, 1, 1800000000, '200', '');
        INSERT INTO attempts VALUES (0, 42, 'a@x.test', 1800000000, 'delivered', '250 OK'),
                                    (0, 42, 'b@x.test', 1800000000, 'permanent', '550 no'),
                                    (1, 7, '+15550100', 1800000000, 'delivered', '200'),
                                    (4, 9, 'user', 1800000000, 'delivered', '200');
        INSERT INTO pauses VALUES (1, 1800000600);
        PRAGMA user_version=2;
    )SQL");

    Ledger = std::make_unique<TDeliveryLedger>(Path);
    // sqlite_master keeps the text of the statement that made each table, which is where WITHOUT
    // ROWID shows.
    for (const char* table : {"entries", "recipients"})
        EXPECT_NE(FileValue(Path, std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'")
                      .find("WITHOUT ROWID"),
                  std::string::npos)
            << table;
    EXPECT_EQ(FileValue(Path, "PRAGMA user_version"), "3");
    // No table or index whose name ends in "new" may remain, such as one used while copying rows
    // across.
    EXPECT_EQ(FileValue(Path, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%new'"), "0");
    // The counts are those of the rows inserted above, so a row lost or doubled in any of the four
    // tables shows up.
    const std::pair<const char*, const char*> counts[] = {
        {"entries", "3"}, {"recipients", "5"}, {"attempts", "4"}, {"pauses", "1"}};
    for (const auto& [table, count] : counts)
        EXPECT_EQ(FileValue(Path, std::string("SELECT count(*) FROM ") + table), count) << table;
    EXPECT_EQ(FileValue(Path, "SELECT held_reason FROM recipients WHERE state = 2"), "refused for good");
    EXPECT_EQ(FileValue(Path, "SELECT gone_since FROM entries WHERE auto_forward_id = 9"), "1800000000");

    // What was recorded before is what the ledger knows now.
    const auto states = Ledger->EntryStates();
    EXPECT_EQ(states.at(kEntry).Delivered, 1);
    EXPECT_EQ(states.at(kEntry).Held, 1);
    // Of the two complete entries, (4, 9) had its mark set already, so (1, 7) alone still owes
    // one.
    EXPECT_EQ(Ledger->MarksOwed(), (std::vector<TLedgerKey>{{TDeliveryChannel::SMS, 7}}));
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test", "b@x.test", "c@x.test"}, kT0, "v2:a").Due,
              TStringList{"c@x.test"});
    Ledger->Record(kEntry, {Delivered("c@x.test")}, kT0);
    EXPECT_EQ(Ledger->EntryStates().at(kEntry).Delivered, 2);
    Ledger->Sync();

    // The Manager's and --history's reader.
    TDeliveryHistory history(Path);
    const auto entries = history.EntriesOf(42, TDeliveryChannel::Email);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].Recipients.size(), 3u);
    EXPECT_EQ(entries[0].Recipients[1].State, "held");
    // This is the attempt recorded a few lines above, so the reader sees new rows in the converted
    // tables as well as the old ones.
    EXPECT_EQ(entries[0].Recipients[2].Attempts.size(), 1u);
    EXPECT_EQ(history.FindByRecipient("15550100", kT0 - 10).size(), 1u);

    Ledger.reset();
    Ledger = std::make_unique<TDeliveryLedger>(Path);  // opened again: nothing more to do
    EXPECT_EQ(FileValue(Path, "SELECT count(*) FROM recipients"), "5");
}

// Planning an entry the ledger knows, when the plan changes nothing in the
// file (a retry within the day, an entry waiting for its back-off or owed
// its mark), only reads: another connection holding the write lock does not
// hold it up. What the plan would change still goes through the write path.
TEST_F(DeliveryLedger, PlanningAKnownEntryThatChangesNothingTakesNoWriteLock)
{
    const TLedgerKey owed{TDeliveryChannel::SMS, 7};
    Ledger->Plan(kEntry, {"a@x.test", "b@x.test", "c@x.test"}, kT0, "v2:x");
    // Leaves one recipient in each state, delivered, waiting and held, so one plan below goes
    // through all three without changing any.
    Ledger->Record(kEntry, {Delivered("a@x.test"), Temporary("b@x.test"), Permanent("c@x.test")}, kT0);
    Ledger->Plan(owed, {"+1"}, kT0, "v2:y");
    Ledger->Record(owed, {Delivered("+1")}, kT0);
    Ledger->Sync();

    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(Path.c_str(), &writer), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once. In write-ahead mode others can still read, so
    // a Plan that only reads gets through, while one that tried to write would run into the lock.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TEntryPlan waiting = Ledger->Plan(kEntry, {"a@x.test", " b@x.test", "c@x.test"}, kT0 + 1, "v2:x");
    EXPECT_TRUE(waiting.Due.empty());
    EXPECT_EQ(waiting.Waiting, 1);
    EXPECT_EQ(waiting.Held, 1);
    const TEntryPlan due = Ledger->Plan(kEntry, {"a@x.test", "b@x.test", "c@x.test"},
                                        kT0 + Ledger->Policy.MaxDelay + 1, "v2:x");
    EXPECT_EQ(due.Due, TStringList{"b@x.test"});
    const TEntryPlan complete = Ledger->Plan(owed, {"+1"}, kT0 + 60, "v2:y");
    EXPECT_TRUE(complete.Complete);
    EXPECT_FALSE(complete.Replaced);
    // The lock has to go before the next plans, which do write.
    ASSERT_EQ(sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);

    // A new recipient, another message, a day later: written as before.
    EXPECT_EQ(Ledger->Plan(kEntry, {"a@x.test", "d@x.test"}, kT0 + 2, "v2:x").Due, TStringList{"d@x.test"});
    EXPECT_TRUE(Ledger->Plan(owed, {"+1"}, kT0 + 3, "v2:z").Replaced);
    // Recipients a, b, c and d make 4: those left out of the latest plan stay on record.
    EXPECT_EQ(Ledger->EntryStates().at(kEntry).Recipients, 4);
}

// Pruning gives the freed pages back: the file does not keep the size of
// its busiest week.
TEST_F(DeliveryLedger, TheFileShrinksAfterPruning)
{
    // 900 bytes stay below the length at which answers are shortened. Two for each of 2000 entries
    // come to 3.6 MB of text, so freed pages stand out clearly from the fixed size of an empty
    // ledger.
    const std::string answer(900, 'x');
    for (int64_t id = 1; id <= 2000; ++id) {
        Ledger->Plan({TDeliveryChannel::SMS, id}, {"+1", "+2"}, kT0);
        Ledger->Record({TDeliveryChannel::SMS, id}, {Temporary("+1", answer), Temporary("+2", answer)}, kT0);
    }
    Ledger->Sync();
    // An empty queue makes all 2000 entries gone at kT0; without this read Prune would remove none
    // of them.
    Ledger->QueueRead(TDeliveryChannel::SMS, {}, kT0);
    Ledger.reset();  // the write-ahead log goes back into the file
    const auto full = fs::file_size(Path);
    Ledger = std::make_unique<TDeliveryLedger>(Path);
    EXPECT_EQ(Ledger->Prune(kT0 + 8 * 24 * 3600), 2000);
    // Closing again brings the log back into the file, so both sizes are measured in the same
    // state.
    Ledger.reset();
    EXPECT_LT(fs::file_size(Path), full / 4) << full;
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
    // Write-ahead mode is stored in the database file itself, so a connection that never asked for
    // it reports it too. It is what lets the service and the Manager use the file side by side.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_F(DeliveryLedger, TheFileIsCreatedWithTheProcessUmask)
{
    const std::string path = (Folder / "umask.db").string();
    // The umask belongs to the whole process, so it is put back right after the ledger is made.
    // SQLite by itself creates files with 0644, which this umask would turn into 0640, without
    // write access for the group; 0660 shows that the umask alone decides.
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
        // SQLite creates a missing file but not a missing folder, so this open has to fail. The
        // message must name the file for the reader to know which path is meant.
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
    // The temporary stream closes at the end of the statement, so the 10 bytes, nine letters and a
    // line break, are on disk before any link points to them.
    std::ofstream(victim) << "untouched\n";
    struct TCase {
        const char* Name;
        std::string Planted;  // next to "planted.db"
        bool Hard;
        const char* Reason;
    };
    // The log and shared-memory names are covered as well, since SQLite opens them by itself next
    // to the database. A hard link has its own reason because it is an ordinary file with a second
    // name, not a link that can be seen as one.
    const TCase cases[] = {
        {"link to a file", "planted.db", false, "it is a symbolic link, which is not followed"},
        {"link to nothing", "planted.db", false, "it is a symbolic link, which is not followed"},
        {"hard link", "planted.db", true, "it has another name (a hard link"},
        {"link as the log", "planted.db-wal", false, "it is a symbolic link, which is not followed"},
        {"link as the shared memory", "planted.db-shm", false, "it is a symbolic link, which is not followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts with an empty folder, so a link planted for one can't be the reason
        // another is refused.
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
        // A database written through the link would have changed the size. The check after it
        // covers the dangling link: creating a file through it would have made "made".
        EXPECT_EQ(fs::file_size(victim), 10u);
        EXPECT_FALSE(fs::exists(Folder / "made"));
    }
}

// A peer's answer is kept (and shown by the Manager) as one line: control
// characters escaped, at most about a thousand bytes.
TEST_F(DeliveryLedger, PeersAnswersAreKeptEscapedAndShortened)
{
    // Holds a line break, the terminal sequence that clears the screen and text shaped like a log
    // line. Printed as it is, the part after the break would pass for a line of its own.
    const std::string forged = "550 no\r\n\x1b[2J2026-01-01  Orvalet Service Stopped";
    Ledger->Plan(kEntry, {"a@x.test", "b@x.test"}, kT0);
    TRecordResult r = Ledger->Record(kEntry, {Permanent("a@x.test", forged), Temporary("b@x.test", std::string(5000, 'x'))},
                                     kT0);
    ASSERT_EQ(r.NewlyHeld.size(), 1u);
    // The doubled backslashes stand for single ones: each control byte becomes four visible
    // characters, so CR LF is kept as \x0D\x0A. Ordinary text, double blanks included, is
    // unchanged.
    EXPECT_EQ(r.NewlyHeld[0].Reason, "550 no\\x0D\\x0A\\x1B[2J2026-01-01  Orvalet Service Stopped");
    const TLedgerEntryState state = Ledger->EntryStates().at(kEntry);
    EXPECT_EQ(state.HeldReason, "a@x.test: " + r.NewlyHeld[0].Reason);
    EXPECT_EQ(state.LastAnswer.find_first_of("\r\n\x1b"), std::string::npos);
    // One answer was 5000 bytes long; the limit leaves some room above a thousand for whatever
    // marks the cut.
    EXPECT_LT(state.LastAnswer.size(), 1100u);
}

TEST(RetryPolicy, ComesFromTheLocalSettings)
{
    // This test has no fixture, so it resets the shared settings itself, before reading the
    // defaults and again at the end.
    TLocalSettings& s = LocalSettings();
    s.Reset();
    TRetryPolicy p = TRetryPolicy::FromLocalSettings();
    EXPECT_EQ(p.InitialDelay, 60);
    EXPECT_EQ(p.MaxDelay, 3600);
    EXPECT_EQ(p.GiveUpHours, 48);
    s.LoadFromText("retry_initial_delay = 1\nretry_max_delay = 4\nretry_give_up_hours = 1\n", "test.conf");
    p = TRetryPolicy::FromLocalSettings();
    // From 1 the waits go 1, 2, 4, so the third failure just reaches the maximum of 4. The 40th
    // would be 2 to the power of 39 uncapped, too large for 32 bits, and must still come out as 4.
    EXPECT_EQ(p.Delay(1), 1);
    EXPECT_EQ(p.Delay(3), 4);
    EXPECT_EQ(p.Delay(40), 4);
    EXPECT_EQ(p.GiveUpHours, 1);
    s.Reset();
}

}  // namespace
