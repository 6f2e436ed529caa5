// The processing cycle over in-memory stand-ins: order of calls, every log
// line, the settings check, labels, queue clearing and the guard.
#include <gmock/gmock.h>

#include <filesystem>

#include "tests/service/CycleFixture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

TEST_F(CycleTest, StartSetsFoldersAndWritesStartLines)
{
    Start();
    EXPECT_EQ(Global.ApplicationDataFolder, dir.Path() + "/Brellwick Software/Orvalet6");
    EXPECT_EQ(Global.LogFolder, Global.ApplicationDataFolder + "/Logs");
    EXPECT_EQ(Global.ActivityLogFilename, Global.LogFolder + "/Orvalet2030-01-01.log");
    EXPECT_EQ(Global.ServerInfo.ServerIP, "127.0.0.1");
    EXPECT_EQ(Global.ServerInfo.ServerPort, 12600);
    EXPECT_TRUE(fs::is_directory(Global.LogFolder));
    auto lines = testsupport::ActivityEntries(Global.ActivityLogFilename);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Orvalet Service Started - Version " + TfrmMain::VersionText());
    // The second line's wording is left open; it only has to be there. The third is an empty entry
    // that closes the start block.
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[2], "");
    EXPECT_THAT(TfrmMain::VersionText(), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
    frm->NtServiceStop();
    EXPECT_EQ(testsupport::ActivityEntries(Global.ActivityLogFilename).back(), "Orvalet Service Stopped");
}

TEST_F(CycleTest, StartFailsWhenTheLogFolderCannotBeMade)
{
    // A plain file stands where the data folder should be, so no folder can be created below it.
    // NtServiceStart is called directly because the exception has to reach the caller.
    testsupport::WriteFile(dir / "file", "x");
    LocalSettings().Set("data_root", dir / "file");
    EXPECT_ANY_THROW(frm->NtServiceStart());
}

// The specific connection error comes first and the general one second, in both the activity log
// and the error log. The connect is the only recorded call: without a session there is nothing to
// load and nothing to disconnect.
TEST_F(CycleTest, UnreachableDatabaseWritesE20xThenE121AndChangesNothing)
{
    Start();
    dm.ConnectSucceeds = false;
    EXPECT_FALSE(frm->ProcessMessageQueue());
    const std::string e202 =
        "ERROR (E202): A connection could not be established with the Quorvel 5 Server at 127.0.0.1: refused";
    EXPECT_THAT(CycleEntries(), ElementsAre(e202, "ERROR (E121): Unable to connect to database!"));
    EXPECT_THAT(ErrorEntries(), ElementsAre(e202, "ERROR (E121): Unable to connect to database!"));
    EXPECT_THAT(calls, ElementsAre("ConnectToDatabase"));
    // The settings were never loaded, so the check time stays at 1 minute, and the timer is due
    // again after 1 * 60 * 1000 = 60000 ms.
    EXPECT_EQ(Global.ProcessCheckTime, 1);
    EXPECT_FALSE(Global.Processing);
    EXPECT_EQ(frm->ActivityTimer.Interval(), std::chrono::milliseconds(60000));
}

TEST_F(CycleTest, FullCycleCallsEveryStepInOrder)
{
    Start();
    // Clearing the queue needs a success from at least one module. Without this line
    // ClearMessageQueue and its log line would be missing from the lists below.
    email->Outcome = true;
    EXPECT_TRUE(frm->ProcessMessageQueue());
    EXPECT_THAT(calls, ElementsAre("ConnectToDatabase", "LoadOrvaletSettings", "LoadSystemEmailSettings",
                                   "GetSystemSMSSettings", "LoadSystemPushoverSettings", "LockMessageQueue",
                                   "LoadLabels", "Email.ProcessPhoneMessages", "Email.ProcessTextMessages",
                                   "SMS.ProcessPhoneMessages", "SMS.ProcessTextMessages",
                                   "Pushover.ProcessPhoneMessages", "Pushover.ProcessTextMessages",
                                   "ClearMessageQueue", "DisconnectFromDatabase"));
    // The interval text has two exact forms: with 5 it reads "minutes" and has no full stop, with
    // 1 it reads "minute." and has one. The empty entry before the start marker appears only when
    // processing really begins.
    EXPECT_THAT(CycleEntries(),
                ElementsAre("Connected to Quorvel 5 Server.", "Checking for messages to process every 5 minutes", "",
                            "*** Start Processing ***", "Using Windows temp folder.", "Email phone batch",
                            "SMS phone batch", "Pushover phone batch", "*** End Processing ***",
                            "Clearing message queue."));
    // The error log is created by the first error, so a cycle without errors must leave no such
    // file behind.
    EXPECT_FALSE(fs::exists(Global.LogFolder + "/Errors-" + FormatLogDate() + ".log"));
    EXPECT_FALSE(Global.Processing);
}

// The active check comes after the settings are loaded but before LockMessageQueue, so an inactive
// service never takes the queue. It still closes its session.
TEST_F(CycleTest, InactiveServiceWritesOnlyThreeLines)
{
    dm.Settings.Active = false;
    dm.Settings.ProcessCheckTime = 1;
    Start();
    frm->ProcessMessageQueue();
    EXPECT_THAT(CycleEntries(), ElementsAre("Connected to Quorvel 5 Server.",
                                            "Checking for messages to process every 1 minute.",
                                            "The Orvalet service is not active."));
    EXPECT_THAT(calls, ElementsAre("ConnectToDatabase", "LoadOrvaletSettings", "LoadSystemEmailSettings",
                                   "GetSystemSMSSettings", "LoadSystemPushoverSettings", "DisconnectFromDatabase"));
}

// A refused lock is a normal end of the cycle: the result is true because the connection was made,
// although nothing was delivered. Labels are not loaded and no module runs, but the disconnect
// still follows.
TEST_F(CycleTest, AnotherServiceHoldingTheQueueMeansNoDeliveryThisCycle)
{
    dm.Settings.ProcessCheckTime = 1;
    Start();
    dm.LockSucceeds = false;
    EXPECT_TRUE(frm->ProcessMessageQueue());
    EXPECT_THAT(CycleEntries(), ElementsAre("Connected to Quorvel 5 Server.",
                                            "Checking for messages to process every 1 minute.",
                                            "Another Orvalet service is processing the message queue."));
    EXPECT_THAT(calls, ElementsAre("ConnectToDatabase", "LoadOrvaletSettings", "LoadSystemEmailSettings",
                                   "GetSystemSMSSettings", "LoadSystemPushoverSettings", "LockMessageQueue",
                                   "DisconnectFromDatabase"));
}

TEST_F(CycleTest, SettingsAreCopiedIntoGlobal)
{
    dm.Settings.DetailedLog = true;
    dm.Settings.EmailSubjectFormat = 2;
    dm.Settings.EmailSubjectField = 1;
    dm.Settings.TempDirectory = dir.Path();
    dm.Email.SenderEmail = "from@example.test";
    dm.Email.AuthenticationMethods.Authentication = 2;
    dm.Email.AuthenticationMethods.SSLConnection = true;
    dm.Email.AuthenticationMethods.UseTLS = 3;
    dm.SMS.GatewayURL = "http://127.0.0.1:9/";
    dm.SMS.CallbackPort = 81;
    Start();
    // The values are checked after a cycle because the load calls that fetch them are cycle steps.
    // Values expected below but not set above, such as the SMTP server, come from the defaults of
    // the test setup.
    frm->ProcessMessageQueue();
    EXPECT_TRUE(Global.DetailedLog);
    EXPECT_EQ(Global.EmailSubjectFormat, 2);
    EXPECT_EQ(Global.EmailSubjectField, 1);
    EXPECT_EQ(Global.TempDirectory, dir.Path());
    EXPECT_EQ(Global.SMTPServer, "smtp.example.test");
    EXPECT_EQ(Global.SMTPPassword, "secret");
    EXPECT_EQ(Global.SenderEmail, "from@example.test");
    EXPECT_EQ(Global.AuthenticationMethods.Authentication, 2);
    EXPECT_TRUE(Global.AuthenticationMethods.SSLConnection);
    EXPECT_EQ(Global.AuthenticationMethods.UseTLS, 3);
    EXPECT_EQ(Global.SMSSettings.Provider, "Clickatell");
    EXPECT_EQ(Global.SMSSettings.GatewayURL, "http://127.0.0.1:9/");
    EXPECT_EQ(Global.SMSSettings.CallbackPort, 81);
    EXPECT_EQ(Global.PushoverSettings.UserKey, "user");
    EXPECT_EQ(Global.SMSPhoneMessageTemplate, dir / "sp.template");
}

TEST_F(CycleTest, DisabledChannelsAreMentionedOnlyInTheDetailedLog)
{
    dm.Settings.ProcessEmails = dm.Settings.ProcessSMS = dm.Settings.ProcessPushover = false;
    // The undetailed pass runs first. Both passes share one service, and the changed DetailedLog
    // takes effect in the next cycle without a restart.
    for (bool detailed : {false, true}) {
        SCOPED_TRACE(detailed);
        dm.Settings.DetailedLog = detailed;
        // dmEmail() is null until the service has started, so Start runs in the first pass only.
        if (!frm->dmEmail())
            Start();
        // ActivityEntries reads the whole file. Removing it drops the start lines and the previous
        // pass, so the expected list can begin with the connect line.
        fs::remove(ActivityLogPath(startDate));
        frm->ProcessMessageQueue();
        std::vector<std::string> expected = {"Connected to Quorvel 5 Server.",
                                             "Checking for messages to process every 5 minutes", "",
                                             "*** Start Processing ***", "Using Windows temp folder."};
        if (detailed)
            expected.insert(expected.end(), {"Email processing not enabled. No need to process.",
                                             "SMS processing not enabled. No need to process.",
                                             "Pushover processing not enabled. No need to process."});
        // This is the last line of the cycle: with no channel enabled no module reports success,
        // so no clearing line follows.
        expected.push_back("*** End Processing ***");
        EXPECT_THAT(testsupport::ActivityEntries(ActivityLogPath(startDate)), ElementsAreArray(expected));
    }
}

// One temp folder setting and its expected effect. Lines holds just the entries between the start
// and end markers.
struct TTempFolderCase {
    std::string Setting;  // "<dir>" stands for an existing folder
    std::vector<std::string> Lines;
    // True when the cycle must empty Global.TempDirectory although the setting held text.
    bool Cleared;
};

TEST_F(CycleTest, TempFolderLines)
{
    // A blank setting and a missing folder both fall back to the Windows folder, but only the
    // missing folder is emptied in Global. The setting made of spaces and a tab stays there
    // unchanged. An existing folder is used without a log line.
    const TTempFolderCase cases[] = {
        {"", {"Using Windows temp folder."}, false},
        {"  \t ", {"Using Windows temp folder."}, false},
        {"/no/such/folder", {"Specified temp folder does not exist. Using Windows temp folder."}, true},
        {"<dir>", {}, false},
    };
    dm.Settings.ProcessEmails = dm.Settings.ProcessSMS = dm.Settings.ProcessPushover = false;
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting);
        dm.Settings.TempDirectory = c.Setting == "<dir>" ? dir.Path() : c.Setting;
        fs::remove(ActivityLogPath(startDate));
        frm->ProcessMessageQueue();
        auto lines = testsupport::ActivityEntries(ActivityLogPath(startDate));
        // Four entries come before the temp folder line (connect, interval, empty, start marker)
        // and one after it (end marker). With fewer than five the iterator range below would be
        // invalid; with exactly five it is empty, as for the existing folder.
        ASSERT_GE(lines.size(), 5u);
        std::vector<std::string> between(lines.begin() + 4, lines.end() - 1);
        EXPECT_THAT(between, ElementsAreArray(c.Lines));
        EXPECT_EQ(Global.TempDirectory.empty(), c.Cleared || c.Setting.empty());
    }
}

TEST_F(CycleTest, EverySettingsProblemIsReportedInCodeOrderThenE120)
{
    dm.Settings = TOrvaletSettings{};
    dm.Settings.ProcessEmails = dm.Settings.ProcessSMS = dm.Settings.ProcessPushover = true;
    dm.Settings.Active = true;
    dm.Settings.LimitLogs = true;
    dm.Settings.MaximumLogCount = 0;  // pruning would delete every log
    // This template has a name but no file, so it yields only E112 with its path. The templates
    // left empty yield two problems each, for example E104 and E106, the second with empty
    // parentheses.
    dm.Settings.SMSTextMessageTemplate = dir / "missing.template";
    dm.Email = {};
    dm.SMS = {};
    dm.Pushover = {};
    Start();
    frm->ProcessMessageQueue();
    // The check does not stop at the first problem. E122 comes after the Pushover checks, and the
    // E120 summary closes the list. The same lines, E120 included, must also reach the error log.
    const std::vector<std::string> problems = {
        "ERROR (E100): An SMTP Server has not been specified!",
        "ERROR (E101): An SMTP Port has not been specified!",
        "ERROR (E102): An SMTP Account Username has not been specified!",
        "ERROR (E103): An SMTP Account Password has not been specified!",
        "ERROR (E104): The Email Phone Message Template has not been specified!",
        "ERROR (E105): The Email Text Message Template has not been specified!",
        "ERROR (E106): The specified Email Phone Message Template () does not exist!",
        "ERROR (E107): The specified Email Text Message Template () does not exist!",
        "ERROR (E108): An SMS Gateway has not been selected!",
        "ERROR (E109): The SMS Phone Message Template has not been specified!",
        "ERROR (E111): The specified SMS Phone Message Template () does not exist!",
        "ERROR (E112): The specified SMS Text Message Template (" + dir.Path() + "/missing.template) does not exist!",
        "ERROR (E113): A Pushover Application Key has not been specified!",
        "ERROR (E114): A Pushover User Key has not been specified!",
        "ERROR (E115): The Pushover Phone Message Template has not been specified!",
        "ERROR (E116): The Pushover Text Message Template has not been specified!",
        "ERROR (E117): The specified Pushover Phone Message Template () does not exist!",
        "ERROR (E118): The specified Pushover Text Message Template () does not exist!",
        "ERROR (E122): A Sender Email Address has not been specified!",
        "ERROR (E120): There were one or more problems with the settings. Please see above for more details.",
    };
    std::vector<std::string> expected = {"Connected to Quorvel 5 Server.",
                                         "Checking for messages to process every 5 minutes"};
    expected.insert(expected.end(), problems.begin(), problems.end());
    EXPECT_THAT(CycleEntries(), ElementsAreArray(expected));
    EXPECT_THAT(ErrorEntries(), ElementsAreArray(problems));
    EXPECT_TRUE(fs::exists(ActivityLogPath(startDate))) << "no pruning after a failed check";
    EXPECT_EQ(calls.back(), "DisconnectFromDatabase");
    // 5 minutes * 60 * 1000 = 300000 ms. The interval is applied before the settings check can end
    // the cycle.
    EXPECT_EQ(frm->ActivityTimer.Interval(), std::chrono::milliseconds(300000)) << "check time still applied";
}

TEST_F(CycleTest, AccountNotRequiredSkipsUsernameAndPasswordChecks)
{
    dm.Settings.ProcessSMS = dm.Settings.ProcessPushover = false;
    dm.Email.AccountUsername.clear();
    dm.Email.AccountPassword.clear();
    dm.Email.UsernameNotRequired = true;
    Start();
    frm->ProcessMessageQueue();
    // A single settings problem would end the cycle before this marker, so its presence shows that
    // neither E102 nor E103 was raised.
    EXPECT_THAT(CycleEntries(), ::testing::Contains("*** Start Processing ***"));
}

// The password of an XOAUTH2 account whose token comes from its endpoint is
// not asked for; without the endpoint it is.
TEST_F(CycleTest, AnXOAuth2AccountWithATokenEndpointNeedsNoPassword)
{
    const std::string e103 = "ERROR (E103): An SMTP Account Password has not been specified!";
    dm.Settings.ProcessSMS = dm.Settings.ProcessPushover = false;
    dm.Email.AccountPassword.clear();
    dm.Email.AuthenticationMethods.AuthenticationMethod = 4;
    LocalSettings().Set("smtp_oauth_token_url", "https://127.0.0.1:9/token");
    Start();
    frm->ProcessMessageQueue();
    EXPECT_THAT(CycleEntries(), ::testing::Not(::testing::Contains(e103)));
    EXPECT_THAT(CycleEntries(), ::testing::Contains("*** Start Processing ***"));

    // The endpoint is a local setting read again in each cycle, so removing it works without a
    // restart. The log still holds the first cycle's lines, but E103 was shown to be absent from
    // them, so finding it now proves that the second cycle wrote it.
    LocalSettings().Set("smtp_oauth_token_url", "");
    frm->ProcessMessageQueue();
    EXPECT_THAT(CycleEntries(), ::testing::Contains(e103));
}

// The settings check comes before the active check. With a problem present the cycle ends at E120,
// and the line saying that the service is not active is not written.
TEST_F(CycleTest, InactiveServiceStillChecksItsChannels)
{
    dm.Settings.Active = false;
    dm.Settings.ProcessSMS = dm.Settings.ProcessPushover = false;
    dm.Email.MailServer.clear();
    Start();
    frm->ProcessMessageQueue();
    auto lines = CycleEntries();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "ERROR (E100): An SMTP Server has not been specified!");
    EXPECT_THAT(lines[3], HasSubstr("ERROR (E120)"));
}

// One scenario of two cycles, of which only the second is judged. An empty outcome means the
// module reports nothing new, which differs from reporting false: an earlier result then stays in
// force.
struct TClearCase {
    const char* Name;
    bool Email, SMS, Pushover;            // channels switched on
    std::optional<bool> EmailOutcome[2];  // outcome in the first and second cycle
    std::optional<bool> SMSOutcome[2];
    bool ClearedInSecondCycle;
};

// One success is enough, even one kept from an earlier cycle. In the third case email succeeds in
// cycle one and is switched off for cycle two, where SMS fails; the queue is still cleared because
// the email result is still true.
TEST_F(CycleTest, QueueIsClearedWhenAnyModuleReportsSuccess)
{
    const TClearCase cases[] = {
        {"sms only succeeds", false, true, false, {{}, {}}, {{}, true}, true},
        {"nothing ran", false, false, false, {{}, {}}, {{}, {}}, false},
        {"sms fails, email flag left from before", true, true, false, {true, {}}, {{}, false}, true},
        {"both fail", true, true, false, {false, false}, {false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case needs a new service, since module results outlive a cycle and would leak into
        // the next case. TearDown goes first because the framework has already run SetUp, and the
        // settings must be assigned after both.
        TearDown();
        SetUp();
        dm.Settings.ProcessEmails = c.Email;
        dm.Settings.ProcessSMS = c.SMS;
        dm.Settings.ProcessPushover = c.Pushover;
        Start();
        for (int cycle = 0; cycle < 2; ++cycle) {
            email->Outcome = c.EmailOutcome[cycle];
            sms->Outcome = c.SMSOutcome[cycle];
            if (cycle == 1) {
                // Applies to every case, so in the second cycle email can count only through its
                // result from the first. Clearing calls keeps a ClearMessageQueue of the first
                // cycle out of the search below.
                dm.Settings.ProcessEmails = false;  // switched off between the cycles
                calls.clear();
            }
            frm->ProcessMessageQueue();
        }
        bool cleared = std::find(calls.begin(), calls.end(), "ClearMessageQueue") != calls.end();
        EXPECT_EQ(cleared, c.ClearedInSecondCycle);
    }
}

TEST_F(CycleTest, ExceptionEscapingTheStepsIsLoggedAndClosesTheSession)
{
    Start();
    // LoadLabels follows LockMessageQueue, so the exception strikes with the session open and the
    // queue taken. The result is still true because it reflects the connection, not the steps
    // after it.
    dm.ThrowFrom = "LoadLabels";
    EXPECT_TRUE(frm->ProcessMessageQueue());
    EXPECT_EQ(calls.back(), "DisconnectFromDatabase");
    EXPECT_FALSE(Global.Processing);
    auto errors = ErrorEntries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("boom"));
    // The error is the last activity entry: the end marker is skipped when a step throws.
    EXPECT_EQ(CycleEntries().back(), errors[0]);

    // A second cycle on the same service must get through to its disconnect, which shows that the
    // failed one left nothing blocking it.
    dm.ThrowFrom.clear();
    calls.clear();
    EXPECT_TRUE(frm->ProcessMessageQueue());
    EXPECT_EQ(calls.back(), "DisconnectFromDatabase");
}

// A throwing connect is treated like one that returns false: the result is false and E121 follows.
// The first line carries the exception's text instead of E202.
TEST_F(CycleTest, ExceptionFromTheConnectCountsAsAFailedConnect)
{
    Start();
    dm.ThrowFrom = "ConnectToDatabase";
    EXPECT_FALSE(frm->ProcessMessageQueue());
    auto lines = CycleEntries();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("boom"));
    EXPECT_EQ(lines[1], "ERROR (E121): Unable to connect to database!");
    EXPECT_FALSE(Global.Processing);
}

// Only the disconnect throws here, after the other steps have run normally. The exception must
// stay inside ProcessMessageQueue, and Processing must still be reset.
TEST_F(CycleTest, ExceptionInTheDisconnectAfterAnEscapedOneIsContained)
{
    Start();
    dm.ThrowFrom = "DisconnectFromDatabase";
    EXPECT_NO_THROW(frm->ProcessMessageQueue());
    EXPECT_FALSE(Global.Processing);
}

TEST_F(CycleTest, SendNowDuringACycleWritesOneLineAndStartsNothing)
{
    Start();
    // The callback fires inside the email phone batch, so the request arrives on the cycle's own
    // thread while that cycle is running.
    email->DuringPhoneRun = [this] { frm->AppCommsReceive(0, "SEND_NOW"); };
    frm->ProcessMessageQueue();
    auto lines = CycleEntries();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Manually sending messages!"), 1);
    // The request is logged before the guard turns it away, so its line appears although there is
    // only one connect.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ConnectToDatabase"), 1);
    auto at = std::find(lines.begin(), lines.end(), "Manually sending messages!");
    // Makes stepping back to the preceding entry valid. That entry must be the batch line, which
    // shows that the request was logged at once and not after the cycle.
    ASSERT_NE(at, lines.begin());
    EXPECT_EQ(*(at - 1), "Email phone batch");
}

TEST_F(CycleTest, OnlyTheExactSendNowOfTypeZeroStartsACycle)
{
    struct TMessage {
        int Type;
        std::string Bytes;
    };
    // The text must match in case, length and content, with no trimming. The explicit length 9
    // keeps the trailing zero byte after the 8 letters; without it the string would end at the
    // zero and equal the valid command.
    const TMessage ignored[] = {
        {0, "send_now"}, {0, "SEND_NOW "}, {0, std::string("SEND_NOW\0", 9)}, {1, "SEND_NOW"}, {0, ""},
        {0, "SEND_NO"},
    };
    Start();
    for (const auto& m : ignored)
        frm->AppCommsReceive(m.Type, m.Bytes);
    EXPECT_THAT(CycleEntries(), IsEmpty());
    EXPECT_THAT(calls, IsEmpty());
    // The valid command comes last, so it also shows that the ignored messages did not disturb the
    // handler. Its own line is written before the connect.
    frm->AppCommsReceive(0, "SEND_NOW");
    auto lines = CycleEntries();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Manually sending messages!");
    EXPECT_EQ(lines[1], "Connected to Quorvel 5 Server.");
}

// What the Manager reads from the service's answers: its state, and what a
// Send Now came to.
TEST_F(CycleTest, TheServiceAnswersStatusAndWhatASendNowCameTo)
{
    Start();
    EXPECT_EQ(frm->AppCommsAnswer(0, "STATUS"), "RUNNING");
    EXPECT_THAT(calls, IsEmpty()) << "a question starts no cycle";

    std::string duringCycle, sendNowDuringCycle;
    // Runs inside the cycle that the SEND_NOW below starts. The answers are stored and compared
    // once that call has returned.
    email->DuringPhoneRun = [&] {
        duringCycle = frm->AppCommsAnswer(0, "STATUS");
        sendNowDuringCycle = frm->AppCommsAnswer(0, "SEND_NOW");
    };
    // No module outcome is set in this test, so SENT tells that the cycle ran with a connection,
    // not that a message was delivered. A failed connect gives NOT_SENT further down.
    EXPECT_EQ(frm->AppCommsAnswer(0, "SEND_NOW"), "SENT");
    EXPECT_EQ(duringCycle, "PROCESSING");
    EXPECT_EQ(sendNowDuringCycle, "BUSY");

    email->DuringPhoneRun = nullptr;
    dm.ConnectSucceeds = false;
    EXPECT_EQ(frm->AppCommsAnswer(0, "SEND_NOW"), "NOT_SENT");
    EXPECT_EQ(frm->AppCommsAnswer(1, "STATUS"), "") << "other message types are not answered";
    EXPECT_EQ(frm->AppCommsAnswer(0, "status"), "");
}

// The log date is renewed within the cycle, after the connect and before the interval line, so the
// first cycle of a new day is split over two files.
TEST_F(CycleTest, LogFollowsTheDateFromTheFirstCycleAfterMidnight)
{
    Start();
    dm.Settings.Active = false;
    frm->ProcessMessageQueue();
    today = "2030-01-02";
    frm->ProcessMessageQueue();
    auto first = CycleEntries("2030-01-01");
    // Three lines from the first cycle plus the connect line of the second.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[3], "Connected to Quorvel 5 Server.") << "the connect line still goes to the old day";
    EXPECT_THAT(CycleEntries("2030-01-02"),
                ElementsAre("Checking for messages to process every 5 minutes", "The Orvalet service is not active."));
    EXPECT_EQ(Global.ActivityLogFilename, ActivityLogPath("2030-01-02"))
        << "the mail adapters' lines follow the calendar day too";
}

// After a stop the cycle is refused before the connect, and the false result is the same as for a
// failed connect.
TEST_F(CycleTest, StopAfterStopDoesNotRunCycles)
{
    Start();
    frm->NtServiceStop();
    calls.clear();
    EXPECT_FALSE(frm->ProcessMessageQueue());
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_FALSE(Global.Processing);
}

TEST_F(CycleTest, StopWaitsForTheRunningCycle)
{
    Start();
    // The flag lives outside the email module because it has to be read after the module is gone.
    bool emailDestroyed = false;
    email->Destroyed = &emailDestroyed;
    std::thread stopper;
    // The stop needs its own thread: it has to wait for the very cycle in which this callback
    // runs. The thread object is declared outside so that it can be joined after the cycle.
    email->DuringPhoneRun = [&] { stopper = std::thread([this] { frm->NtServiceStop(); }); };
    // SMS runs after both email batches, when the stop has already been requested. The email
    // module must still exist then, since the cycle has not finished with it.
    sms->DuringPhoneRun = [&] { EXPECT_FALSE(emailDestroyed); };
    frm->ProcessMessageQueue();
    // Joining guarantees that the stop has finished before the flag and the log are read. A thread
    // still joinable at the end of the test would terminate the program.
    stopper.join();
    EXPECT_TRUE(emailDestroyed);
    auto lines = CycleEntries();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "Orvalet Service Stopped");
    // The end marker directly before the stop line shows that the cycle ran to its normal end and
    // that the stop was logged only afterwards.
    EXPECT_EQ(lines[lines.size() - 2], "*** End Processing ***");
}
