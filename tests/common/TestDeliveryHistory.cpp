// The delivery history: every attempt of an entry's recipients, and the
// entries of the last week found by part of a recipient, read from a ledger
// file without writing to it.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/DeliveryHistory.h"
#include "common/LocalSettings.h"
#include "tests/support/HistoryLedger.h"

namespace fs = std::filesystem;

namespace {

class DeliveryHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings object is shared by the whole process, so it is reset here and in TearDown
        // to keep one test's values out of the next.
        LocalSettings().Reset();
        // Process ID and test name together keep test programs running side by side out of each
        // other's folders.
        Folder = fs::temp_directory_path() /
                 ("history-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Folder);
        fs::create_directories(Folder);
        Path = TDeliveryLedger::PathIn(Folder.string());
    }
    void TearDown() override
    {
        fs::remove_all(Folder);
        LocalSettings().Reset();
    }

    fs::path Folder;
    std::string Path;
};

const THistoryRecipient& Find(const THistoryEntry& e, const std::string& who)
{
    for (const auto& r : e.Recipients)
        if (r.Recipient == who)
            return r;
    throw std::runtime_error("no recipient " + who);
}

TEST_F(DeliveryHistory, AMissingLedgerIsAnEmptyHistoryAndStaysMissing)
{
    TDeliveryHistory history(Path);
    EXPECT_TRUE(history.EntriesOf(1001).empty());
    EXPECT_TRUE(history.FindByRecipient("bob", kHistoryT0).empty());
    // Checked after both queries, because SQLite's default way of opening would create the file.
    EXPECT_FALSE(fs::exists(Path));
}

TEST_F(DeliveryHistory, AnEntryShowsEveryRecipientWithEachAttempt)
{
    WriteHistoryLedger(Path);
    TDeliveryHistory history(Path);
    const auto entries = history.EntriesOf(1001);
    ASSERT_EQ(entries.size(), 1u);
    const THistoryEntry& e = entries.front();
    EXPECT_EQ(e.Key, kHistoryEmailEntry);
    EXPECT_FALSE(e.Complete);
    ASSERT_EQ(e.Recipients.size(), 3u);
    EXPECT_EQ(e.Recipients[0].Recipient, "bob@example.test");  // in address order

    const auto& bob = Find(e, "bob@example.test");
    EXPECT_EQ(bob.State, "delivered");
    ASSERT_EQ(bob.Attempts.size(), 2u);
    EXPECT_EQ(bob.Attempts[0].Outcome, "temporary");
    EXPECT_EQ(bob.Attempts[0].Answer, "451 try later");
    EXPECT_EQ(bob.Attempts[0].Time, kHistoryT0);
    EXPECT_EQ(bob.Attempts[1].Outcome, "delivered");
    EXPECT_EQ(bob.Attempts[1].Answer, "250 queued as 17");

    const auto& carol = Find(e, "carol@example.test");
    EXPECT_EQ(carol.State, "held");
    EXPECT_NE(carol.HeldReason.find("550 no such user"), std::string::npos) << carol.HeldReason;
    ASSERT_EQ(carol.Attempts.size(), 1u);
    EXPECT_EQ(carol.Attempts[0].Outcome, "permanent");

    const auto& dave = Find(e, "dave@example.test");
    EXPECT_EQ(dave.State, "retrying");
    ASSERT_TRUE(dave.NextAttempt.has_value());
    // The second failure was at kHistoryT0 + 600, so a retry still ahead must lie after that, not
    // just after the first attempt.
    EXPECT_GT(*dave.NextAttempt, kHistoryT0 + 600);
    EXPECT_EQ(dave.Attempts.size(), 2u);
    EXPECT_EQ(e.LastActivity, kHistoryT0 + 600);
}

TEST_F(DeliveryHistory, AnEntryCanBeAskedForOnOneChannel)
{
    WriteHistoryLedger(Path);
    TDeliveryHistory history(Path);
    EXPECT_EQ(history.EntriesOf(2002, TDeliveryChannel::SMS).size(), 1u);
    EXPECT_TRUE(history.EntriesOf(2002, TDeliveryChannel::Email).empty());
    EXPECT_TRUE(history.EntriesOf(999).empty());
}

struct TSearchCase {
    const char* Part;
    std::vector<TLedgerKey> Found;
};

TEST_F(DeliveryHistory, ASearchFindsTheLastWeeksEntriesByPartOfARecipient)
{
    WriteHistoryLedger(Path);
    TDeliveryHistory history(Path);
    // The clock is set one hour after kHistoryT0, so the start of the search falls before the
    // recent entries and after the one ten days old.
    const std::time_t since = TDeliveryHistory::SearchStart(kHistoryT0 + 3600);
    // "%" and "_" are wildcards in an SQL LIKE pattern; unescaped, each would match the stored
    // recipients and these rows would not come out empty.
    const TSearchCase cases[] = {
        {"bob", {kHistoryEmailEntry}},          // the entry ten days old is left out
        {"BOB@EXAMPLE", {kHistoryEmailEntry}},  // letter case aside
        {"5551", {kHistorySMSEntry}},
        {"example.test", {kHistoryEmailEntry}},
        {"%", {}},                              // taken literally
        {"_", {}},
        {"nobody", {}},
    };
    for (const auto& c : cases) {
        std::vector<TLedgerKey> found;
        for (const auto& e : history.FindByRecipient(c.Part, since))
            found.push_back(e.Key);
        // Comparing whole vectors also checks for duplicates: "example.test" fits three recipients
        // of the e-mail entry, yet the entry may be listed once.
        EXPECT_EQ(found, c.Found) << c.Part;
    }
    // Looking back far enough finds the old entry too, the latest first.
    const auto all = history.FindByRecipient("bob", kHistoryT0 - 30 * 24 * 60 * 60);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Key, kHistoryEmailEntry);
    EXPECT_EQ(all[1].Key, kHistoryOldEntry);
}

TEST_F(DeliveryHistory, TheHistoryWritesNothing)
{
    WriteHistoryLedger(Path);
    // Taken after the ledger is written and before the reader opens it, so just the reader's work
    // lies between the two timestamps.
    const auto before = fs::last_write_time(Path);
    {
        // The inner scope closes the reader before the time is read again, so a write made on
        // closing would show too.
        TDeliveryHistory history(Path);
        history.FindByRecipient("bob", 0);
        history.EntriesOf(1001);
    }
    EXPECT_EQ(fs::last_write_time(Path), before);
}

}  // namespace
