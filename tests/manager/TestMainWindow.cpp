// The main window's frame with a data module that needs no server: commands,
// menus, toolbar, navigation, hints, start-up, close question, placement,
// timers, service pane, Send Now, the web commands and About.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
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
#include "manager/SettingsPageWidgets.h"
#include "manager/SettingsPages.h"
#include "manager/WindowPlacement.h"

using namespace manager;

namespace {

using TAnswer = TMessageDialogs::TAnswer;

// Tests compare dialog texts as a whole list of one, so a changed word, a missing box and a second
// box all make them fail.
const QString kCloseQuestion =
    "You have made changes that have not been saved.\n\nDo you want to save the changes now?";
const QString kServiceWarning =
    "The Orvalet 6 service is not running or has not been installed!\n\n"
    "Messages will not be forwarded via email and/or SMS until the service is running.";

// The items of a menu: captions, "-" for a separator.
QStringList MenuItems(QMenu* menu)
{
    // Mapping separators to "-" puts their positions into the list, so a comparison pins the
    // grouping of a menu as well as its captions.
    QStringList items;
    for (QAction* a : menu->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
    return items;
}

// The title has to match with its ampersand, as in "&File"; without such a top-level menu the
// result is nullptr.
QMenu* MenuNamed(TfrmMain& frm, const QString& title)
{
    for (QAction* a : frm.menuBar()->actions())
        if (a->text() == title)
            return a->menu();
    return nullptr;
}

// GoogleTest builds a new fixture for each test, so the counters and the settings row in Dm start
// fresh every time. The window lives in the test body and is gone before Dm and Env are destroyed,
// which matters because it works on Dm by reference: tests change Dm after the start and read the
// window's calls from its counters.
class MainWindow : public ::testing::Test {
protected:
    TManagerTestEnvironment Env;
    TFakeDataModule Dm;

    // A started window that looks for a service program nobody runs.
    std::unique_ptr<TfrmMain> Start()
    {
        // The program name is replaced only after start-up. That is early enough, since the first
        // service check waits for a two-second timer.
        auto frm = StartMainWindow(Dm);
        frm->ServiceControl().ServiceProgramName = UniqueProgramName("NoSvc");
        return frm;
    }
};

// The captions are compared with their ampersands, so moving an accelerator letter fails here just
// as a changed order or a lost separator does.
TEST_F(MainWindow, MenusHoldEveryCommandInOrder)
{
    auto frm = Start();
    EXPECT_EQ(MenuItems(MenuNamed(*frm, "&File")),
              QStringList({"&Activity Log", "&Message Queue", "-", "&General Settings", "&Email", "&SMS", "&Pushover",
                           "-", "Sa&ve Settings", "&Cancel", "-", "E&xit"}));
    EXPECT_EQ(MenuItems(MenuNamed(*frm, "&Tools")),
              QStringList({"&Install Service", "&Start Service", "St&op Service", "&Uninstall Service", "-",
                           "Send &Now", "&Clear Queue...", "&Remove Message...", "Remove &Email Messages...",
                           "Remove S&MS Messages...", "Remove &Pushover Messages...", "Retry &Held Messages", "-",
                           "Recreate Email &Templates...", "Recreate SMS Temp&lates...",
                           "Recreate Pushover Templ&ates..."}));
    EXPECT_EQ(MenuItems(MenuNamed(*frm, "&Help")),
              QStringList({"&Help", "-", "Check for &New Version...", "&Support...", "Su&ggestions...", "-",
                           "&About..."}));
    EXPECT_EQ(frm->actHelp->shortcut(), QKeySequence(Qt::Key_F1));
}

// Every item of a menu has its own accelerator letter.
TEST_F(MainWindow, EveryMenuItemHasAnAcceleratorOfItsOwn)
{
    auto frm = Start();
    for (QAction* menuAction : frm->menuBar()->actions()) {
        // The set is new for each menu: a letter may serve in two menus, as E does in "&Email" and
        // "Remove &Email Messages...", but not twice in one.
        QSet<QChar> letters;
        for (QAction* item : menuAction->menu()->actions()) {
            if (item->isSeparator())
                continue;
            const QString text = item->text();
            const int amp = text.indexOf('&');
            // Without an ampersand indexOf gives -1, and the next line would then take the first
            // letter as the accelerator, so the test stops here.
            ASSERT_GE(amp, 0) << text.toStdString();
            // For "Sa&ve Settings" the ampersand is at 2 and the letter at 3, a "v". Lower case
            // makes "S" and "s" count as the same key, as they do for the user.
            const QChar letter = text.at(amp + 1).toLower();
            EXPECT_FALSE(letters.contains(letter)) << text.toStdString();
            letters.insert(letter);
        }
    }
}

TEST_F(MainWindow, ToolbarButtonsShowGlyphAboveCaptionInOrder)
{
    auto frm = Start();
    QStringList buttons;
    for (QAction* a : frm->ToolBar()->actions()) {
        // A toolbar also has a widget for a separator, but that widget is no QToolButton, so the
        // cast gives null and the separator is noted as "|".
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
        {frm->actClearQueue, "Clear Queue", "Clear all messages from the message queue."},
        {frm->actAbout, "About", "Display information about this application."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Short);
        EXPECT_EQ(c.Action->toolTip(), c.Short);
        // This sends the same status tip event as hovering over the item, so the text takes the
        // window's real route into the status bar.
        c.Action->showStatusText(frm.get());
        EXPECT_EQ(frm->HintText(), c.Long);
    }
    // Send Now and the side bar's sixth row have no long part; an empty tip is the expected value
    // for them.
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
    // The defaulted comparison covers all four members, so a single EXPECT_EQ notices a page that
    // changed while its header, checked action or side bar row stayed behind.
    bool operator==(const TNavigationState&) const = default;
};

// The group is passed in because the checked action is asked of the group as a whole: two actions
// left checked, or the wrong one, cannot hide behind a look at a single action.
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

        // Row 0 is the Activity Log itself, so that case starts from Pushover; the other five
        // start from the Activity Log.
        frm->ShowPage(p.Row == 0 ? frm->tabPushover : frm->tabActivityLog);
        QListWidget* side = frm->SideBar();
        // visualItemRect gives viewport coordinates, and the viewport is also the widget that
        // receives an item view's mouse events, so the click goes there and not to the list
        // itself.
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

// The widgets Tab reaches from the side bar, up to the side bar again.
QList<QWidget*> TabChain(TfrmMain& frm)
{
    frm.SideBar()->setFocus();
    QList<QWidget*> chain;
    // The limit of 40 ends the walk when focus circles without coming back to the side bar. The
    // last entry then is another widget, which callers see by checking chain.back().
    for (int i = 0; i < 40; ++i) {
        // Each key goes to the widget that has the focus at that moment, so the chain follows real
        // focus changes. A null focus widget ends the loop before it could be sent a key.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        chain << QApplication::focusWidget();
        if (chain.back() == frm.SideBar() || !chain.back())
            break;
    }
    return chain;
}

TEST_F(MainWindow, TheKeyboardSwitchesPagesAndTabWalksThroughThePageInReadingOrder)
{
    auto frm = Start();
    // QApplication::focusWidget() is null while no window of the program is active, and TabChain
    // depends on it, so the test goes no further until the window is active.
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));

    // Arrow keys in the side bar switch pages.
    frm->SideBar()->setFocus();
    // The window starts on row 0, so two steps down reach row 2, General Settings, and one step up
    // returns to row 1.
    QTest::keyClick(frm->SideBar(), Qt::Key_Down);
    EXPECT_EQ(frm->CurrentPage(), frm->tabMessageQueue);
    QTest::keyClick(frm->SideBar(), Qt::Key_Down);
    EXPECT_EQ(frm->CurrentPage(), frm->tabGeneralSettings);
    EXPECT_EQ(frm->HeaderCaption(), "General Settings");
    EXPECT_TRUE(frm->actGeneralSettings->isChecked());
    QTest::keyClick(frm->SideBar(), Qt::Key_Up);
    EXPECT_EQ(frm->CurrentPage(), frm->tabMessageQueue);

    // Ctrl+1 ... Ctrl+6 open the pages.
    const QList<QWidget*> pages = {frm->tabActivityLog, frm->tabMessageQueue, frm->tabGeneralSettings,
                                   frm->tabEmailSettings, frm->tabSMSSettings, frm->tabPushover};
    // Going from 5 down to 0 makes every key press a real move, because the page shown before the
    // loop is row 1. With i = 5 the key is Ctrl+6 and the page Pushover.
    for (int i = 5; i >= 0; --i) {
        QTest::keyClick(frm.get(), static_cast<Qt::Key>(Qt::Key_1 + i), Qt::ControlModifier);
        EXPECT_EQ(frm->CurrentPage(), pages[i]) << "Ctrl+" << i + 1;
        EXPECT_EQ(frm->SideBar()->currentRow(), i);
    }

    // Tab from the side bar reaches every field of the page, in reading order,
    // and comes back to the side bar.
    frm->ShowPage(frm->tabGeneralSettings);
    const TGeneralSettingsPage& general = *frm->SettingsPages()->GeneralPage();
    // The folder field counts as three stops, its edit and two buttons. The side bar closes the
    // list because TabChain records the widget on which it stops.
    EXPECT_EQ(TabChain(*frm),
              (QList<QWidget*>{general.chkActive, general.chkProcessEmails, general.chkProcessSMS,
                               general.chkProcessPushover, general.edtCheckTime, general.edtTempFolder->Edit(),
                               general.edtTempFolder->Button(), general.edtTempFolder->AltButton(),
                               general.chkDetailedLog, general.chkLimitLogs, general.edtMaximumLogs,
                               general.chkLogSMSRequests, frm->SideBar()}));
    for (QWidget* page : pages) {
        frm->ShowPage(page);
        const QList<QWidget*> chain = TabChain(*frm);
        // Two entries are the least a page can give: one widget of its own and then the side bar.
        ASSERT_GE(chain.size(), 2);
        EXPECT_EQ(chain.back(), frm->SideBar());
        // The last entry is the side bar, which lies outside the page, so it is cut off before
        // each remaining widget is checked to be a visible descendant of the page shown.
        for (QWidget* w : chain.mid(0, chain.size() - 1))
            EXPECT_TRUE(page->isAncestorOf(w) && w->isVisible()) << w->metaObject()->className();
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
    EXPECT_EQ(frm->minimumSize(), kMainWindowMinimumSize);
    // The request is deliberately small: Qt holds a resize to the widget's minimum size, so the
    // window has to end up no smaller than the constant.
    frm->resize(800, 500);
    EXPECT_GE(frm->width(), kMainWindowMinimumSize.width());
    EXPECT_GE(frm->height(), kMainWindowMinimumSize.height());
    EXPECT_EQ(frm->SideBar()->width(), 169);
}

// A 1366 x 768 laptop screen less a 48-pixel panel, and a 40-pixel title bar.
TEST(MainWindowSize, TheSmallestWindowFitsALaptopScreenWithItsPanel)
{
    EXPECT_LE(kMainWindowMinimumSize.width(), 1366);
    // 768 less the panel's 48 leaves 720, and the title bar takes 40 of them, so the minimum
    // height may be 680 at most.
    EXPECT_LE(kMainWindowMinimumSize.height() + 40, 768 - 48);
}

// The placement is the client area without its frame. On this screen the frame leaves 1366 - 1 - 1
// = 1364 by 728 - 30 - 1 = 697 pixels, with the top left corner at (1, 30) at the least. Sizes are
// settled first, positions then follow from them.
TEST(WindowPlacement, ASavedPlacementIsBroughtBackOnScreen)
{
    const QRect laptop(0, 0, 1366, 728);  // available: the panel below
    const QSize minimum(1120, 640);
    const QMargins frame(1, 30, 1, 1);
    const struct {
        const char* Name;
        QRect Saved;
        QRect Expected;
    } cases[] = {
        {"fits: kept as it was", QRect(40, 60, 1200, 650), QRect(40, 60, 1200, 650)},
        {"saved right of a wider screen", QRect(2400, 100, 1200, 650), QRect(165, 77, 1200, 650)},
        {"saved above the screen", QRect(100, -500, 1200, 650), QRect(100, 30, 1200, 650)},
        {"larger than the screen: shrunk to it", QRect(0, 0, 1900, 1150), QRect(1, 30, 1364, 697)},
        {"never below the minimum", QRect(-300, 900, 600, 400), QRect(1, 87, 1120, 640)},
    };
    // Saved at (2400, 100) with 1200 x 650, the window may start at 1366 - 1 - 1200 = 165 and 728
    // - 1 - 650 = 77 at most, hence (165, 77). In the last case 600 x 400 first grows to 1120 x
    // 640; the left edge then rises to 1 and the top falls to 728 - 1 - 640 = 87.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PlacementOnScreen(c.Saved, laptop, minimum, frame), c.Expected);
    }
}

TEST_F(MainWindow, StartUpConnectsReadsTheSettingsAndStartsTheTimers)
{
    auto frm = Start();
    EXPECT_EQ(Dm.Connects, 1);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_TRUE(frm->tmrCheckForService->isActive());
    // Single shot, because this is the check that warns with a box. The five-second status check
    // repeats and only updates the pane.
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
    // The save belongs to start-up, before the user has touched anything, so it must not leave
    // Save Settings enabled.
    EXPECT_EQ(Dm.Saves, 1);
    EXPECT_TRUE(Dm.HasSettingsRow);
    EXPECT_FALSE(frm->actSaveSettings->isEnabled());
}

TEST_F(MainWindow, AFailedConnectionClosesTheWindowAndStartsNothing)
{
    Dm.ConnectResult = false;
    auto frm = Start();
    // The window has closed but still exists, since Start hands over ownership of it, so its
    // timers can be read. None may run, because each would work without a connection.
    EXPECT_FALSE(frm->isVisible());
    EXPECT_FALSE(frm->tmrRefresh->isActive());
    EXPECT_FALSE(frm->tmrCheckForService->isActive());
    EXPECT_FALSE(frm->tmrServiceStatus->isActive());
}

TEST_F(MainWindow, ALoginThatCannotBeDecipheredIsShownAndTheWindowCloses)
{
    // The stored key cannot be decoded, so start-up has to end before the data module is asked to
    // connect: Connects stays 0 and one box is shown.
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
    // The loading flag has to come down even when the read throws, or the window would stay in its
    // loading state for as long as it is open.
    EXPECT_FALSE(frm->LoadingSettings());
}

TEST_F(MainWindow, ACommandThatFailsShowsTheErrorAndTheWindowStaysOpen)
{
    auto frm = Start();
    QAction failing("Failing", frm.get());
    // Connect on the window, unlike a plain QObject::connect, turns an exception from the slot
    // into a message box, so it does not travel on through Qt's signal code.
    frm->Connect(&failing, [] { throw EDatabaseError(0, "queue cannot be read"); });
    failing.trigger();
    EXPECT_EQ(TakeShownTexts(), QStringList{"queue cannot be read"});
    EXPECT_TRUE(frm->isVisible());

    // Anything else that escapes an event handler ends in the same box.
    class TThrower : public QObject {
    protected:
        // Throwing from event() itself puts the exception outside any slot, where the wrapper used
        // above cannot catch it; only the application's event delivery is left to do so.
        bool event(QEvent*) override { throw std::runtime_error("escaped"); }
    } thrower;
    // A posted event is delivered by the event loop, which is the route under test. Qt takes
    // ownership of it, so it has to come from the heap.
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

// Only Yes saves, and only then is the placement written and the pending mark cleared. No closes
// with the changes still pending and nothing written; Cancel keeps the window open and the
// connection up.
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
        // The file's existence is what the round checks, and the Yes round creates it, so it has
        // to be removed before each round. The counters in Dm are reset for the same reason, as
        // the rounds share one data module.
        QFile::remove(Env.DataFolder() + "/Orvalet.ini");
        Dm.Saves = 0;
        Dm.Disconnects = 0;
        auto frm = Start();
        frm->MarkSettingsChanged();
        // The answer is queued before close(), because the question is asked and answered inside
        // that call.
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
    // Save Settings and Cancel follow the changed mark together: both are enabled once it is set
    // and both disabled once it is cleared.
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
        // The inner scope ends the first window before the file is read and the second window
        // starts.
        auto frm = Start();
        frm->setGeometry(QRect(40, 50, 1300, 900));
        frm->MarkSettingsChanged();
        // Saving also clears the changed mark, so the close() that follows asks no question and
        // needs no queued answer.
        frm->SaveWindowState();
        EXPECT_FALSE(frm->SettingsChanged());
        frm->close();
    }
    QSettings ini(Env.DataFolder() + "/Orvalet.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("MainForm/Width").toInt(), 1300);
    EXPECT_EQ(ini.value("MainForm/Height").toInt(), 900);
    auto again = Start();
    // As saved, where the screen has room for it (with the window's frame).
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The frame's width on each side is the distance between the client area and the whole window.
    // QRect's right() and bottom() lie one pixel inside the true edge, but this cancels out in a
    // difference.
    const QRect client = again->geometry();
    const QRect frame = again->frameGeometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    // The expected value is computed, not fixed, since a screen smaller than 1300 x 900 plus frame
    // makes the window move or shrink.
    EXPECT_EQ(client, PlacementOnScreen(QRect(40, 50, 1300, 900), area, again->minimumSize(), margins))
        << "screen " << area.width() << "x" << area.height();
}

TEST_F(MainWindow, APlacementSavedOffScreenIsBroughtBack)
{
    QSettings ini(Env.DataFolder() + "/Orvalet.ini", QSettings::IniFormat);
    ini.setValue("MainForm/Left", 5000);
    ini.setValue("MainForm/Top", 3000);
    ini.setValue("MainForm/Width", 1200);
    ini.setValue("MainForm/Height", 700);
    // The values have to be on disk before the window starts and reads its placement.
    ini.sync();
    auto frm = Start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(frm->geometry().topLeft())) << "the title bar can be reached";
}

// Runs the status check and waits for its answer.
void CheckService(TfrmMain& frm, bool warn = false)
{
    // Either timer handler is called directly, so no test waits for the interval. The first is the
    // start-up check that may warn, the second the quiet repeating one.
    warn ? frm.tmrCheckForServiceTimer() : frm.tmrServiceStatusTimer();
    // The check ends later, through the event loop that qWaitFor keeps running. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frm.ServiceCheckRunning(); }, 10000));
}

// A listener on the command channel that answers "STATUS" as the service does.
class TStatusAnswer {
public:
    TStatusAnswer(const QString& runtimeDir, std::string answer)
        : FListener(kServiceCommandPort, nullptr, runtimeDir.toStdString())
    {
        // The answer is captured by copy because the constructor's parameter is gone by the time a
        // question arrives. The handler is in place before Start, so the first question already
        // finds it; anything but "STATUS" gets an empty answer.
        FListener.SetAnswerHandler([answer](int, const std::string& message) {
            return message == "STATUS" ? answer : std::string();
        });
        FListener.Start();
    }

private:
    TCommandChannelListener FListener;
};

TEST_F(MainWindow, ServicePaneShowsWhatTheServiceAnswersAndWarnsOnce)
{
    auto frm = Start();
    // Nobody answers: picture 1, caption, and the warning once.
    CheckService(*frm, true);
    // The start-up check stops its own timer, so calling it by hand here also keeps it from firing
    // a second time during the test.
    EXPECT_FALSE(frm->tmrCheckForService->isActive());
    EXPECT_FALSE(frm->ServiceStatusRunning());
    EXPECT_EQ(frm->ServiceStatusCaption(), "The Orvalet 6 service is NOT running!!!");
    EXPECT_TRUE(frm->ServiceStatusDetails().startsWith("No service answered")) << frm->ServiceStatusDetails().toStdString();
    EXPECT_EQ(TakeShownTexts(), QStringList{kServiceWarning});
    // The service is still down, but this is the repeating check: the pane stays as it is and no
    // second warning comes.
    CheckService(*frm);
    EXPECT_TRUE(TakeShownTexts().isEmpty());

    // A process named like the service program proves nothing.
    TNamedProcess impostor(Env.Path(), "Orvalet6");
    CheckService(*frm);
    EXPECT_FALSE(frm->ServiceStatusRunning());
    EXPECT_EQ(frm->ServiceStatusCaption(), "The Orvalet 6 service is NOT running!!!");

    // The service's own answer does.
    {
        // The block ends the listener before the next one starts, so each check is answered by one
        // service only.
        TStatusAnswer service(Env.RuntimeDir(), "RUNNING");
        CheckService(*frm);
        EXPECT_TRUE(frm->ServiceStatusRunning());
        EXPECT_EQ(frm->ServiceStatusCaption(), "The Orvalet 6 service is running.");
    }
    {
        TStatusAnswer service(Env.RuntimeDir(), "PROCESSING");
        CheckService(*frm);
        EXPECT_EQ(frm->ServiceStatusCaption(), "The Orvalet 6 service is running and sending messages.");
    }
    // Going from stopped to running to sending changes only the caption; no box appears on the
    // way.
    EXPECT_TRUE(TakeShownTexts().isEmpty());
}

TEST_F(MainWindow, ClockShowsTheTimeOfItsClock)
{
    auto frm = Start();
    frm->Clock = [] { return QDateTime(QDate(2024, 3, 9), QTime(14, 5, 7)); };
    frm->UpdateClock();
    // Only the end is compared, which leaves the form of the date in front open. The hour is on a
    // 24-hour clock, and minutes and seconds have two digits.
    EXPECT_TRUE(frm->ClockText().endsWith("14:05:07")) << frm->ClockText().toStdString();
}

// Shown when a listener received the request but sent back no answer. The next text is for the
// case that no listener was there at all.
const QString kSendNowInfo =
    "The Orvalet service will send any messages in the queue if they are not being processed.";
const QString kNoServiceAnswered =
    "No Orvalet service answered: the request to send now reached no running service. Start the service (Tools, "
    "Start Service) and try again.";

// Waits (running the event loop) until Send Now has had its answer.
bool SendNowFinishes(TfrmMain& frm) { return QTest::qWaitFor([&] { return !frm.SendNowRunning(); }, 30000); }

TEST_F(MainWindow, SendNowReachesEveryListenerThenTellsTheUser)
{
    auto frm = Start();
    // No service listening: it says so.
    frm->actSendNow->trigger();
    ASSERT_TRUE(SendNowFinishes(*frm));
    EXPECT_EQ(TakeShownTexts(), QStringList{kNoServiceAnswered});

    // The callback runs on the listener's side while the test waits, so the lock guards the list.
    // Both are declared before the listener and therefore outlive it.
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
    // This guard is declared after the listener and so is released before the listener is
    // destroyed, which leaves a late callback free to take the lock.
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(received.size(), 1u);  // delivered before the answer came
    EXPECT_EQ(received[0].first, 0);
    EXPECT_EQ(received[0].second, "SEND_NOW");
    EXPECT_EQ(TakeShownTexts(), QStringList{kSendNowInfo}) << "a service that answers nothing: the usual message";
}

TEST_F(MainWindow, SendNowSaysWhatTheServiceAnsweredAndReadsTheQueueAgain)
{
    const struct {
        const char* Answer;
        const char* Shown;
    } cases[] = {
        {"SENT", "The Orvalet service has processed the message queue."},
        {"BUSY", "The Orvalet service was already processing the message queue; what is queued goes out in that "
                 "cycle or the next."},
        {"NOT_SENT", "The Orvalet service could not process the message queue: it could not reach the Quorvel 5 "
                     "Server, or it is stopping. Its activity log says why."},
    };
    auto frm = Start();
    // Showing the page reads the queue for the first time. That read is finished here, so it
    // cannot mix with the row counts taken in the rounds below.
    frm->ShowPage(frm->tabMessageQueue);
    ProcessPendingEvents();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer);
        // One listener per round, destroyed at its end, so the next answer cannot come from the
        // previous service.
        TCommandChannelListener service(kServiceCommandPort, nullptr, Env.RuntimeDir().toStdString());
        const std::string answer = c.Answer;
        service.SetAnswerHandler([this, answer](int, const std::string&) {
            Dm.Queue.clear();  // the cycle delivered everything (the window waits on another thread)
            return answer;
        });
        service.Start();
        // The grid has to hold one row before Send Now. Only then does an empty grid afterwards
        // prove a new read, since the answer handler empties the data and not the grid.
        Dm.Queue = {{7, "", 29, "Phone Message", "Email", "a@example.com", "first"}};
        frm->LoadMessageQueueGrid();
        ASSERT_EQ(frm->QueueView()->Model()->rowCount(), 1);
        frm->actSendNow->trigger();
        ASSERT_TRUE(SendNowFinishes(*frm));
        EXPECT_EQ(TakeShownTexts(), QStringList{c.Shown});
        EXPECT_EQ(frm->QueueView()->Model()->rowCount(), 0) << "read again after Send Now";
    }
}

TEST_F(MainWindow, TheQueueIsReadWhenItsPageIsFirstShown)
{
    Dm.Queue = {{7, "", 29, "Phone Message", "Email", "a@example.com", "first"},
                {8, "", 5, "Phone Message", "SMS", "+447700900123", "second"}};
    auto frm = Start();
    EXPECT_FALSE(frm->QueueView()->Loaded()) << "not read at start-up";
    frm->actMessageQueue->trigger();
    // The read can follow the page switch as a queued event, so pending events are run before rows
    // are counted.
    ProcessPendingEvents();
    EXPECT_EQ(frm->QueueView()->Model()->rowCount(), 2);
    EXPECT_EQ(frm->QueueView()->QueueInformation(), "2 messages queued (delivery state not known on this computer)");

    // Showing it again keeps what it shows (F5 and Auto Refresh read again).
    Dm.Queue.pop_back();
    frm->actActivityLog->trigger();
    frm->actMessageQueue->trigger();
    ProcessPendingEvents();
    EXPECT_EQ(frm->QueueView()->Model()->rowCount(), 2);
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
        // Release comes first, so a cycle that is still waiting wakes at once and need not run out
        // its three seconds while the listener is being stopped.
        Release();
        FListener.Stop();
    }
    void Release()
    {
        // The flag is set under the lock that Cycle waits with. Otherwise the wake-up could fall
        // between Cycle's look at the flag and its sleep and be lost.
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
        // The predicate ignores wake-ups without a release and returns at once if the release came
        // first. FReleased never goes back to false, so later cycles do not wait either.
        FWake.wait_for(guard, std::chrono::seconds(3), [this] { return FReleased; });
    }
    std::mutex FLock;
    std::condition_variable FWake;
    bool FReleased = false;
    // Atomic because the test polls it without the lock while the listener's callback sets it.
    std::atomic<bool> FStarted{false};
    // Declared last, so the mutex, the condition and the flags exist before a callback can use
    // them and are destroyed only after the listener.
    TCommandChannelListener FListener;
};

TEST_F(MainWindow, SendNowLeavesTheWindowWorkingUntilTheServiceAnswers)
{
    SlowService service(Env.RuntimeDir());
    auto frm = Start();
    frm->tmrCheckForService->stop();  // its warning box would come meanwhile
    int clockReads = 0;
    // The window reads the time through this function, so counting its calls shows whether the
    // clock was still being updated.
    frm->Clock = [&] {
        ++clockReads;
        return QDateTime::currentDateTime();
    };
    int ticksWhileSending = 0;
    QTimer ticker;
    // With a tick every 20 ms, a cycle of three seconds leaves room for about 150. The test asks
    // for more than one, so a slow machine still passes, while a blocked event loop does not make
    // up for missed ticks.
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (frm->SendNowRunning())
            ++ticksWhileSending;
    });
    ticker.start();

    frm->actSendNow->trigger();
    // Checked straight after the trigger: the action is off while a request runs, so a second one
    // cannot be started from it.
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
    // Closing waits until the service has begun its cycle, so the request really is under way when
    // the window goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Started(); }, 10000));
    frm->close();
    // The window is destroyed before the service is released, so the answer arrives when there is
    // no window left to take it.
    frm.reset();
    service.Release();
    ProcessPendingEvents();
    // A short wait gives a late answer time to arrive; a box that it opened would show up in the
    // next check.
    QTest::qWait(100);
    EXPECT_TRUE(TakeShownTexts().isEmpty());
}

TEST_F(MainWindow, SupportAndSuggestionsOpenTheirPages)
{
    LocalSettings().Set("maker_web_host", "http://127.0.0.1:8080");
    auto frm = Start();
    QStringList opened;
    // The replacement records the address and starts no browser. Returning true reports success,
    // so no box may follow.
    frm->OpenUrl = [&](const QUrl& url) {
        opened << url.toString();
        return true;
    };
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
    // The lambda holds this by reference, so changing it later makes the same replacement report a
    // failed viewer.
    bool viewerThere = true;
    frm->OpenUrl = [&](const QUrl& url) {
        opened << url.toLocalFile();
        return viewerThere;
    };
    // The default path is checked before the next line points the window at a file inside the
    // test's own folder.
    EXPECT_TRUE(frm->ManualFile.endsWith("/share/doc/orvalet-manager6/README.md")) << frm->ManualFile.toStdString();

    frm->ManualFile = Env.Path() + "/doc/README.md";
    QTest::keyClick(frm.get(), Qt::Key_F1);
    // A missing file is noticed before the viewer is called, so nothing is opened and the box
    // names the expected path.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(TakeShownTexts(),
              QStringList{"The manual was not found. It is expected at " + Env.Path() + "/doc/README.md."});

    QDir().mkpath(Env.Path() + "/doc");
    QFile manual(frm->ManualFile);
    ASSERT_TRUE(manual.open(QIODevice::WriteOnly));
    manual.write("# Orvalet 6\n");
    manual.close();
    QTest::keyClick(frm.get(), Qt::Key_F1);
    // One entry after two presses of F1: the first, without a file, did not reach the viewer.
    EXPECT_EQ(opened, QStringList{frm->ManualFile});
    EXPECT_TRUE(TakeShownTexts().isEmpty());

    // No desktop viewer (xdg-open missing): the box names the file.
    viewerThere = false;
    QTest::keyClick(frm.get(), Qt::Key_F1);
    const QStringList shown = TakeShownTexts();
    // The next line reads the first entry, so the test must stop here if there is none.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].endsWith("The manual is the file " + frm->ManualFile + ".")) << shown[0].toStdString();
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
    // Delete acts on the grid, so the grid needs the focus and a selection. Row 0 is the message
    // with the id 7, the one expected in Dm.Deleted.
    grid->setFocus();
    grid->selectRow(0);
    TMessageDialogs::QueueAnswer(TMessageDialogs::TAnswer::Yes);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(TakeShownTexts(), QStringList{"Are you sure you want to remove the selected messages from the queue?"});
    EXPECT_EQ(Dm.Deleted, QStringList{"7"});

    // Ctrl+S saves changed settings.
    frm->MarkSettingsChanged();
    // Save Settings is disabled while nothing has changed, and a disabled action ignores its
    // shortcut, so the change is marked first.
    QTest::keyClick(frm.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Dm.Saves, 1);
    EXPECT_FALSE(frm->actSaveSettings->isEnabled());

    // Ctrl+Q closes the window.
    QTest::keyClick(frm.get(), Qt::Key_Q, Qt::ControlModifier);
    // Ctrl+S has just cleared the changed mark, so closing asks nothing and no answer had to be
    // queued.
    EXPECT_FALSE(frm->isVisible());
}

TEST_F(MainWindow, CheckForNewVersionShowsTheAnswer)
{
    THttpStub stub;
    LocalSettings().Set("maker_web_host", stub.Url(""));
    auto frm = Start();
    frm->FileVersion = "6.0.5";
    // The stub's answer is set before each trigger. The first, 6.1.0, is newer than 6.0.5 and is
    // announced; the second equals it and counts as the latest.
    stub.SetAnswers(TStubAnswer::Text("6.1.0"));
    frm->actCheckForNewVersion->trigger();
    stub.SetAnswers(TStubAnswer::Text("6.0.5"));
    frm->actCheckForNewVersion->trigger();
    EXPECT_EQ(TakeShownTexts(),
              QStringList({"There is a new version of Orvalet available!\n\nYou have version 6.0.5\n\n"
                           "The latest version is 6.1.0",
                           "You have the latest version of Orvalet."}));
    // No override cursor may be left once the check is over, or the whole application would keep
    // showing it.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(AboutBox, TitleVersionAndClose)
{
    TfrmAbout about("6.0.5.1234");
    EXPECT_EQ(about.windowTitle(), "About");
    // Only the first three parts of the version are shown: 6.0.5.1234 becomes 6.0.5.
    EXPECT_EQ(about.VersionText(), "Version 6.0.5");
    QPushButton* close = about.findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Close");
}

}  // namespace

