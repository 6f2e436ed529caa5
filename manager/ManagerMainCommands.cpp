// The main window's commands: captions, hints, glyphs and shortcuts; the
// menus and the toolbar built from them; and the commands of the frame itself
// (page switching, service control, Send Now, help, web pages, About, the
// version check). The page commands are wired in ManagerMainPages.cpp.
#include "manager/ManagerMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QLabel>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>

#include "manager/About.h"
#include "manager/BackgroundCall.h"
#include "common/CommandChannel.h"
#include "common/ServiceCommands.h"
#include "manager/Glyphs.h"
#include "manager/ManagerApplication.h"
#include "manager/MessageDialogs.h"
#include "manager/ServiceControl.h"
#include "manager/WaitCursor.h"
#include "manager/VersionCheck.h"

namespace manager {

namespace {

// One row of the command table. Member points to the TfrmMain field that receives the action, so a
// single loop can create them and store each in its own field.
struct TCommandInfo {
    QAction* TfrmMain::*Member;
    // The & marks the menu's access key; "Sa&ve Settings" is reached with V.
    const char* Caption;
    const char* Hint;  // "short|long"; empty: none
    // nullopt leaves the action without an icon.
    std::optional<TGlyph> Picture;
    const char* ToolbarCaption = nullptr;  // when it differs from the menu caption
};

// A command field stays null without a row here, so a new command needs its row before a menu, the
// toolbar or a shortcut uses it. actRefresh is the exception and is made by hand in CreateActions.
const TCommandInfo kCommands[] = {
    {&TfrmMain::actActivityLog, "&Activity Log", "Activity Log|View the Orvalet Activity Log.", TGlyph::ActivityLog},
    {&TfrmMain::actMessageQueue, "&Message Queue", "Message Queue|View the message queue.", TGlyph::MessageQueue},
    {&TfrmMain::actGeneralSettings, "&General Settings",
     "General Settings|Configure General Settings for Orvalet service.", TGlyph::GeneralSettings},
    {&TfrmMain::actEmailSettings, "&Email", "Email Settings|Configure settings for forwarding messages via email.",
     TGlyph::Email},
    {&TfrmMain::actSMSSettings, "&SMS", "SMS Settings|Configure settings for forwarding messages via SMS.",
     TGlyph::SMS},
    {&TfrmMain::actPushoverSettings, "&Pushover",
     "Pushover Settings|Configure settings for forwarding messages via Pushover.", TGlyph::Pushover},
    {&TfrmMain::actSaveSettings, "Sa&ve Settings", "Save Settings|Save any settings you have changed.", TGlyph::Save},
    {&TfrmMain::actCancel, "&Cancel", "Cancel Changes|Cancel any changes you have made to Orvalet settings.",
     TGlyph::Cancel},
    {&TfrmMain::actExit, "E&xit", "Exit Application|Exit Orvalet Manager", TGlyph::Exit},
    {&TfrmMain::actInstallService, "&Install Service", "Install Orvalet Service|Install and start the Orvalet service.",
     std::nullopt},
    {&TfrmMain::actStartService, "&Start Service", "", std::nullopt},
    {&TfrmMain::actStopService, "St&op Service", "", std::nullopt},
    {&TfrmMain::actUninstallService, "&Uninstall Service",
     "Uninstall Orvalet service|Stop and uninstall Orvalet service.", std::nullopt},
    {&TfrmMain::actSendNow, "Send &Now", "", std::nullopt},
    {&TfrmMain::actClearQueue, "&Clear Queue...", "Clear Queue|Clear all messages from the message queue.",
     std::nullopt},
    {&TfrmMain::actRemoveMessage, "&Remove Message...", "", std::nullopt},
    {&TfrmMain::actRemoveEmailMessages, "Remove &Email Messages...", "", std::nullopt},
    {&TfrmMain::actRemoveSMSMessages, "Remove S&MS Messages...", "", std::nullopt},
    {&TfrmMain::actRemovePushoverMessages, "Remove &Pushover Messages...", "", std::nullopt},
    {&TfrmMain::actRetryHeldMessages, "Retry &Held Messages",
     "Retry Held Messages|Try the held recipients of the selected messages (or of all) again at the next cycle.",
     std::nullopt},
    {&TfrmMain::actRecreateEmailTemplates, "Recreate Email &Templates...", "", std::nullopt},
    {&TfrmMain::actRecreateSMSTemplates, "Recreate SMS Temp&lates...", "", std::nullopt},
    {&TfrmMain::actRecreatePushoverTemplates, "Recreate Pushover Templ&ates...", "", std::nullopt},
    {&TfrmMain::actHelp, "&Help", "Help|Display Online Help", TGlyph::Help},
    {&TfrmMain::actCheckForNewVersion, "Check for &New Version...", "", std::nullopt},
    {&TfrmMain::actSupport, "&Support...", "", std::nullopt},
    {&TfrmMain::actSuggestions, "Su&ggestions...", "", std::nullopt},
    // The menu item reads "&About..."; the toolbar button "About".
    {&TfrmMain::actAbout, "&About...", "About|Display information about this application.", TGlyph::About, "About"},
};

// A null entry is a separator.
using TMenuItems = std::initializer_list<QAction* TfrmMain::*>;

// The items are pointers to members, so the lists can be written without a window and are resolved
// on form here. The test is on the member pointer, not on the action it leads to: nullptr in the
// list draws a separator. The menu shares the window's actions, so disabling one greys it in menu
// and toolbar together.
void FillMenu(TfrmMain& form, QMenu* menu, TMenuItems items)
{
    for (QAction* TfrmMain::*member : items) {
        if (member)
            menu->addAction(form.*member);
        else
            menu->addSeparator();
    }
}

}  // namespace

// Creates the actions and stores them in their fields, then adds shortcuts and the page group. It
// has to run before CreateMenus, CreateToolBar and the connecting methods, which use those
// pointers as they are.
void TfrmMain::CreateActions()
{
    for (const TCommandInfo& info : kCommands) {
        // The window owns the action; menus and toolbar only refer to it.
        auto* action = new QAction(info.Caption, this);
        const QString hint = info.Hint;
        // With an empty hint nothing is set, and Qt makes the tooltip from the caption.
        if (!hint.isEmpty()) {
            // "Save Settings|Save any settings you have changed." gives the tooltip "Save
            // Settings" and the rest as status tip. Without a bar the position is -1, and left(-1)
            // and mid(0) both return the whole text, so the two tips would be equal.
            const int bar = hint.indexOf('|');
            action->setToolTip(hint.left(bar));
            action->setStatusTip(hint.mid(bar + 1));
        }
        if (info.Picture)
            action->setIcon(Glyph(*info.Picture));
        // Tool buttons show the icon text, while menus go on showing the caption.
        if (info.ToolbarCaption)
            action->setIconText(info.ToolbarCaption);
        // Writes through the member pointer: the row for actExit fills this->actExit.
        this->*info.Member = action;
    }
    // Ctrl+1 ... Ctrl+6 open the pages.
    const std::array<QAction*, 6> pages = PageCommands();
    // The key codes of the digits follow each other, so i = 0 gives Ctrl+1 and i = 5 gives Ctrl+6,
    // in page order.
    for (std::size_t i = 0; i < pages.size(); ++i)
        pages[i]->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(i))));
    actHelp->setShortcut(QKeySequence(Qt::Key_F1));
    // F1 then works from the program's other windows too, not just while the main window is
    // active.
    actHelp->setShortcutContext(Qt::ApplicationShortcut);
    actSaveSettings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    actExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Delete acts only while the queue grid has the focus (MainPages), not in
    // the settings pages' fields.
    actRemoveMessage->setShortcut(QKeySequence(Qt::Key_Delete));
    actRemoveMessage->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actRefresh = new QAction("Refresh", this);
    actRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    // This action is in no menu or toolbar, and a shortcut only works once its action belongs to a
    // widget, so it is added to the window itself.
    addAction(actRefresh);

    // The six page commands: exactly one is down.
    FPageGroup = new QActionGroup(this);
    // Checking one page's action unchecks the previous one, and choosing the checked one again
    // leaves it down. None is checked until the constructor calls ShowPage.
    FPageGroup->setExclusive(true);
    for (QAction* action : PageCommands()) {
        action->setCheckable(true);
        FPageGroup->addAction(action);
    }
}

// Each nullptr in the lists below becomes a separator line in the menu.
void TfrmMain::CreateMenus()
{
    FillMenu(*this, menuBar()->addMenu("&File"),
             {&TfrmMain::actActivityLog, &TfrmMain::actMessageQueue, nullptr, &TfrmMain::actGeneralSettings,
              &TfrmMain::actEmailSettings, &TfrmMain::actSMSSettings, &TfrmMain::actPushoverSettings, nullptr,
              &TfrmMain::actSaveSettings, &TfrmMain::actCancel, nullptr, &TfrmMain::actExit});
    // Start Service and the other entries without a hint are listed the same way; moving an entry
    // here changes nothing about its handler or shortcut.
    FillMenu(*this, menuBar()->addMenu("&Tools"),
             {&TfrmMain::actInstallService, &TfrmMain::actStartService, &TfrmMain::actStopService,
              &TfrmMain::actUninstallService, nullptr, &TfrmMain::actSendNow, &TfrmMain::actClearQueue,
              &TfrmMain::actRemoveMessage, &TfrmMain::actRemoveEmailMessages, &TfrmMain::actRemoveSMSMessages,
              &TfrmMain::actRemovePushoverMessages, &TfrmMain::actRetryHeldMessages, nullptr,
              &TfrmMain::actRecreateEmailTemplates,
              &TfrmMain::actRecreateSMSTemplates, &TfrmMain::actRecreatePushoverTemplates});
    FillMenu(*this, menuBar()->addMenu("&Help"),
             {&TfrmMain::actHelp, nullptr, &TfrmMain::actCheckForNewVersion, &TfrmMain::actSupport,
              &TfrmMain::actSuggestions, nullptr, &TfrmMain::actAbout});
}

// Puts the page commands first, then saving and cancelling, then Exit, About and Help, with a gap
// between the groups.
void TfrmMain::CreateToolBar()
{
    FToolBar = addToolBar("Toolbar");
    FToolBar->setObjectName("ToolBar");
    FToolBar->setMovable(false);
    FToolBar->setFloatable(false);
    FToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    FToolBar->setIconSize(QSize(32, 32));
    // A fixed gap of 24 pixels. It is a plain widget and not a tool button, so the loop at the
    // end, which widens buttons to at least 84 pixels, passes over it.
    const auto spacer = [this] {
        auto* gap = new QWidget(FToolBar);
        gap->setFixedWidth(24);
        FToolBar->addWidget(gap);
    };
    // These are the same checkable actions the side bar triggers, so the button of the shown page
    // stays down whichever way it was reached.
    for (QAction* action : PageCommands())
        FToolBar->addAction(action);
    spacer();
    FToolBar->addAction(actSaveSettings);
    FToolBar->addAction(actCancel);
    spacer();
    FToolBar->addAction(actExit);
    FToolBar->addAction(actAbout);
    FToolBar->addAction(actHelp);
    // Equal button widths keep the captions from crowding each other.
    for (QAction* action : FToolBar->actions())
        if (auto* button = qobject_cast<QToolButton*>(FToolBar->widgetForAction(action)))
            button->setMinimumWidth(84);
}

// Wires the frame's own commands through Connect, which puts an exception from a handler into the
// error box. Saving, cancelling and the queue and template commands get no handler here;
// ConnectPageCommands follows for them.
void TfrmMain::ConnectCommands()
{
    // Menu, toolbar, shortcut and side bar all end in these page handlers, so ShowPage is the one
    // place that has to keep them in step.
    Connect(actActivityLog, [this] { ShowPage(tabActivityLog); });
    Connect(actMessageQueue, [this] { ShowPage(tabMessageQueue); });
    Connect(actGeneralSettings, [this] { ShowPage(tabGeneralSettings); });
    Connect(actEmailSettings, [this] { ShowPage(tabEmailSettings); });
    Connect(actSMSSettings, [this] { ShowPage(tabSMSSettings); });
    Connect(actPushoverSettings, [this] { ShowPage(tabPushover); });
    // Goes through closeEvent like the window's close button, so unsaved changes are asked about
    // here too.
    Connect(actExit, [this] { close(); });

    // The service commands are handed to FServiceControl, which has the window as its parent.
    Connect(actInstallService, [this] { FServiceControl->InstallService(); });
    Connect(actUninstallService, [this] { FServiceControl->UninstallService(); });
    Connect(actStartService, [this] { FServiceControl->StartService(); });
    Connect(actStopService, [this] { FServiceControl->StopService(); });
    Connect(actSendNow, [this] { actSendNowExecute(); });

    Connect(actHelp, [this] { actHelpExecute(); });
    Connect(actRefresh, [this] { RefreshCurrentPage(); });
    Connect(actCheckForNewVersion, [this] { CheckForNewVersion(); });
    Connect(actSupport, [this] { actSupportExecute(); });
    Connect(actSuggestions, [this] { actSuggestionsExecute(); });
    Connect(actAbout, [this] { actAboutExecute(); });
}

// The service answers once its cycle has ended, which may take minutes: the
// request waits on a thread of its own while the window goes on working; the
// queue is read again and the service's answer shown at the end.
void TfrmMain::actSendNowExecute()
{
    // A second call while one is waiting is ignored. The disabled action stops the user; this
    // check covers a direct call.
    if (FSendNow->Running())
        return;
    actSendNow->setEnabled(false);
    FSendNowPane->show();
    // An empty RuntimeDir in the service control means the default directory.
    const QString configured = FServiceControl->RuntimeDir;
    const std::string runtimeDir = configured.isEmpty() ? DefaultRuntimeDir() : configured.toStdString();
    // This and the directory are copied before the thread starts, so the request does not read the
    // window's fields while the window may be changing them. The default is 5 * 60 * 1000 = 300000
    // ms, five minutes.
    const int answerWaitMs = SendNowAnswerWaitMs;
    // Shared by both lambdas below, because this method returns long before the answer comes. The
    // first writes it and the second reads it once the first has ended.
    auto result = std::make_shared<TSendResult>();
    // The first lambda does the waiting and must not touch widgets; the second updates the window.
    // It needs its own RunGuarded, since the one around the command has ended by then.
    FSendNow->Start(
        this,
        [runtimeDir, answerWaitMs, result] {
            *result = SendCommand(runtimeDir, kServiceCommandPort, 0, service_commands::kSendNow, answerWaitMs);
        },
        [this, result] { RunGuarded([&] { SendNowEnded(*result); }); });
}

void TfrmMain::SendNowEnded(const TSendResult& result)
{
    // The pane and the command are reset first, so that Send Now can be used again even if reading
    // the queue below throws. In that case the error box appears in place of the service's answer.
    FSendNowPane->hide();
    actSendNow->setEnabled(true);
    // The window may have been closed, or start-up may not have finished, while the request was
    // waiting; there is no session to read the queue with then.
    if (FConnected)
        LoadMessageQueueGrid();
    // Handed to SendNowMessage along with the result, and afterwards decides between the
    // information and the warning icon.
    bool good = true;
    const QString text = SendNowMessage(result, SendNowAnswerWaitMs, good);
    TMessageDialogs::Show(this, good ? TMessageDialogs::TIcon::Information : TMessageDialogs::TIcon::Warning,
                          "Orvalet Manager", text);
}

bool TfrmMain::SendNowRunning() const { return FSendNow->Running(); }

QString TfrmMain::SendNowStatusText() const
{
    // isVisible() is also false while the window itself is hidden, so the text is empty then even
    // if a request is running; SendNowRunning() is the one that answers that.
    return FSendNowPane->isVisible() ? FSendNowCaption->text() : QString();
}

// Opens the installed manual with the desktop's viewer; says where it is
// when it is not there or nothing could open it.
void TfrmMain::actHelpExecute() { ShowManual(this, ManualFile, OpenUrl); }

void TfrmMain::actSupportExecute() { OpenUrl(SupportUrl()); }
void TfrmMain::actSuggestionsExecute() { OpenUrl(SuggestionsUrl()); }

void TfrmMain::actAboutExecute()
{
    // The dialog lives on the stack: exec() returns once it is closed, and it is destroyed with
    // this method.
    TfrmAbout about(FileVersion, this);
    about.exec();
}

// Unlike Send Now, the check is made in place, and the command returns only after the result is
// shown. VersionCheckTimeoutMs, 10000 ms by default, is the limit passed along for the wait.
void TfrmMain::CheckForNewVersion()
{
    TVersionCheckResult result;
    {
        // The inner block ends the wait cursor before the message box opens; otherwise it would
        // still show over the box.
        TWaitCursor busy;
        result = CheckVersion(FileVersion, VersionServiceUrl(), VersionCheckTimeoutMs);
    }
    // A failed check uses the same box with an error icon; in both cases the text comes from the
    // result.
    TMessageDialogs::Show(this, result.Failed ? TMessageDialogs::TIcon::Error : TMessageDialogs::TIcon::Information,
                          "Orvalet Manager", result.Message);
}

}  // namespace manager
