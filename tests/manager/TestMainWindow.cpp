// The main window's frame with a data module that needs no server: commands,
// menus, toolbar, navigation, hints, start-up, close question, placement,
// timers, service pane, Send Now, the web commands and About.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "manager/About.h"
#include "common/CommandChannel.h"
#include "common/DataSet.h"
#include "tests/support/HttpStub.h"
#include "common/LocalSettings.h"
#include "manager/ManagerApplication.h"
#include "tests/support/ManagerTestSupport.h"
#include "manager/MessageDialogs.h"
#include "manager/MessageQueueModel.h"
#include "manager/MessageQueueView.h"
#include "manager/ServiceControl.h"

using namespace manager;

namespace {

using TAnswer = TMessageDialogs::TAnswer;

const QString kCloseQuestion =
    "You have made changes that have not been saved.\n\nDo you want to save the changes now?";
const QString kServiceWarning =
    "The Orvalet 6 service is not running or has not been installed!\n\n"
    "Messages will not be forwarded via email and/or SMS until the service is running.";

// The items of a menu: captions, "-" for a separator.
QStringList MenuItems(QMenu* menu)
{
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
    return items;
}

QMenu* MenuNamed(TfrmMain& frm, const QString& title)
{
    for (QAction* a : frm.menuBar()->actions())
        if (a->text() == title)
            return a->menu();
    return nullptr;
}

class MainWindow : public ::testing::Test {
protected:
    TManagerTestEnvironment Env;
    TFakeDataModule Dm;

    // A started window that looks for a service program nobody runs.
    std::unique_ptr<TfrmMain> Start()
    {
        auto frm = StartMainWindow(Dm);
        frm->ServiceControl().ServiceProgramName = UniqueProgramName("NoSvc");
        return frm;
    }
};

TEST_F(MainWindow, MenusHoldEveryCommandInOrder)
{
    auto frm = Start();
    EXPECT_EQ(MenuItems(MenuNamed(*frm, "&File")),
              QStringList({"Activity Log", "Message Queue", "-", "General Settings", "Email", "SMS", "Pushover", "-",
                           "Save Settings", "Cancel", "-", "E&xit"}));
    EXPECT_EQ(MenuItems(MenuNamed(*frm, "&Tools")),
              QStringList({"Install Service", "Start Service", "Stop Service", "Uninstall Service", "-", "Send Now",
                           "Clear Queue...", "Remove Message...", "Remove Email Messages...",
                           "Remove SMS Messages...", "Remove Pushover Messages...", "Retry Held Messages", "-",
                           "Recreate Email Templates...", "Recreate SMS Templates...",
                           "Recreate Pushover Templates..."}));
    EXPECT_EQ(MenuItems(MenuNamed(*frm, "&Help")),
              QStringList({"&Help", "-", "Check for New Version...", "Support...", "Suggestions...", "-", "&About..."}));
    EXPECT_EQ(frm->actHelp->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(MainWindow, ToolbarButtonsShowGlyphAboveCaptionInOrder)
{
    auto frm = Start();
    QStringList buttons;
    for (QAction* a : frm->ToolBar()->actions()) {
        if (qobject_cast<QToolButton*>(frm->ToolBar()->widgetForAction(a))) {
            buttons << a->iconText();
            EXPECT_FALSE(a->icon().isNull()) << a->iconText().toStdString();
        } else {
            buttons << "|";
        }
    }
    EXPECT_EQ(buttons, QStringList({"Activity Log", "Message Queue", "General Settings", "Email", "SMS", "Pushover",
                                    "|", "Save Settings", "Cancel", "|", "Exit", "About", "Help"}));
    EXPECT_EQ(frm->ToolBar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    for (int i = 0; i < frm->SideBar()->count(); ++i)
        EXPECT_FALSE(frm->SideBar()->item(i)->icon().isNull());
}

TEST_F(MainWindow, HintsShowTheirLongPartInTheStatusBar)
{
    auto frm = Start();
    const struct {
        QAction* Action;
        const char* Short;
        const char* Long;
    } cases[] = {
        {frm->actActivityLog, "Activity Log", "View the Orvalet Activity Log."},
        {frm->actPushoverSettings, "Pushover Settings", "Configure settings for forwarding messages via Pushover."},
        {frm->actCancel, "Cancel Changes", "Cancel any changes you have made to Orvalet settings."},
        {frm->actExit, "Exit Application", "Exit Orvalet Manager"},
        {frm->actInstallService, "Install Orvalet Service", "Install and start the Orvalet service."},
        {frm->actClearQueue, "Clear Queue", "Clear all messages from the messsage queue."},
        {frm->actAbout, "About", "Display information about this application."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Short);
        EXPECT_EQ(c.Action->toolTip(), c.Short);
        c.Action->showStatusText(frm.get());
        EXPECT_EQ(frm->HintText(), c.Long);
    }
    EXPECT_EQ(frm->actSendNow->statusTip(), "");
    EXPECT_EQ(frm->SideBar()->item(3)->statusTip(), "Configure settings for forwarding messages via email.");
    EXPECT_EQ(frm->SideBar()->item(5)->statusTip(), "");
}

// What a page switch leaves behind.
struct TNavigationState {
    QWidget* Page;
    QString Header;
    QAction* Checked;
    int SideBarRow;
    bool operator==(const TNavigationState&) const = default;
};

TNavigationState State(TfrmMain& frm, QActionGroup* group)
{
    return {frm.CurrentPage(), frm.HeaderCaption(), group->checkedAction(), frm.SideBar()->currentRow()};
}

TEST_F(MainWindow, SideBarToolbarAndMenuLeaveTheSameState)
{
    auto frm = Start();
    QActionGroup* group = frm->actActivityLog->actionGroup();
    ASSERT_NE(group, nullptr);
    const struct {
        QAction* Action;
        QWidget* Page;
        const char* Header;
        int Row;
    } pages[] = {
        {frm->actActivityLog, frm->tabActivityLog, "Activity Log", 0},
        {frm->actMessageQueue, frm->tabMessageQueue, "Message Queue", 1},
        {frm->actGeneralSettings, frm->tabGeneralSettings, "General Settings", 2},
        {frm->actEmailSettings, frm->tabEmailSettings, "Email Settings", 3},
        {frm->actSMSSettings, frm->tabSMSSettings, "SMS Settings", 4},
        {frm->actPushoverSettings, frm->tabPushover, "Pushover Settings", 5},
    };
    // Start elsewhere each time so every route really moves.
    for (const auto& p : pages) {
        SCOPED_TRACE(p.Header);
        const TNavigationState expected{p.Page, p.Header, p.Action, p.Row};

        frm->ShowPage(p.Row == 0 ? frm->tabPushover : frm->tabActivityLog);
        QListWidget* side = frm->SideBar();
        const QRect rect = side->visualItemRect(side->item(p.Row));
        QTest::mouseClick(side->viewport(), Qt::LeftButton, {}, rect.center());
        EXPECT_EQ(State(*frm, group), expected) << "side bar";

        frm->ShowPage(p.Row == 0 ? frm->tabPushover : frm->tabActivityLog);
        QTest::mouseClick(frm->ToolBar()->widgetForAction(p.Action), Qt::LeftButton);
        EXPECT_EQ(State(*frm, group), expected) << "toolbar";

        frm->ShowPage(p.Row == 0 ? frm->tabPushover : frm->tabActivityLog);
        p.Action->trigger();  // what a menu item does
        EXPECT_EQ(State(*frm, group), expected) << "menu";
    }
}

TEST_F(MainWindow, StartsOnTheActivityLogWithNothingToSave)
{
    auto frm = Start();
    EXPECT_EQ(frm->CurrentPage(), frm->tabActivityLog);
    EXPECT_EQ(frm->HeaderCaption(), "Activity Log");
    EXPECT_FALSE(frm->actSaveSettings->isEnabled());
    EXPECT_FALSE(frm->actCancel->isEnabled());
    EXPECT_EQ(frm->windowTitle(), "Orvalet Manager");
    EXPECT_EQ(frm->minimumSize(), QSize(1120, 770));
    frm->resize(800, 500);
    EXPECT_GE(frm->width(), 1120);
    EXPECT_GE(frm->height(), 770);
    EXPECT_EQ(frm->SideBar()->width(), 169);
}

TEST_F(MainWindow, StartUpConnectsReadsTheSettingsAndStartsTheTimers)
{
    auto frm = Start();
    EXPECT_EQ(Dm.Connects, 1);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(frm->tmrCheckForService->isActive());
    EXPECT_TRUE(frm->tmrCheckForService->isSingleShot());
    EXPECT_EQ(frm->tmrCheckForService->interval(), 2000);
    EXPECT_TRUE(frm->tmrServiceStatus->isActive());
    EXPECT_EQ(frm->tmrServiceStatus->interval(), 5000);
    EXPECT_TRUE(frm->tmrRefresh->isActive());
    EXPECT_EQ(frm->tmrRefresh->interval(), 30000);
    EXPECT_EQ(Dm.Saves, 0);  // a settings row exists: nothing stored
    EXPECT_TRUE(TakeShownTexts().isEmpty());
    EXPECT_EQ(frm->ServiceStatusCaption(), "");  // empty until the first check
}

TEST_F(MainWindow, WithoutASettingsRowTheDefaultsAreStoredAtOnce)
{
    Dm.HasSettingsRow = false;
    Dm.Row.ProcessCheckTime = 5;
    auto frm = Start();
    EXPECT_EQ(Dm.Saves, 1);
    EXPECT_TRUE(Dm.HasSettingsRow);
    EXPECT_FALSE(frm->actSaveSettings->isEnabled());
}

TEST_F(MainWindow, AFailedConnectionClosesTheWindowAndStartsNothing)
{
    Dm.ConnectResult = false;
    auto frm = Start();
    EXPECT_FALSE(frm->isVisible());
    EXPECT_FALSE(frm->tmrRefresh->isActive());
    EXPECT_FALSE(frm->tmrCheckForService->isActive());
    EXPECT_FALSE(frm->tmrServiceStatus->isActive());
}

TEST_F(MainWindow, ALoginThatCannotBeDecipheredIsShownAndTheWindowCloses)
{
    LocalSettings().Set("credential_key", "not hexadecimal");
    auto frm = Start();
    EXPECT_EQ(Dm.Connects, 0);
    EXPECT_EQ(TakeShownTexts().size(), 1);
    EXPECT_FALSE(frm->isVisible());
}

TEST_F(MainWindow, ASettingsReadErrorIsShownAndTheWindowStaysOpenWithoutTimers)
{
    Dm.FailLoadSettings = true;
    auto frm = Start();
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(TakeShownTexts(), QStringList{"settings cannot be read"});
    EXPECT_FALSE(frm->tmrRefresh->isActive());
    EXPECT_FALSE(frm->tmrServiceStatus->isActive());
    EXPECT_FALSE(frm->LoadingSettings());
}

TEST_F(MainWindow, ACommandThatFailsShowsTheErrorAndTheWindowStaysOpen)
{
    auto frm = Start();
    QAction failing("Failing", frm.get());
    frm->Connect(&failing, [] { throw EDatabaseError(0, "queue cannot be read"); });
    failing.trigger();
    EXPECT_EQ(TakeShownTexts(), QStringList{"queue cannot be read"});
    EXPECT_TRUE(frm->isVisible());

    // Anything else that escapes an event handler ends in the same box.
    class TThrower : public QObject {
    protected:
        bool event(QEvent*) override { throw std::runtime_error("escaped"); }
    } thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    ProcessPendingEvents();
    EXPECT_EQ(TakeShownTexts(), QStringList{"escaped"});
}

TEST_F(MainWindow, ClosingWithoutChangesAsksNothing)
{
    auto frm = Start();
    EXPECT_TRUE(frm->close());
    EXPECT_TRUE(TakeShownTexts().isEmpty());
    EXPECT_EQ(Dm.Disconnects, 1);
    EXPECT_EQ(Dm.Saves, 0);
}

TEST_F(MainWindow, TheCloseQuestionSavesDiscardsOrStays)
{
    const struct {
        const char* Name;
        TAnswer Answer;
        bool Closed;
        int Saves;
        bool PlacementWritten;
        bool StillPending;
    } cases[] = {
        {"Yes", TAnswer::Yes, true, 1, true, false},
        {"No", TAnswer::No, true, 0, false, true},
        {"Cancel", TAnswer::Cancel, false, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(Env.DataFolder() + "/Orvalet.ini");
        Dm.Saves = 0;
        Dm.Disconnects = 0;
        auto frm = Start();
        frm->MarkSettingsChanged();
        TMessageDialogs::QueueAnswer(c.Answer);
        EXPECT_EQ(frm->close(), c.Closed);
        EXPECT_EQ(TakeShownTexts(), QStringList{kCloseQuestion});
        EXPECT_EQ(Dm.Saves, c.Saves);
        EXPECT_EQ(Dm.Disconnects, c.Closed ? 1 : 0);
        EXPECT_EQ(QFile::exists(Env.DataFolder() + "/Orvalet.ini"), c.PlacementWritten);
        EXPECT_EQ(frm->SettingsChanged(), c.StillPending);
    }
}

TEST_F(MainWindow, ChangeTrackingIsOffWhileSettingsLoad)
{
    auto frm = Start();
    frm->MarkSettingsChanged();
    EXPECT_TRUE(frm->actSaveSettings->isEnabled());
    EXPECT_TRUE(frm->actCancel->isEnabled());
    frm->ClearSettingsChanged();
    EXPECT_FALSE(frm->actSaveSettings->isEnabled());
    EXPECT_FALSE(frm->actCancel->isEnabled());
}

TEST_F(MainWindow, PlacementIsWrittenBySaveAndRestoredAtTheNextStart)
{
    {
        auto frm = Start();
        frm->setGeometry(QRect(40, 50, 1300, 900));
        frm->MarkSettingsChanged();
        frm->SaveWindowState();
        EXPECT_FALSE(frm->SettingsChanged());
        frm->close();
    }
    QSettings ini(Env.DataFolder() + "/Orvalet.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("MainForm/Width").toInt(), 1300);
    EXPECT_EQ(ini.value("MainForm/Height").toInt(), 900);
    auto again = Start();
    EXPECT_EQ(again->geometry(), QRect(40, 50, 1300, 900));
}

TEST_F(MainWindow, ServicePaneAndTheOneWarning)
{
    auto frm = Start();
    const QString name = frm->ServiceControl().ServiceProgramName;
    // Not running: picture 1, caption, and the warning once.
    frm->tmrCheckForServiceTimer();
    EXPECT_FALSE(frm->tmrCheckForService->isActive());
    EXPECT_FALSE(frm->ServiceStatusRunning());
    EXPECT_EQ(frm->ServiceStatusCaption(), "The Orvalet 6 service is NOT running!!!");
    EXPECT_EQ(TakeShownTexts(), QStringList{kServiceWarning});
    frm->tmrServiceStatusTimer();
    EXPECT_TRUE(TakeShownTexts().isEmpty());

    // A process with the service program's name, in another letter case.
    TNamedProcess service(Env.Path(), name.toLower());
    frm->tmrServiceStatusTimer();
    EXPECT_TRUE(frm->ServiceStatusRunning());
    EXPECT_EQ(frm->ServiceStatusCaption(), "The Orvalet 6 service is running.");
    EXPECT_TRUE(TakeShownTexts().isEmpty());
}

TEST_F(MainWindow, ClockShowsTheTimeOfItsClock)
{
    auto frm = Start();
    frm->Clock = [] { return QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7)); };
    frm->UpdateClock();
    EXPECT_TRUE(frm->ClockText().endsWith("14:05:07")) << frm->ClockText().toStdString();
}

const QString kSendNowInfo =
    "The Orvalet service will send any messages in the queue if they are not being processed.";

// Waits (running the event loop) until Send Now has had its answer.
bool SendNowFinishes(TfrmMain& frm) { return QTest::qWaitFor([&] { return !frm.SendNowRunning(); }, 30000); }

TEST_F(MainWindow, SendNowReachesEveryListenerThenTellsTheUser)
{
    auto frm = Start();
    // No service listening: only the message.
    frm->actSendNow->trigger();
    ASSERT_TRUE(SendNowFinishes(*frm));
    EXPECT_EQ(TakeShownTexts(), QStringList{kSendNowInfo});

    std::mutex lock;
    std::vector<std::pair<int, std::string>> received;
    TCommandChannelListener listener(
        kServiceCommandPort,
        [&](int type, const std::string& bytes) {
            std::lock_guard<std::mutex> guard(lock);
            received.emplace_back(type, bytes);
        },
        Env.RuntimeDir().toStdString());
    listener.Start();
    frm->actSendNow->trigger();
    ASSERT_TRUE(SendNowFinishes(*frm));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(received.size(), 1u);  // delivered before the answer came
    EXPECT_EQ(received[0].first, 0);
    EXPECT_EQ(received[0].second, "SEND_NOW");
    EXPECT_EQ(TakeShownTexts(), QStringList{kSendNowInfo});
}

// A service whose cycle takes its time: the window goes on working meanwhile.
class SlowService {
public:
    explicit SlowService(const QString& runtimeDir)
        : FListener(kServiceCommandPort, [this](int, const std::string&) { Cycle(); }, runtimeDir.toStdString())
    {
        FListener.Start();
    }
    ~SlowService()
    {
        Release();
        FListener.Stop();
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(FLock);
        FReleased = true;
        FWake.notify_all();
    }
    bool Started() const { return FStarted; }

private:
    // A cycle of about three seconds, or until released.
    void Cycle()
    {
        FStarted = true;
        std::unique_lock<std::mutex> guard(FLock);
        FWake.wait_for(guard, std::chrono::seconds(3), [this] { return FReleased; });
    }
    std::mutex FLock;
    std::condition_variable FWake;
    bool FReleased = false;
    std::atomic<bool> FStarted{false};
    TCommandChannelListener FListener;
};

TEST_F(MainWindow, SendNowLeavesTheWindowWorkingUntilTheServiceAnswers)
{
    SlowService service(Env.RuntimeDir());
    auto frm = Start();
    frm->tmrCheckForService->stop();  // its warning box would come meanwhile
    int clockReads = 0;
    frm->Clock = [&] {
        ++clockReads;
        return QDateTime::currentDateTime();
    };
    int ticksWhileSending = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (frm->SendNowRunning())
            ++ticksWhileSending;
    });
    ticker.start();

    frm->actSendNow->trigger();
    EXPECT_FALSE(frm->actSendNow->isEnabled());
    EXPECT_EQ(frm->SendNowStatusText(), QString::fromUtf8("Sending messages\u2026"));
    ASSERT_TRUE(SendNowFinishes(*frm));

    EXPECT_TRUE(service.Started());
    EXPECT_GT(ticksWhileSending, 1) << "the event loop ran while the service worked";
    EXPECT_GT(clockReads, 0) << "the clock went on";
    EXPECT_EQ(TakeShownTexts(), QStringList{kSendNowInfo}) << "the box comes at the end, once";
    EXPECT_TRUE(frm->actSendNow->isEnabled());
    EXPECT_EQ(frm->SendNowStatusText(), "");
}

TEST_F(MainWindow, ClosingWhileSendNowRunsAsksNothingAndEndsCleanly)
{
    SlowService service(Env.RuntimeDir());
    auto frm = Start();
    frm->actSendNow->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Started(); }, 10000));
    frm->close();
    frm.reset();
    service.Release();
    ProcessPendingEvents();
    QTest::qWait(100);
    EXPECT_TRUE(TakeShownTexts().isEmpty());
}

TEST_F(MainWindow, SupportAndSuggestionsOpenTheirPages)
{
    LocalSettings().Set("maker_web_host", "http://127.0.0.1:8080");
    auto frm = Start();
    QStringList opened;
    frm->OpenUrl = [&](const QUrl& url) { opened << url.toString(); };
    frm->actSupport->trigger();
    frm->actSuggestions->trigger();
    EXPECT_EQ(opened, QStringList({"http://127.0.0.1:8080/support.htm",
                                   "http://127.0.0.1:8080/suggestions/suggestions.html"}));
    EXPECT_TRUE(TakeShownTexts().isEmpty());
}

TEST_F(MainWindow, HelpOpensTheInstalledManualOrSaysWhereItBelongs)
{
    auto frm = Start();
    QStringList opened;
    frm->OpenUrl = [&](const QUrl& url) { opened << url.toLocalFile(); };
    EXPECT_TRUE(frm->ManualFile.endsWith("/share/doc/orvalet-manager6/README.md")) << frm->ManualFile.toStdString();

    frm->ManualFile = Env.Path() + "/doc/README.md";
    QTest::keyClick(frm.get(), Qt::Key_F1);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(TakeShownTexts(),
              QStringList{"The manual was not found. It is expected at " + Env.Path() + "/doc/README.md."});

    QDir().mkpath(Env.Path() + "/doc");
    QFile manual(frm->ManualFile);
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.write("# Orvalet 6\n");
    manual.close();
    QTest::keyClick(frm.get(), Qt::Key_F1);
    EXPECT_EQ(opened, QStringList{frm->ManualFile});
    EXPECT_TRUE(TakeShownTexts().isEmpty());
}

TEST_F(MainWindow, ShortcutsRefreshSaveRemoveAndExit)
{
    Dm.Queue = {{7, "", 29, "Phone Message", "Email", "a@example.com", "first"},
                {8, "", 5, "Phone Message", "SMS", "+447700900123", "second"}};
    auto frm = Start();
    frm->activateWindow();
    frm->ShowPage(frm->tabMessageQueue);
    ProcessPendingEvents();

    // F5 reloads the page shown.
    QTest::keyClick(frm.get(), Qt::Key_F5);
    EXPECT_EQ(frm->QueueView()->Model()->rowCount(), 2);

    // Delete removes the grid's selection, with the same question.
    QTableView* grid = frm->QueueView()->Grid();
    grid->setFocus();
    grid->selectRow(0);
    TMessageDialogs::QueueAnswer(TMessageDialogs::TAnswer::Yes);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(TakeShownTexts(), QStringList{"Are you sure you want to remove the selected messages from the queue?"});
    EXPECT_EQ(Dm.Deleted, QStringList{"7"});

    // Ctrl+S saves changed settings.
    frm->MarkSettingsChanged();
    QTest::keyClick(frm.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Dm.Saves, 1);
    EXPECT_FALSE(frm->actSaveSettings->isEnabled());

    // Ctrl+Q closes the window.
    QTest::keyClick(frm.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(frm->isVisible());
}

TEST_F(MainWindow, CheckForNewVersionShowsTheAnswer)
{
    THttpStub stub;
    LocalSettings().Set("maker_web_host", stub.Url(""));
    auto frm = Start();
    frm->FileVersion = "6.0.5";
    stub.SetAnswers(TStubAnswer::Text("6.1.0"));
    frm->actCheckForNewVersion->trigger();
    stub.SetAnswers(TStubAnswer::Text("6.0.5"));
    frm->actCheckForNewVersion->trigger();
    EXPECT_EQ(TakeShownTexts(),
              QStringList({"There is a new version of Orvalet available!\n\nYou have version 6.0.5\n\n"
                           "The latest version is 6.1.0",
                           "You have the latest version of Orvalet."}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(AboutBox, TitleVersionAndClose)
{
    TfrmAbout about("6.0.5.1234");
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_EQ(about.VersionText(), "Version 6.0.5");
    QPushButton* close = about.findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
}

}  // namespace
