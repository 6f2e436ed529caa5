// `Orvalet6 --history`: the table and the JSON of a ledger with delivered,
// retrying and held recipients, by entry and by part of a recipient.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/DataFolder.h"
#include "common/LocalSettings.h"
#include "common/BwActivityLogs.h"
#include "service/HistoryReport.h"
#include "tests/support/HistoryLedger.h"
#include "tests/support/TestSupport.h"

namespace {

// Writes a known ledger into a temporary folder and checks which entries HistoryFor picks and how
// HistoryText and HistoryJson present them. These tests pass their own "now", an hour after
// kHistoryT0, so the results don't depend on the real clock. The later tests start Orvalet6 as a
// child process, with ORVALET_CONF naming a test configuration, and judge it by its exit code and
// output.
class HistoryReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset both before and after each test, so that settings don't carry over from one test
        // to another.
        LocalSettings().Reset();
        ledgerPath = TDeliveryLedger::PathIn(dir.Path());
        WriteHistoryLedger(ledgerPath);
    }
    void TearDown() override { LocalSettings().Reset(); }

    testsupport::TTempDir dir{"history"};
    std::string ledgerPath;
};

TEST_F(HistoryReport, TheTableShowsEachAttemptAndWhatComesNext)
{
    TDeliveryHistory history(ledgerPath);
    const std::string text = HistoryText(HistoryFor(history, "1001", kHistoryT0 + 3600));
    EXPECT_NE(text.find("Email entry 1001: 1 of 3 recipient(s) delivered"), std::string::npos) << text;
    EXPECT_NE(text.find("bob@example.test"), std::string::npos);
    EXPECT_NE(text.find(FormatLocalTime(kHistoryT0) + "  temporary  451 try later"), std::string::npos) << text;
    EXPECT_NE(text.find(FormatLocalTime(kHistoryT0 + 600) + "  delivered  250 queued as 17"), std::string::npos) << text;
    EXPECT_NE(text.find("held: "), std::string::npos) << text;
    EXPECT_NE(text.find("550 no such user"), std::string::npos) << text;
    // The stored time is 720 s after kHistoryT0 and so already past at the "now" of 3600 s; it is
    // printed as it stands.
    EXPECT_NE(text.find("retrying: next attempt " + FormatLocalTime(kHistoryT0 + 720)), std::string::npos) << text;
    EXPECT_EQ(HistoryText({}), "No delivery history found.\n");
}

TEST_F(HistoryReport, APartOfARecipientFindsTheLastWeeksEntries)
{
    TDeliveryHistory history(ledgerPath);
    const auto entries = HistoryFor(history, "carol@", kHistoryT0 + 3600);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Key, kHistoryEmailEntry);
    // A number is an AutoForwardID and a part of a phone number alike.
    const auto numbers = HistoryFor(history, "5551234", kHistoryT0 + 3600);
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(numbers[0].Key, kHistorySMSEntry);
}

TEST_F(HistoryReport, TheJsonHoldsEveryAttempt)
{
    TDeliveryHistory history(ledgerPath);
    // All three recipients match "example.test", yet their entry must come back only once and with
    // all of them in it.
    const auto json = nlohmann::json::parse(HistoryJson(HistoryFor(history, "example.test", kHistoryT0 + 3600)));
    ASSERT_EQ(json["entries"].size(), 1u);
    const auto& entry = json["entries"][0];
    EXPECT_EQ(entry["channel"], "Email");
    EXPECT_EQ(entry["channel_code"], 0);
    EXPECT_EQ(entry["auto_forward_id"], 1001);
    EXPECT_EQ(entry["left_queue"], false);
    ASSERT_EQ(entry["recipients"].size(), 3u);
    // Keyed by recipient, so the checks below don't depend on the order in the array.
    std::map<std::string, nlohmann::json> byName;
    for (const auto& r : entry["recipients"])
        byName[r["recipient"]] = r;
    EXPECT_EQ(byName["bob@example.test"]["state"], "delivered");
    EXPECT_EQ(byName["bob@example.test"]["attempts"].size(), 2u);
    // Attempts run from oldest to newest: index 0 is the temporary failure at kHistoryT0, index 1
    // the delivery 600 s later.
    EXPECT_EQ(byName["bob@example.test"]["attempts"][1]["answer"], "250 queued as 17");
    EXPECT_EQ(byName["bob@example.test"]["attempts"][0]["unix_time"], kHistoryT0);
    EXPECT_EQ(byName["carol@example.test"]["state"], "held");
    EXPECT_NE(byName["carol@example.test"]["held_reason"].get<std::string>().find("550"), std::string::npos);
    EXPECT_EQ(byName["dave@example.test"]["state"], "retrying");
    EXPECT_EQ(byName["dave@example.test"]["next_attempt"], FormatLocalTime(kHistoryT0 + 720));
    // Nothing is left to try after a delivery, hence null where a retrying recipient has a time.
    EXPECT_TRUE(byName["bob@example.test"]["next_attempt"].is_null());
}

// The program itself reads the ledger in its data folder. Its search looks a
// week back from now, so the ledger here is written around the present.
TEST(HistoryProgram, PrintsTheTableAndTheJson)
{
    testsupport::TTempDir dir{"history-program"};
    const std::string conf = testsupport::WriteTestConf(dir);
    // Has to be the folder the program works out from the same configuration, or it would find no
    // history.
    const std::string folder = DataFolderIn(dir.Path() + "/data");
    std::filesystem::create_directories(folder);
    {
        // The block closes the ledger before the child process opens it. Plan names the recipients
        // first, then Record adds an outcome for each.
        TDeliveryLedger ledger(TDeliveryLedger::PathIn(folder));
        const std::time_t now = std::time(nullptr);
        ledger.Plan({TDeliveryChannel::Email, 77}, {"bob@example.test", "carol@example.test"}, now);
        ledger.Record({TDeliveryChannel::Email, 77},
                      {{"bob@example.test", TDeliveryOutcome::Delivered, "250 ok", {}},
                       {"carol@example.test", TDeliveryOutcome::PermanentFailure, "550 unknown", {}}},
                      now);
        ledger.Sync();
    }
    const std::map<std::string, std::string> env = {{"ORVALET_CONF", conf}};
    std::string out, err;
    ASSERT_EQ(testsupport::RunProgram({testsupport::Orvalet6Path(), "--history", "carol"}, env, dir.Path(), &out, &err), 0)
        << err;
    // Only carol matches the search, but the table shows the entry she belongs to.
    EXPECT_NE(out.find("Email entry 77"), std::string::npos) << out;
    EXPECT_NE(out.find("550 unknown"), std::string::npos) << out;

    out.clear();
    ASSERT_EQ(testsupport::RunProgram({testsupport::Orvalet6Path(), "--history", "--json", "77"}, env, dir.Path(), &out,
                                      &err),
              0)
        << err;
    const auto json = nlohmann::json::parse(out);
    ASSERT_EQ(json["entries"].size(), 1u);
    // Recipients come in the order they were planned: bob was delivered, carol is held after the
    // permanent 550.
    EXPECT_EQ(json["entries"][0]["recipients"][0]["state"], "delivered");
    EXPECT_EQ(json["entries"][0]["recipients"][1]["state"], "held");

    out.clear();
    // Finding nothing is a normal result, so the exit code is still 0.
    ASSERT_EQ(testsupport::RunProgram({testsupport::Orvalet6Path(), "--history", "nobody"}, env, dir.Path(), &out, &err), 0);
    EXPECT_EQ(out, "No delivery history found.\n");
}

}  // namespace

namespace {

// `Orvalet6 --send-test` reads the settings from the database as a cycle
// does: without one it fails with the reason; a wrong call is refused.
TEST(SendTestProgram, FailsWithTheReasonAndRefusesAWrongCall)
{
    testsupport::TTempDir dir{"sendtest-program"};
    const std::map<std::string, std::string> env = {{"ORVALET_CONF", testsupport::WriteTestConf(dir)}};
    std::string out, err;
    // Exit code 1 means the call was well formed but the test could not be sent, with the reason
    // on standard output.
    EXPECT_EQ(testsupport::RunProgram({testsupport::Orvalet6Path(), "--send-test", "email", "jo@example.test"}, env,
                                      dir.Path(), &out, &err),
              1);
    EXPECT_NE(out.find("the database could not be reached"), std::string::npos) << out << err;
    // Exit code 2 means the arguments were refused. The database is just as unreachable here, so
    // getting 2 instead of 1 shows that the unknown channel "fax" is turned down first.
    EXPECT_EQ(testsupport::RunProgram({testsupport::Orvalet6Path(), "--send-test", "fax", "jo@example.test"}, env,
                                      dir.Path(), &out, &err),
              2);
    // The channel is right this time; the blank before the number is what gets the call refused,
    // as it isn't trimmed.
    EXPECT_EQ(testsupport::RunProgram({testsupport::Orvalet6Path(), "--send-test", "sms", " +1555"}, env, dir.Path(),
                                      &out, &err),
              2);
}

}  // namespace
