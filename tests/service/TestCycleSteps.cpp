// The cycle's own steps: label captions, log pruning and the check time that
// resets the timer.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tests/service/CycleFixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs single steps of the service cycle on the fixture's form `frm`, or whole cycles through
// ProcessMessageQueue, ActivityTimerTimer and AppCommsReceive. Input comes from `dm`, which plays
// the database, and from files laid out on disk; results are read back from Global, the log files,
// stderr and the ActivityTimer. Time is the fixture's `now` and `today`, moved by hand, so the
// timer checks need no waiting. Start() has to come before the steps, and a value changed in `dm`
// counts only from the next step that loads it.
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
    // The listed names are not the field names: ReturnedYourCallLabel fills ReturnedCall and
    // MessageTitleLabel fills MessageTitle. "tolabel" stands after "ToLabel" on purpose, since a
    // match that ignored case would then replace "An".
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
    // One entry in the list is enough to turn off the built-in captions, so labels without an
    // entry stay empty here instead of becoming "Caller" or "&Phoned".
    EXPECT_EQ(l.CallerLabel, "") << "fields without an entry keep their value";
    EXPECT_EQ(l.Phoned, "");
}

TEST_F(CycleTest, UnknownLabelNamesLeaveEveryCaptionAsItWas)
{
    Start();
    frm->LoadDefaultLabels();
    // A text found neither in the built-in captions nor in the list, so a second load of the
    // defaults would show by turning it back into "To".
    Global.MessageLabels.ToLabel = "kept";
    // The list is not empty, only without a match, so the fallback for an empty list must not run.
    dm.Labels = {{"Nothing", "x"}, {"PHONEDLABEL", "y"}};
    frm->LoadMessageLabels();
    EXPECT_EQ(Global.MessageLabels.ToLabel, "kept");
    EXPECT_EQ(Global.MessageLabels.Phoned, "&Phoned");
}

namespace {

// Gives bare names, including those of subfolders and links. They are sorted because
// directory_iterator has no fixed order and callers compare whole lists. Throws if the folder does
// not exist.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The zero padding makes names sort by date as plain text: Day(5) is "2030-01-05" and comes before
// Day(10). Meant for n from 1 to 31.
std::string Day(int n)
{
    return std::string("2030-01-") + (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

// Files of one kind: "<prefix>yyyy-mm-dd<suffix>" for days 1..n.
struct TLogKind {
    const char* Prefix;
    const char* Suffix;
    bool InDataFolder;
};
// The position in this table is the index into Made and Left. Entries 1 and 2 build identical file
// names, so only the folder tells an activity log from a processor log.
const TLogKind kLogKinds[] = {
    {"Errors-", ".log", false}, {"Orvalet", ".log", false}, {"Orvalet", ".log", true}, {"SMSLog", ".txt", true}};

struct TPruneCase {
    const char* Name;
    int Made[4];  // error, activity, processor and SMS logs, days 1..n; the newest day is today
    bool LimitLogs;
    int MaximumLogCount;
    int Left[4];
};

// Matches the prefix and the total length, where 10 is the length of yyyy-mm-dd:
// "Orvalet2030-01-05.log" has 7 + 10 + 4 = 21 characters. Pass the listing of one folder only, or
// activity and processor logs are counted together.
int CountKind(const std::vector<std::string>& names, const TLogKind& kind)
{
    return static_cast<int>(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
        return n.rfind(kind.Prefix, 0) == 0 && n.size() == std::strlen(kind.Prefix) + 10 + std::strlen(kind.Suffix);
    }));
}

TEST_F(CycleTest, PruningKeepsTheNewestLogsOfBothFoldersAndNeverToday)
{
    // The limit holds for each folder by itself, and files go in name order. With "keep 12" the
    // log folder has 10 + 25 = 35 files, so 23 must go: all 10 error logs, then 13 activity logs,
    // leaving 0 and 12. The data folder also loses 23 of 35, all of them processor logs, leaving 2
    // and 10.
    const TPruneCase cases[] = {
        {"keep 30: old error and processor logs go first", {10, 25, 25, 10}, true, 30, {5, 25, 20, 10}},
        {"keep 12", {10, 25, 25, 10}, true, 12, {0, 12, 2, 10}},
        {"fewer than the limit", {2, 3, 3, 2}, true, 30, {2, 3, 3, 2}},
        {"keep 1 keeps today's error log too", {3, 3, 3, 3}, true, 1, {1, 1, 1, 1}},
        {"keep 0 keeps only today's", {2, 3, 3, 3}, true, 0, {0, 1, 1, 1}},
        {"limit off", {10, 25, 5, 5}, false, 1, {10, 25, 5, 5}},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Files from the case before would add to the counts, so each case begins with emptied
        // folders.
        fs::remove_all(Global.ApplicationDataFolder);
        fs::create_directories(Global.LogFolder);
        // Today follows the largest count, so a kind with fewer files has none from today. In
        // "keep 0" today is 2030-01-03 while the two error logs end at 2030-01-02, which is why
        // both go and the other kinds keep one each.
        today = Day(*std::max_element(std::begin(c.Made), std::end(c.Made)));
        for (int k = 0; k < 4; ++k)
            for (int i = 1; i <= c.Made[k]; ++i)
                testsupport::WriteFile((kLogKinds[k].InDataFolder ? Global.ApplicationDataFolder : Global.LogFolder) +
                                           "/" + kLogKinds[k].Prefix + Day(i) + kLogKinds[k].Suffix,
                                       "x");
        Global.LimitLogs = c.LimitLogs;
        Global.MaximumLogCount = c.MaximumLogCount;
        frm->DeleteOldLogFiles();
        for (int k = 0; k < 4; ++k) {
            auto left = FilesIn(kLogKinds[k].InDataFolder ? Global.ApplicationDataFolder : Global.LogFolder);
            EXPECT_EQ(CountKind(left, kLogKinds[k]), c.Left[k]) << kLogKinds[k].Prefix << " in data folder "
                                                                << kLogKinds[k].InDataFolder;
            // The count alone would also fit if the wrong files had been deleted, so the last day
            // made of each surviving kind is looked up by name.
            if (c.Left[k] > 0 && c.Made[k] > 0) {
                auto newest = std::string(kLogKinds[k].Prefix) + Day(c.Made[k]) + kLogKinds[k].Suffix;
                EXPECT_THAT(left, Contains(newest)) << "the newest stays";
            }
        }
    }
}

TEST_F(CycleTest, PruningSortsIgnoringCaseAndSkipsOtherFiles)
{
    Start();
    // Also takes away the activity log written since Start(), which would otherwise stay as
    // today's log and turn up in the list below.
    fs::remove_all(Global.LogFolder);
    fs::create_directories(Global.LogFolder + "/folder.log");
    for (const char* name : {"b.LOG", "A.log", "c.log", ".hidden.log", "notes.txt", "d.logx"})
        testsupport::WriteFile(Global.LogFolder + "/" + name, "x");
    // The link has a .log name but is no regular file; like folder.log it must be left alone.
    fs::create_symlink(dir / "elsewhere.log", Global.LogFolder + "/link.log");
    // The data folder keeps everything but dated processor and SMS logs.
    const char* keptInData[] = {"ep.txt", "Orvalet.ini", "Deliveries.db", "Orvalet-notes.log", "SMSLog.txt",
                                "Orvalet2030-1-1.log"};
    // These are near misses of the dated pattern: "SMSLog.txt" has no date, and
    // "Orvalet2030-1-1.log" lacks the zero padding.
    for (const char* name : keptInData)
        testsupport::WriteFile(Global.ApplicationDataFolder + "/" + name, "x");
    Global.LimitLogs = true;
    // With a limit of 0 every file recognised as an old log goes, so whatever is left shows what
    // pruning does not take for a log.
    Global.MaximumLogCount = 0;
    frm->DeleteOldLogFiles();
    EXPECT_THAT(FilesIn(Global.LogFolder),
                ElementsAre(".hidden.log", "d.logx", "folder.log", "link.log", "notes.txt"));
    for (const char* name : keptInData)
        EXPECT_TRUE(fs::exists(Global.ApplicationDataFolder + "/" + name)) << name;
}

TEST_F(CycleTest, ALogFolderRemovedBetweenTwoCyclesIsMadeAgain)
{
    Start();
    // An inactive service ends its cycle before delivery, which keeps the log down to three known
    // lines.
    dm.Settings.Active = false;
    frm->ProcessMessageQueue();
    // The entries of Start() and of the first cycle vanish with the folder, so the list checked
    // below comes from the second cycle alone.
    fs::remove_all(Global.LogFolder);
    testing::internal::CaptureStderr();
    frm->ProcessMessageQueue();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_directory(Global.LogFolder));
    EXPECT_THAT(testsupport::ActivityEntries(ActivityLogPath(today)),
                ElementsAre("Connected to Quorvel 5 Server.", "Checking for messages to process every 5 minutes",
                            "The Orvalet service is not active."));
    EXPECT_EQ(err, "");
}

TEST_F(CycleTest, AnUnwritableLogIsReportedOncePerCycleAndDeliveryGoesOn)
{
    Start();
    // A folder where today's activity log should be: every line to it fails.
    fs::remove(ActivityLogPath(today));
    // A folder in the file's place makes opening it fail even for root, whom file permissions
    // would not stop.
    fs::create_directories(ActivityLogPath(today));
    // The second round shows that the report is limited per cycle and not per process: each cycle
    // has to give exactly one line on stderr again.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        testing::internal::CaptureStderr();
        calls.clear();
        EXPECT_TRUE(frm->ProcessMessageQueue());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(calls, Contains("Email.ProcessPhoneMessages")) << "delivery went on";
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_THAT(err, HasSubstr("cannot write to the log " + ActivityLogPath(today)));
    }
}

TEST_F(CycleTest, ATemplatePathCannotForgeALogLine)
{
    Start();
    // Has the shape of a real entry, with date, time and two spaces, so after a raw line break it
    // would pass for one.
    const std::string forged = "2030-01-01  00:00:00  Orvalet Service Stopped";
    dm.Settings.EmailPhoneMessageTemplate = dir / ("x\r\n" + forged);
    frm->ProcessMessageQueue();
    // CR and LF must come out as the visible text \x0D\x0A, which keeps the whole path within one
    // entry.
    const std::string expected = "ERROR (E106): The specified Email Phone Message Template (" + dir.Path() +
                                 "/x\\x0D\\x0A" + forged + ") does not exist!";
    EXPECT_THAT(CycleEntries(), Contains(expected));
    EXPECT_THAT(ErrorEntries(), Contains(expected));
    // Reads the physical lines of both logs. The true entry ends in "does not exist!", so a line
    // ending in the forged text could only come from an unescaped break.
    for (const auto& file : {ActivityLogPath(today), Global.LogFolder + "/Errors-" + FormatLogDate() + ".log"})
        for (const auto& line : testsupport::ReadLines(file))
            EXPECT_THAT(line, ::testing::Not(::testing::EndsWith("  Orvalet Service Stopped"))) << file;
}

TEST_F(CycleTest, PruningFailureStaysOutOfTheActivityLog)
{
    Start();
    Global.LimitLogs = true;
    Global.MaximumLogCount = 1;
    Global.LogFolder = dir / "no-such-folder";
    EXPECT_NO_THROW(frm->DeleteOldLogFiles());
    // Three entries are there before pruning runs; a fourth would be the failure.
    EXPECT_EQ(testsupport::ActivityEntries(Global.ActivityLogFilename).size(), 3u);
}

struct TCheckTimeCase {
    // Minutes as the settings hold them; values below 1 count as 1.
    int Stored;
    const char* Line;
    long long IntervalMs;
    // False where the resulting interval is the 60000 ms the timer already has, as then its due
    // time must not shift.
    bool TimerRestarted;
};

TEST_F(CycleTest, CheckTimeIsLoggedAndAppliedToTheTimer)
{
    // Take the stored 5: the tick comes at 60 s, the cycle ends at 67 s, and the next tick is due
    // at 67 + 300 = 367 s after the start. With a stored 1 the timer is not restarted, so it is
    // due at 120 s and not at 127 s.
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
        // Called by hand to give each case a fresh form and timer; the framework's own TearDown
        // then closes the last case.
        TearDown();
        SetUp();
        fs::remove_all(dir / "Brellwick Software");
        dm.Settings.Active = false;
        dm.Settings.ProcessCheckTime = c.Stored;
        // Taken before Start(), because the first due time counts from that moment.
        const TTimePoint started = now;
        Start();
        EXPECT_EQ(frm->ActivityTimer.NextDue(), started + seconds(60)) << "first tick 60 s after start";
        now = started + seconds(60);
        ASSERT_TRUE(frm->ActivityTimer.TakeTick());
        now += seconds(7);  // the cycle takes a while
        frm->ActivityTimerTimer();
        // Entry 0 is the connect line, so the check time is entry 1.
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
    // A restart at this point would put the next tick at 90 s, not at 60 s.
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
    // The first cycle ended at 60 s and set the next tick for 360 s, so 359 s is just too early.
    // The new 2 minutes count from the end of the cycle at 360 s, giving 480 s.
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
    // A good cycle first, so that 5 minutes are in force and a lost or replaced value can be
    // noticed.
    frm->ProcessMessageQueue();
    ASSERT_EQ(Global.ProcessCheckTime, 5);
    auto due = frm->ActivityTimer.NextDue();
    dm.ConnectSucceeds = false;
    dm.Settings.ProcessCheckTime = 9;
    // Moves the clock so that even a restart with the unchanged interval would show as a later due
    // time.
    now += seconds(10);
    frm->ProcessMessageQueue();
    EXPECT_EQ(Global.ProcessCheckTime, 5);
    EXPECT_EQ(frm->ActivityTimer.NextDue(), due);
}
