// The cycle's own steps: label captions, log pruning and the check time that
// resets the timer.
#include <gmock/gmock.h>

#include <filesystem>

#include "CycleFixture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST_F(CycleTest, EmptyLabelListGivesTheBuiltInCaptions)
{
    Start();
    frm->LoadMessageLabels();
    const TMessageLabels& l = Global.MessageLabels;
    EXPECT_EQ(l.ToLabel, "To");
    EXPECT_EQ(l.CallerLabel, "Caller");
    EXPECT_EQ(l.FromLabel, "From");
    EXPECT_EQ(l.MessageTitle, "While You Were Out");
    EXPECT_EQ(l.Phoned, "&Phoned");
    EXPECT_EQ(l.ReturnedCall, "&Returned your call");
    EXPECT_EQ(l.CameToSeeYou, "&Came to see you");
    EXPECT_EQ(l.NoActionReq, "&No action required");
    EXPECT_EQ(l.PleasePhone, "P&lease phone");
    EXPECT_EQ(l.WillPhoneAgain, "&Will phone again");
    EXPECT_EQ(l.WillDropBy, "Will &drop by again");
    EXPECT_EQ(l.WantsToSeeYou, "Wants to &see you");
    EXPECT_EQ(l.WillBeInAt, "Will &be in at");
    EXPECT_EQ(l.Subject, "Subject");
}

TEST_F(CycleTest, LabelNamesMapExactlyOntoTheirFields)
{
    dm.Labels = {
        {"ToLabel", "An"},
        {"MessageTitleLabel", "Telefonnotiz"},
        {"ReturnedYourCallLabel", "Rief zurück"},
        {"NoActionRequiredLabel", "Nichts"},
        {"WillDropByAgainLabel", "Kommt vorbei"},
        {"SubjectLabel", "Betreff"},
        {"tolabel", "wrong case"},
        {"Unknown", "ignored"},
    };
    Start();
    frm->LoadMessageLabels();
    const TMessageLabels& l = Global.MessageLabels;
    EXPECT_EQ(l.ToLabel, "An");
    EXPECT_EQ(l.MessageTitle, "Telefonnotiz");
    EXPECT_EQ(l.ReturnedCall, "Rief zurück");
    EXPECT_EQ(l.NoActionReq, "Nichts");
    EXPECT_EQ(l.WillDropBy, "Kommt vorbei");
    EXPECT_EQ(l.Subject, "Betreff");
    EXPECT_EQ(l.CallerLabel, "") << "fields without an entry keep their value";
    EXPECT_EQ(l.Phoned, "");
}

TEST_F(CycleTest, UnknownLabelNamesLeaveEveryCaptionAsItWas)
{
    Start();
    frm->LoadDefaultLabels();
    Global.MessageLabels.ToLabel = "kept";
    dm.Labels = {{"Nothing", "x"}, {"PHONEDLABEL", "y"}};
    frm->LoadMessageLabels();
    EXPECT_EQ(Global.MessageLabels.ToLabel, "kept");
    EXPECT_EQ(Global.MessageLabels.Phoned, "&Phoned");
}

namespace {

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Day(int n)
{
    return std::string("2030-01-") + (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

struct TPruneCase {
    const char* Name;
    int ActivityLogs, ErrorLogs;
    bool LimitLogs;
    int MaximumLogCount;
    int ErrorLogsLeft, ActivityLogsLeft;
};

TEST_F(CycleTest, PruningKeepsTheNewestLogsAndTakesErrorLogsFirst)
{
    const TPruneCase cases[] = {
        {"25 + 10, keep 30", 25, 10, true, 30, 5, 25},
        {"25 + 10, keep 12", 25, 10, true, 12, 0, 12},
        {"fewer than the limit", 3, 2, true, 30, 2, 3},
        {"keep 0 deletes all", 3, 2, true, 0, 0, 0},
        {"limit off", 25, 10, false, 1, 10, 25},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Global.LogFolder);
        fs::create_directories(Global.LogFolder);
        for (int i = 1; i <= c.ActivityLogs; ++i)
            testsupport::WriteFile(Global.LogFolder + "/Orvalet" + Day(i) + ".log", "x");
        for (int i = 1; i <= c.ErrorLogs; ++i)
            testsupport::WriteFile(Global.LogFolder + "/Errors-" + Day(i) + ".log", "x");
        Global.LimitLogs = c.LimitLogs;
        Global.MaximumLogCount = c.MaximumLogCount;
        frm->DeleteOldLogFiles();
        auto left = FilesIn(Global.LogFolder);
        auto errors = std::count_if(left.begin(), left.end(), [](auto& n) { return n.rfind("Errors-", 0) == 0; });
        EXPECT_EQ(errors, c.ErrorLogsLeft);
        EXPECT_EQ(static_cast<int>(left.size() - errors), c.ActivityLogsLeft);
        if (c.ErrorLogsLeft > 0 && c.ErrorLogsLeft < c.ErrorLogs) {
            EXPECT_EQ(left.front(), "Errors-" + Day(c.ErrorLogs - c.ErrorLogsLeft + 1) + ".log") << "the oldest went first";
        }
    }
}

TEST_F(CycleTest, PruningSortsIgnoringCaseAndSkipsOtherFiles)
{
    Start();
    fs::remove_all(Global.LogFolder);
    fs::create_directories(Global.LogFolder + "/folder.log");
    for (const char* name : {"b.LOG", "A.log", "c.log", ".hidden.log", "notes.txt", "d.logx"})
        testsupport::WriteFile(Global.LogFolder + "/" + name, "x");
    Global.LimitLogs = true;
    Global.MaximumLogCount = 1;
    frm->DeleteOldLogFiles();
    EXPECT_THAT(FilesIn(Global.LogFolder), ElementsAre(".hidden.log", "c.log", "d.logx", "folder.log", "notes.txt"));
}

TEST_F(CycleTest, PruningFailureStaysOutOfTheActivityLog)
{
    Start();
    Global.LimitLogs = true;
    Global.MaximumLogCount = 1;
    Global.LogFolder = dir / "no-such-folder";
    EXPECT_NO_THROW(frm->DeleteOldLogFiles());
    EXPECT_EQ(testsupport::ActivityEntries(Global.ActivityLogFilename).size(), 3u);
}

struct TCheckTimeCase {
    int Stored;
    const char* Line;
    long long IntervalMs;
    bool TimerRestarted;
};

TEST_F(CycleTest, CheckTimeIsLoggedAndAppliedToTheTimer)
{
    const TCheckTimeCase cases[] = {
        {5, "Checking for messages to process every 5 minutes", 300000, true},
        {1, "Checking for messages to process every 1 minute.", 60000, false},
        {2, "Checking for messages to process every 2 minutes", 120000, true},
        {0, "Checking for messages to process every 1 minute.", 60000, false},
        {-3, "Checking for messages to process every 1 minute.", 60000, false},
        {100, "Checking for messages to process every 100 minutes", 6000000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        TearDown();
        SetUp();
        fs::remove_all(dir / "Brellwick Software");
        dm.Settings.Active = false;
        dm.Settings.ProcessCheckTime = c.Stored;
        const TTimePoint started = now;
        Start();
        EXPECT_EQ(frm->ActivityTimer.NextDue(), started + seconds(60)) << "first tick 60 s after start";
        now = started + seconds(60);
        ASSERT_TRUE(frm->ActivityTimer.TakeTick());
        now += seconds(7);  // the cycle takes a while
        frm->ActivityTimerTimer();
        EXPECT_EQ(CycleEntries()[1], c.Line);
        EXPECT_EQ(frm->ActivityTimer.Interval(), milliseconds(c.IntervalMs));
        EXPECT_EQ(frm->ActivityTimer.NextDue(),
                  c.TimerRestarted ? now + milliseconds(c.IntervalMs) : started + seconds(120));
    }
}

TEST_F(CycleTest, SendNowCycleDoesNotMoveTheTimer)
{
    dm.Settings.ProcessCheckTime = 1;
    const TTimePoint started = now;
    Start();
    now += seconds(30);
    frm->AppCommsReceive(0, "SEND_NOW");
    EXPECT_EQ(frm->ActivityTimer.NextDue(), started + seconds(60));
}

TEST_F(CycleTest, ChangedCheckTimeTakesEffectAtTheEndOfTheNextCycle)
{
    dm.Settings.Active = false;
    Start();
    now += seconds(60);
    ASSERT_TRUE(frm->ActivityTimer.TakeTick());
    frm->ActivityTimerTimer();  // stored 5: period becomes 5 minutes
    dm.Settings.ProcessCheckTime = 2;  // changed in the Manager
    now += seconds(299);
    EXPECT_FALSE(frm->ActivityTimer.TakeTick());
    now += seconds(1);
    ASSERT_TRUE(frm->ActivityTimer.TakeTick()) << "the tick still comes at the old interval";
    frm->ActivityTimerTimer();
    EXPECT_EQ(frm->ActivityTimer.NextDue(), now + seconds(120));
}

TEST_F(CycleTest, FailedConnectLeavesTheCheckTimeAndTimer)
{
    dm.Settings.Active = false;
    Start();
    frm->ProcessMessageQueue();
    ASSERT_EQ(Global.ProcessCheckTime, 5);
    auto due = frm->ActivityTimer.NextDue();
    dm.ConnectSucceeds = false;
    dm.Settings.ProcessCheckTime = 9;
    now += seconds(10);
    frm->ProcessMessageQueue();
    EXPECT_EQ(Global.ProcessCheckTime, 5);
    EXPECT_EQ(frm->ActivityTimer.NextDue(), due);
}
