// The activity log viewer: which files it lists and in what order, what it
// shows, refresh and auto refresh, and the two delete commands.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTest>

#include <cstdio>

#include "manager/ActivityLogViewer.h"
#include "manager/LogTextView.h"
#include "tests/support/PagesTestSupport.h"

using namespace manager;

namespace {

using TAnswer = TMessageDialogs::TAnswer;

// Keeps the row order, so comparing the result with a list checks the sorting as well as the
// names.
QStringList Names(const QListWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

QByteArray NumberedLines(const char* stem, int count)
{
    QByteArray text;
    for (int i = 1; i <= count; ++i)
        text += QByteArray(stem) + " line " + QByteArray::number(i) + "\r\n";
    return text;
}

class ActivityLogViewer : public ::testing::Test {
protected:
    ActivityLogViewer()
    {
        // The folder exists but nothing is loaded yet: a test adds its files first and then calls
        // Start or RefreshActivityLog. The viewer is sized and shown because scrolling and mouse
        // clicks need a real layout.
        QDir().mkpath(Folder());
        Viewer.SetLogFolder(Folder());
        Viewer.resize(900, 400);
        Viewer.show();
    }
    QString Folder() const { return Env.Path() + "/Logs"; }
    void Add(const QString& name, const QByteArray& text) { WriteFile(Folder() + "/" + name, text); }
    // The service's three usual files, the last with many lines.
    void AddServiceLogs()
    {
        Add("Orvalet2016-01-02.log", NumberedLines("newest", 400));
        Add("Errors-2016-01-02.log", "2016-01-02  10:00:00:123 - ERROR (E200): cannot connect\r\n");
        Add("Orvalet2016-01-01.log", "2016-01-01  09:00:00  Processing started.\r\n");
    }
    // The list must be loaded first, since that makes the selection which ShowSelectedLog then
    // reads. This path shows a log from its first line, while RefreshActivityLog goes to the end
    // of a newly selected one.
    void Start()
    {
        Viewer.LoadLogFileList();
        Viewer.ShowSelectedLog();
    }
    QString Shown() const { return Viewer.LogText()->Text(); }
    // A real click, so the selection changes as it does for a user. It goes to the viewport
    // because item views take mouse events there and visualItemRect gives viewport coordinates.
    void Click(int row)
    {
        QListWidget* list = Viewer.FileList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }

    // Members are built in this order and destroyed in reverse, so the environment is ready before
    // the viewer and outlives it.
    TPagesEnvironment Env;
    TActivityLogViewer Viewer;
};

// The order is by character: the dot comes before E, and E before O. The newest service log is
// therefore the last row, and that row is the one selected.
TEST_F(ActivityLogViewer, ListsLogFilesByNameAndShowsTheNewestFromItsFirstLine)
{
    AddServiceLogs();
    QDir().mkpath(Folder() + "/x.log");  // a folder, not a file
    Add("notes.txt", "not a log");
    Add(".hidden.log", "hidden but a log file");
    Start();

    EXPECT_EQ(Names(Viewer.FileList()), QStringList({".hidden.log", "Errors-2016-01-02.log",
                                                     "Orvalet2016-01-01.log", "Orvalet2016-01-02.log"}));
    EXPECT_EQ(Viewer.SelectedFileName(), "Orvalet2016-01-02.log");
    EXPECT_EQ(Viewer.LogText()->Line(0), "newest line 1");
    EXPECT_EQ(Viewer.LogText()->LineCount(), 400);
    EXPECT_EQ(Viewer.LogText()->FirstVisibleLine(), 0);
}

// Runs once with an empty folder and once with a folder that does not exist. No answer is
// prepared, because the delete commands must return before they ask.
TEST_F(ActivityLogViewer, EmptyOrMissingFolderGivesAnEmptyListAndDeletesAskNothing)
{
    for (const QString& folder : {Folder(), Env.Path() + "/nowhere"}) {
        Viewer.SetLogFolder(folder);
        Start();
        EXPECT_EQ(Viewer.FileList()->count(), 0);
        EXPECT_EQ(Shown(), "");
        Viewer.DeleteSelectedLogFile();
        Viewer.DeleteAllLogFiles();
        EXPECT_TRUE(TakeShownTexts().isEmpty());
    }
}

TEST_F(ActivityLogViewer, RefreshKeepsAChosenFileWhileItExistsThenShowsTheNewestAtItsEnd)
{
    AddServiceLogs();
    Add("Orvalet2015-12-31.log", NumberedLines("old", 300));
    Start();
    // Row 1 is the log of 2015-12-31, since the errors file takes row 0.
    Click(1);
    EXPECT_EQ(Viewer.SelectedFileName(), "Orvalet2015-12-31.log");
    EXPECT_EQ(Viewer.LogText()->Line(0), "old line 1");
    Viewer.LogText()->ScrollToLine(120);

    Add("Orvalet2016-01-03.log", NumberedLines("next day", 300));
    Viewer.RefreshActivityLog();
    EXPECT_EQ(Viewer.SelectedFileName(), "Orvalet2015-12-31.log");
    EXPECT_EQ(Viewer.LogText()->FirstVisibleLine(), 120);

    // With the chosen file gone there is nothing to keep, so the refresh falls back to the newest
    // and shows its end.
    QFile::remove(Folder() + "/Orvalet2015-12-31.log");
    Viewer.RefreshActivityLog();
    EXPECT_EQ(Viewer.SelectedFileName(), "Orvalet2016-01-03.log");
    EXPECT_EQ(Viewer.LogText()->Line(299), "next day line 300");
    EXPECT_TRUE(Viewer.LogText()->ShowsLastLine());
    EXPECT_GT(Viewer.LogText()->FirstVisibleLine(), 0);
}

TEST_F(ActivityLogViewer, AutoRefreshTickRefreshesOnlyWhenTicked)
{
    AddServiceLogs();
    Start();
    // Row 1 is the log of 2016-01-01, an older one, so the later refreshes must leave it selected.
    Click(1);
    Add("Orvalet2016-01-03.log", "third day\r\n");

    Viewer.AutoRefreshTick();
    EXPECT_EQ(Viewer.SelectedFileName(), "Orvalet2016-01-01.log");
    EXPECT_EQ(Viewer.FileList()->count(), 3);

    Viewer.AutoRefreshBox()->setChecked(true);
    Viewer.AutoRefreshTick();
    EXPECT_EQ(Viewer.SelectedFileName(), "Orvalet2016-01-01.log") << "the chosen file stays";
    EXPECT_EQ(Viewer.FileList()->count(), 4);

    // Choosing the newest follows the newest.
    Click(3);
    // Row 3 was the newest of four files, so the next tick moves on to the new file. A choice on
    // the last row follows new logs, while a choice on an older row stays.
    Add("Orvalet2016-01-04.log", "fourth day\r\n");
    Viewer.AutoRefreshTick();
    EXPECT_EQ(Viewer.SelectedFileName(), "Orvalet2016-01-04.log");
    EXPECT_EQ(Shown(), "fourth day");
}

TEST_F(ActivityLogViewer, TheNewestLineStaysInViewWhenTheViewGetsSmallerAfterARefresh)
{
    // The 600 characters of the last line cannot fit the 900 pixel width. The height then drops
    // from 400 to 200, and events are processed each time so that the layout is done before the
    // view is asked.
    Add("Orvalet2016-01-02.log", NumberedLines("short", 12) + QByteArray(600, 'x') + "\r\n");
    Viewer.RefreshActivityLog();
    ProcessEvents();
    ASSERT_TRUE(Viewer.LogText()->ShowsLastLine());
    Viewer.resize(900, 200);
    ProcessEvents();
    EXPECT_TRUE(Viewer.LogText()->ShowsLastLine());
}

TEST_F(ActivityLogViewer, DeleteSelectedAskedNoKeepsTheFile)
{
    AddServiceLogs();
    Start();
    // The reply has to be set before the command runs, because the command asks its question and
    // takes the answer within the call.
    Answer(TAnswer::No);
    Viewer.DeleteSelectedLogFile();
    EXPECT_EQ(TakeShownTexts(), QStringList{"Are you sure you want to delete the selected Activity log?"});
    EXPECT_TRUE(QFile::exists(Folder() + "/Orvalet2016-01-02.log"));
    EXPECT_EQ(Viewer.LogText()->Line(0), "newest line 1");
}

TEST_F(ActivityLogViewer, DeleteSelectedOnTheNewestShowsThePreviousDay)
{
    AddServiceLogs();
    Start();
    Answer(TAnswer::Yes);
    Viewer.DeleteSelectedLogFile();
    EXPECT_FALSE(QFile::exists(Folder() + "/Orvalet2016-01-02.log"));
    EXPECT_EQ(Names(Viewer.FileList()), QStringList({"Errors-2016-01-02.log", "Orvalet2016-01-01.log"}));
    EXPECT_EQ(Viewer.SelectedFileName(), "Orvalet2016-01-01.log");
    EXPECT_EQ(Shown(), "2016-01-01  09:00:00  Processing started.");
}

// The folder named x.log and notes.txt are not in the list, so they must survive. The confirmation
// covers what is listed, three files here.
TEST_F(ActivityLogViewer, DeleteAllRemovesEveryListedFileOnly)
{
    AddServiceLogs();
    QDir().mkpath(Folder() + "/x.log");
    Add("notes.txt", "stays");
    Start();

    Answer(TAnswer::No);
    Viewer.DeleteAllLogFiles();
    EXPECT_EQ(TakeShownTexts(), QStringList{"Are you sure you want to delete all of the Activity logs?"});
    EXPECT_EQ(Viewer.FileList()->count(), 3);

    Answer(TAnswer::Yes);
    Viewer.DeleteAllLogFiles();
    EXPECT_EQ(Viewer.FileList()->count(), 0);
    EXPECT_EQ(Shown(), "");
    QDir folder(Folder());
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"notes.txt", "x.log"}));
}

TEST_F(ActivityLogViewer, ARefreshReadsOnlyWhatWasAppendedAndAReplacedFileWhole)
{
    const QString path = Folder() + "/Orvalet2024-05-01.log";
    Add("Orvalet2024-05-01.log", NumberedLines("first", 1000));
    Start();
    // BytesRead is a running total, so the checks below compare differences from a remembered
    // value.
    const qint64 whole = Viewer.BytesRead();
    EXPECT_EQ(whole, QFileInfo(path).size());

    // The service appends, ending in the middle of a line.
    {
        QFile log(path);
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write("2024-05-01  10:00:00  appended\r\nhalf a li");
    }
    Viewer.RefreshActivityLog();
    // The first appended line is 32 bytes with its line break and "half a li" is 9, together 41.
    // The unfinished line counts as a line already, so 1000 becomes 1002.
    EXPECT_EQ(Viewer.BytesRead() - whole, 41) << "only the new bytes";
    EXPECT_EQ(Viewer.LogText()->LineCount(), 1002);
    EXPECT_EQ(Viewer.LogText()->Line(1001), "half a li");
    EXPECT_TRUE(Viewer.LogText()->ShowsLastLine());
    {
        QFile log(path);
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write("ne\r\n");
    }
    Viewer.RefreshActivityLog();
    EXPECT_EQ(Viewer.BytesRead() - whole, 45);
    EXPECT_EQ(Viewer.LogText()->Line(1001), "half a line");

    // Unchanged: nothing read.
    Viewer.RefreshActivityLog();
    EXPECT_EQ(Viewer.BytesRead() - whole, 45);

    // Replaced by another file of the same name (rotated, restored): read whole.
    const QString replacement = Folder() + "/replacement.tmp";
    // The new file is longer than the old one, so its size alone would look like an append; the
    // viewer has to notice that it is another file. It is written under a name the list ignores
    // and then renamed over the log in one step.
    WriteFile(replacement, NumberedLines("second", 2000));
    ASSERT_EQ(::rename(replacement.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
    const qint64 before = Viewer.BytesRead();
    Viewer.RefreshActivityLog();
    EXPECT_EQ(Viewer.BytesRead() - before, QFileInfo(path).size());
    EXPECT_EQ(Viewer.LogText()->LineCount(), 2000);
    EXPECT_EQ(Viewer.LogText()->Line(0), "second line 1");

    // Shortened in place: read whole again.
    WriteFile(path, "short\r\n");
    // The file is now 7 bytes, far less than was already read, so there is no appended part to
    // continue from.
    Viewer.RefreshActivityLog();
    EXPECT_EQ(Shown(), "short");
}

TEST_F(ActivityLogViewer, ShowsTheFileInTheLocalesCharacterSet)
{
    // The two escaped bytes are the UTF-8 form of the accented letter, so the expected text holds
    // when the tests run in a UTF-8 locale. An escape ends at the first character that is not a
    // hex digit, which r and l are not.
    Add("Orvalet2024-05-01.log", "2024-05-01  08:00:00  Email sent to J\xC3\xBCrgen M\xC3\xBCller.\r\n");
    Start();
    EXPECT_EQ(Shown(), QString::fromUtf8("2024-05-01  08:00:00  Email sent to J\u00fcrgen M\u00fcller."));
}

TEST_F(ActivityLogViewer, SelectAllCopiesTheWholeLogWithLineBreaks)
{
    Add("Orvalet2024-05-01.log", "first\r\nsecond\r\n");
    Start();
    Viewer.LogText()->SelectAll();
    // The file's CR LF becomes a single line feed, and the break after the last line is not
    // copied.
    EXPECT_EQ(Viewer.LogText()->SelectedText(), "first\nsecond");
}

}  // namespace
