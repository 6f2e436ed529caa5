/*
 * Builds the main window, switches its pages and takes it through start-up and close. The
 * constructor makes the actions before the menus, toolbar and pages that use them; the database
 * login waits until showEvent queues FormShow, which then fills the pages and starts the timers. A
 * side-bar choice triggers the page's action, whose handler calls ShowPage, and that brings tab,
 * header, action and side bar into step. Pages are matched by one index shared by kPages, the
 * tabs, the side-bar rows and PageCommands. Unsaved settings are remembered as the enabled state
 * of Save Settings, which closeEvent checks.
 */
#include "manager/ManagerMain.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

#include "manager/BackgroundCall.h"
#include "manager/ErrorDialogs.h"
#include "manager/ManagerDataModule.h"
#include "common/Credentials.h"
#include "manager/Glyphs.h"
#include "common/LocalAddress.h"
#include "common/LocalSettings.h"
#include "manager/ManagerApplication.h"
#include "manager/ManagerGlobals.h"
#include "manager/MessageDialogs.h"
#include "manager/ServiceControl.h"
#include "common/Version.h"
#include "manager/WindowPlacement.h"

namespace manager {

namespace {

// The six pages in page-control order: header caption, side-bar item, its
// hint and its glyph.
struct TPageInfo {
    // Shown above the page by ShowPage, and also the text of the hidden tab.
    const char* Header;
    const char* SideBarItem;
    // "short|long": the short part becomes the item's tooltip, the long part its status tip. Empty
    // leaves the item without either.
    const char* SideBarHint;
    TGlyph Glyph;
};

// Entry i belongs to tab i, side-bar row i and PageCommands()[i], so a page added or moved here
// has to be added or moved in those places as well. Index 3, for example, stands for "Email
// Settings", tabEmailSettings and actEmailSettings.
const std::array<TPageInfo, 6> kPages = {{
    {"Activity Log", "Activity Log", "Activity Log|View the Orvalet Activity Log.", TGlyph::ActivityLog},
    {"Message Queue", "Message Queue", "Message Queue|View the message queue.", TGlyph::MessageQueue},
    {"General Settings", "General Settings", "General Settings|Configure General Settings for Orvalet service.",
     TGlyph::GeneralSettings},
    {"Email Settings", "Email Settings", "Email Settings|Configure settings for forwarding messages via email.",
     TGlyph::Email},
    {"SMS Settings", "SMS Settings", "SMS Settings|Configure settings for forwarding messages via SMS.",
     TGlyph::SMS},
    {"Pushover Settings", "Pushover Settings", "", TGlyph::Pushover},
}};

const int kSideBarWidth = 169;
const QSize kInitialSize(1120, 770);

// Side-bar items: a large glyph centred above the caption, the selection
// mark across the whole width of the bar.
class TSideBarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base class goes first: it fills in text and icon and may set an alignment from the
        // item's data, which the lines below then override.
        QStyledItemDelegate::initStyleOption(option, index);
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->decorationAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
        option->displayAlignment = Qt::AlignHCenter | Qt::AlignVCenter;
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Raises the height to at least 68 pixels and leaves the width alone: a hint of 90 x 50
        // becomes 90 x 68, one of 90 x 80 stays as it is.
        return QStyledItemDelegate::sizeHint(option, index).expandedTo(QSize(0, 68));
    }
};

QString LongHint(const QString& hint)
{
    // "Message Queue|View the message queue." gives "View the message queue.". A text without a
    // bar comes back whole, so a hint that was already split can pass through again unchanged, as
    // it does in ShowHint.
    const int bar = hint.indexOf('|');
    return bar < 0 ? hint : hint.mid(bar + 1);
}

QString ShortHint(const QString& hint)
{
    const int bar = hint.indexOf('|');
    return bar < 0 ? hint : hint.left(bar);
}

// A settings page scrolls inside the page control when the window is too low
// for it, so nothing is cut off on a small screen.
QWidget* Scrolling(QWidget* page, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    // Derived from the page's object name, so the page must have its name before it is wrapped
    // here.
    scroll->setObjectName(page->objectName() + "Scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // The page grows with the window; scroll bars appear once the window is smaller than the
    // page's minimum size.
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);  // Tab goes straight to the page's fields
    // The scroll area takes ownership of the page, so the page is no longer a direct child of the
    // tab widget. PageOfTab undoes this wrapping wherever pages are compared.
    scroll->setWidget(page);
    return scroll;
}

// What the window frame adds around the client area: as the window system
// says once the window is shown, a title bar's height before.
QMargins FrameMargins(const QWidget& window)
{
    if (!window.isVisible())
        return QMargins(0, 30, 0, 0);
    // geometry() leaves the frame out and frameGeometry() includes it. With the client area at
    // left 100, top 130 and the frame at left 98, top 100, the left margin is 2 and the top margin
    // 30.
    const QRect client = window.geometry();
    const QRect frame = window.frameGeometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

// The page a page-control tab holds (the page itself, or the page inside its
// scroll area).
QWidget* PageOfTab(QWidget* tab)
{
    // Tells the two kinds of tab apart by class, so a page added without Scrolling() must not
    // itself be a QScrollArea, or its content would be taken for the page.
    if (auto* scroll = qobject_cast<QScrollArea*>(tab))
        return scroll->widget();
    return tab;
}

}  // namespace

TfrmMain::TfrmMain(TdmMain& dm, QWidget* parent)
    : QMainWindow(parent),
      Clock([] { return QDateTime::currentDateTime(); }),
      OpenUrl(DesktopOpenUrl()),
      ManualFile(DefaultManualFile()),
      FileVersion(ORVALET_VERSION_TEXT),
      FDataModule(dm),
      FServiceControl(std::make_unique<TServiceControl>(this)),
      FSendNow(std::make_unique<TBackgroundCall>()),
      FServiceCheck(std::make_unique<TBackgroundCall>())
{
    setWindowTitle("Orvalet Manager");
    setWindowIcon(Glyph(TGlyph::Product));
    // Set before the placement is restored, because RestoreWindowState passes minimumSize() on as
    // the lower limit.
    setMinimumSize(kMainWindowMinimumSize);
    resize(kInitialSize);

    // Folders and the window-state file.
    Global.ApplicationDataFolder = ManagerDataFolder();
    // The folder path has to be set before SetServerLocation runs below, since the window-state
    // file is looked up in it.
    QDir().mkpath(Global.ApplicationDataFolder);
    FActivityLogFolder = Global.ApplicationDataFolder + "/Logs";

    // The order matters from here on. Menus, toolbar and the connections use the action pointers,
    // which are null until CreateActions has run, and ConnectPageCommands needs the pages made
    // inside CreateCentralArea.
    CreateActions();
    CreateMenus();
    CreateToolBar();
    setCentralWidget(CreateCentralArea());
    CreateStatusBar();
    CreateTimers();
    ConnectCommands();
    ConnectPageCommands();

    // Needs the tabs, the header label, the side bar and the actions, so it comes after the
    // building steps. It also checks the first page's action, as none is checked before.
    ShowPage(tabActivityLog);
    ClearSettingsChanged();
    SetServerLocation();
}

// Defaulted here and not in the header, because the unique_ptr members need the complete
// TServiceControl and TBackgroundCall to delete them, and the header only declares those names.
TfrmMain::~TfrmMain() = default;

QWidget* TfrmMain::CreateCentralArea()
{
    auto* central = new QWidget(this);
    auto* layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    CreateSideBar();
    layout->addWidget(FSideBar);

    auto* right = new QWidget(central);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);

    auto* header = new QFrame(right);
    header->setObjectName("pnlHeader");
    // The rule names the object, so the gradient stays on this frame and the label inside it does
    // not draw it a second time.
    header->setStyleSheet("#pnlHeader { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                          " stop:0 #2d5f9e, stop:1 #7ea6d8); }");
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 8, 14, 8);
    FHeaderCaption = new QLabel(header);
    QFont f = FHeaderCaption->font();
    // One and a half times the default size: 10 points become 15.
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    FHeaderCaption->setFont(f);
    FHeaderCaption->setStyleSheet("color: white;");
    headerLayout->addWidget(FHeaderCaption);
    rightLayout->addWidget(header);

    pgcMain = new QTabWidget(right);
    pgcMain->setObjectName("pgcMain");
    pgcMain->setDocumentMode(true);
    // Must come before the loops below, which copy the tab pointers into their lists as they
    // start.
    CreatePages();
    // count() is read before addTab adds the tab, so it is the index the new tab will get: the
    // first page takes kPages[0], the second kPages[1], and the settings pages go on from 2.
    for (QWidget* page : {tabActivityLog, tabMessageQueue})
        pgcMain->addTab(page, kPages[pgcMain->count()].Header);
    for (QWidget* page : {tabGeneralSettings, tabEmailSettings, tabSMSSettings, tabPushover})
        pgcMain->addTab(Scrolling(page, pgcMain), kPages[pgcMain->count()].Header);
    // The user changes pages through the side bar, the toolbar and the menu; the tab widget only
    // stacks the pages.
    pgcMain->tabBar()->hide();
    // Its hidden tabs take no focus: Tab goes from the side bar into the page.
    pgcMain->setFocusPolicy(Qt::NoFocus);
    pgcMain->tabBar()->setFocusPolicy(Qt::NoFocus);
    rightLayout->addWidget(pgcMain, 1);

    layout->addWidget(right, 1);
    return central;
}

void TfrmMain::CreateSideBar()
{
    FSideBar = new QListWidget(this);
    FSideBar->setObjectName("SideBar");
    FSideBar->setFixedWidth(kSideBarWidth);
    FSideBar->setViewMode(QListView::ListMode);
    FSideBar->setMovement(QListView::Static);
    FSideBar->setIconSize(QSize(32, 32));
    FSideBar->setSpacing(2);
    // A view does not own its delegate, so the side bar is given as parent to delete it.
    FSideBar->setItemDelegate(new TSideBarDelegate(FSideBar));
    FSideBar->setFrameShape(QFrame::NoFrame);
    FSideBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With tracking on, mouse moves reach the list without a pressed button, so an item's status
    // tip follows the pointer.
    FSideBar->setMouseTracking(true);
    FSideBar->setStyleSheet("QListWidget { background: #e9eef5; }");
    for (const TPageInfo& info : kPages) {
        // Naming the list as parent appends the item, so rows come out in kPages order. The
        // signals are connected after this loop, so filling the list runs no page command.
        auto* item = new QListWidgetItem(Glyph(info.Glyph), info.SideBarItem, FSideBar);
        const QString hint = info.SideBarHint;
        if (!hint.isEmpty()) {
            item->setToolTip(ShortHint(hint));
            item->setStatusTip(LongHint(hint));
        }
    }
    // A click, Enter on an item, or the arrow keys moving the selection run
    // the item's page command.
    const auto runItemCommand = [this](QListWidgetItem* item) { SideBarRowChanged(FSideBar->row(item)); };
    connect(FSideBar, &QListWidget::itemClicked, this, runItemCommand);
    connect(FSideBar, &QListWidget::itemActivated, this, runItemCommand);
    connect(FSideBar, &QListWidget::currentRowChanged, this, &TfrmMain::SideBarRowChanged);
}

void TfrmMain::SideBarRowChanged(int row)
{
    // One click can arrive twice, first as a changed row and then as a clicked item. Going from
    // page 0 to row 3, the first call triggers actEmailSettings and shows page 3; the second finds
    // page 3 current and does nothing. Row -1, which Qt reports when no item is current, is
    // dropped too.
    if (row >= 0 && row < static_cast<int>(PageCommands().size()) && PageIndex(CurrentPage()) != row)
        PageCommands()[static_cast<std::size_t>(row)]->trigger();
}

void TfrmMain::CreateTimers()
{
    // The three timers made first are left stopped here; FormShow starts them once the pages are
    // filled, and closeEvent stops them.
    tmrRefresh = new QTimer(this);
    tmrRefresh->setInterval(30000);
    tmrCheckForService = new QTimer(this);
    tmrCheckForService->setInterval(2000);
    // One-shot: it fires once, 2 seconds after FormShow starts it, while the 5-second status timer
    // keeps repeating.
    tmrCheckForService->setSingleShot(true);
    tmrServiceStatus = new QTimer(this);
    tmrServiceStatus->setInterval(5000);
    // Wraps a member handler for use as a slot, so that an exception thrown during a tick ends up
    // in the error box and does not escape into Qt's event loop.
    const auto guarded = [this](void (TfrmMain::*handler)()) {
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(tmrRefresh, &QTimer::timeout, this, guarded(&TfrmMain::tmrRefreshTimer));
    connect(tmrCheckForService, &QTimer::timeout, this, guarded(&TfrmMain::tmrCheckForServiceTimer));
    connect(tmrServiceStatus, &QTimer::timeout, this, guarded(&TfrmMain::tmrServiceStatusTimer));

    FClockTimer = new QTimer(this);
    FClockTimer->setInterval(1000);
    connect(FClockTimer, &QTimer::timeout, this, &TfrmMain::UpdateClock);
    // The clock needs no database, so it runs from construction on.
    FClockTimer->start();
}

void TfrmMain::Connect(QAction* action, std::function<void()> handler)
{
    // The lambda takes no argument, so the checked state sent by triggered is dropped. With this
    // as context the connection ends with the window.
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { RunGuarded(handler); });
}

// ---- Navigation -----------------------------------------------------------

int TfrmMain::PageIndex(QWidget* page) const
{
    // Compares the unwrapped pages, so callers pass tabEmailSettings and not its scroll area. A
    // null or unknown page gives -1.
    for (int i = 0; i < pgcMain->count(); ++i)
        if (page && PageOfTab(pgcMain->widget(i)) == page)
            return i;
    return -1;
}

std::array<QAction*, 6> TfrmMain::PageCommands() const
{
    // Must keep the order of kPages, because side-bar rows and tab indexes are used directly as
    // indexes into this array.
    return {actActivityLog, actMessageQueue, actGeneralSettings, actEmailSettings, actSMSSettings,
            actPushoverSettings};
}

QAction* TfrmMain::PageAction(QWidget* page) const
{
    const int index = PageIndex(page);
    return index < 0 ? nullptr : PageCommands()[static_cast<std::size_t>(index)];
}

void TfrmMain::ShowPage(QWidget* page)
{
    // An unknown page changes nothing. Past this check the index is valid for kPages and
    // PageAction cannot return null.
    const int index = PageIndex(page);
    if (index < 0)
        return;
    pgcMain->setCurrentIndex(index);
    FHeaderCaption->setText(kPages[static_cast<std::size_t>(index)].Header);
    // setChecked does not emit triggered, so this does not call ShowPage again; the exclusive
    // group releases the previous page's action.
    PageAction(page)->setChecked(true);
    {
        // Without the blocker, setting the row would send currentRowChanged back into
        // SideBarRowChanged. The inner braces lift the block as soon as the row is set.
        const QSignalBlocker block(FSideBar);
        FSideBar->setCurrentRow(index);
    }
    // Queued, so the page switch is finished before the queue is read; the guard is needed again
    // because the call runs outside the command's own.
    if (page == tabMessageQueue)
        QTimer::singleShot(0, this, [this] { RunGuarded([this] { ReadQueueIfNeverRead(); }); });
}

QWidget* TfrmMain::CurrentPage() const { return PageOfTab(pgcMain->currentWidget()); }
QString TfrmMain::HeaderCaption() const { return FHeaderCaption->text(); }

// ---- Hints -------------------------------------------------------------------

bool TfrmMain::event(QEvent* event)
{
    // Status tips of actions and side-bar items arrive here. Returning true keeps them from
    // QMainWindow, which would show them as a temporary status bar message and not in the hint
    // pane.
    if (event->type() == QEvent::StatusTip) {
        ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

void TfrmMain::ShowHint(const QString& hint) { FHintPane->setText(LongHint(hint)); }
QString TfrmMain::HintText() const { return FHintPane->text(); }

// ---- Start-up and close -----------------------------------------------------

void TfrmMain::SetServerLocation()
{
    // An empty server_address means the server is on this machine, so the local IP address is
    // used. This runs in the constructor and again in FormShow, so the placement restored at its
    // end is first worked out with the estimated frame and then with the measured one.
    const std::string configured = LocalSettings().Text("server_address");
    Global.ServerInfo.ServerIP = configured.empty() ? GetLocalIPAddress() : configured;
    Global.ServerInfo.ServerPort = LocalSettings().Integer("server_port");
    RestoreWindowState();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window gets further show events, for instance when it is shown again after being hidden;
    // start-up must not repeat then.
    if (FShownOnce)
        return;
    FShownOnce = true;
    // Once the window is on screen and the event loop runs.
    QTimer::singleShot(0, this, [this] { RunGuarded([this] { FormShow(); }); });
}

// The built-in login is every installation's: the error log says so once per
// start, naming what to set.
void TfrmMain::NoteBuiltInCredentials(const TDatabaseCredentials& login)
{
    try {
        if (auto notice = BuiltInCredentialsNotice(login))
            AddErrorLogEntry("0", etError, QString::fromStdString(*notice));
    } catch (const std::exception&) {
        // An error log that cannot be written does not keep the window from connecting.
    }
}

void TfrmMain::FormShow()
{
    // The window is visible by now, so FrameMargins returns its real frame.
    SetServerLocation();
    TDatabaseCredentials login;
    try {
        login = LoadDatabaseCredentials();
    } catch (...) {
        // Without a login there is nothing the window can do.
        ShowCurrentException();
        close();
        return;
    }
    NoteBuiltInCredentials(login);
    // A refused or abandoned login comes back as false and closes the window; nothing has been
    // loaded and no database timer is running yet.
    if (!FDataModule.ConnectToDatabase(ToQ(login.LoginUser), ToQ(login.LoginPassword))) {
        close();
        return;
    }
    // A failure from here on is shown by the caller's error box; the steps
    // after it are skipped and the window stays open.
    DisplaySettings();
    LoadLogFileList();
    ShowSelectedLog();
    // Started last, so that no tick comes before the pages are filled. If a step above throws,
    // these timers stay stopped and FConnected stays false, and SendNowEnded then leaves the queue
    // alone.
    tmrCheckForService->start();
    tmrServiceStatus->start();
    tmrRefresh->start();
    FConnected = true;
    if (CurrentPage() == tabMessageQueue)  // chosen while the window connected
        ReadQueueIfNeverRead();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // No goes straight on to closing and drops the changes, Cancel keeps the window open, and Yes
    // closes it only if storing succeeds.
    if (SettingsChanged()) {
        const auto answer = TMessageDialogs::Show(
            this, TMessageDialogs::TIcon::Warning, "Orvalet Manager",
            "You have made changes that have not been saved.\n\nDo you want to save the changes now?",
            TMessageDialogs::TButtons::YesNoCancel);
        if (answer == TMessageDialogs::TAnswer::Cancel) {
            event->ignore();
            return;
        }
        if (answer == TMessageDialogs::TAnswer::Yes) {
            try {
                // SaveWindowState also clears the changed state, before the settings are stored.
                // That is why the catch block has to mark them as changed again.
                SaveWindowState();
                StoreSettings();
            } catch (...) {
                // Not stored: stay open with the changes still pending.
                MarkSettingsChanged();
                ShowCurrentException();
                event->ignore();
                return;
            }
        }
    }
    // Stopped before the session ends, so that no tick asks the database after the disconnect.
    tmrRefresh->stop();
    tmrCheckForService->stop();
    tmrServiceStatus->stop();
    FConnected = false;
    // A call still waiting for the server ends the session when it returns.
    FDataModule.DisconnectFromDatabase();
    event->accept();
}

// ---- Window placement -------------------------------------------------------

QString TfrmMain::WindowStateFile() const { return Global.ApplicationDataFolder + "/Orvalet.ini"; }

void TfrmMain::SaveWindowState()
{
    QSettings ini(WindowStateFile(), QSettings::IniFormat);
    ini.beginGroup("MainForm");
    // While maximized or minimized, the size to come back to is normalGeometry(); geometry() would
    // give the full-screen or iconified rectangle.
    const QRect normal = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    ini.setValue("Left", normal.left());
    ini.setValue("Top", normal.top());
    ini.setValue("Width", normal.width());
    ini.setValue("Height", normal.height());
    // 2 stands for maximized and 0 for everything else, so a window that was merely minimized
    // comes back at its normal size.
    ini.setValue("WindowState", isMaximized() ? 2 : 0);
    ini.endGroup();
    ini.sync();
    ClearSettingsChanged();
}

void TfrmMain::RestoreWindowState()
{
    QSettings ini(WindowStateFile(), QSettings::IniFormat);
    ini.beginGroup("MainForm");
    // Width serves as the sign that a placement was saved. Without it the initial size of 1120 x
    // 770 is centred on the screen.
    const bool saved = ini.contains("Width");
    QRect placement(QPoint(), kInitialSize);
    if (saved)
        placement = QRect(ini.value("Left").toInt(), ini.value("Top").toInt(), ini.value("Width").toInt(),
                          ini.value("Height").toInt());
    // The screen it was on, or the primary one.
    const QScreen* screen = QGuiApplication::screenAt(placement.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all the placement is used as read.
    if (screen) {
        const QRect area = screen->availableGeometry();
        if (!saved)
            placement.moveCenter(area.center());
        placement = PlacementOnScreen(placement, area, minimumSize(), FrameMargins(*this));
    }
    // The normal geometry is set before maximizing, so that leaving the maximized state returns to
    // it.
    setGeometry(placement);
    if (saved && ini.value("WindowState").toInt() == 2)
        setWindowState(windowState() | Qt::WindowMaximized);
}

// ---- Change tracking ---------------------------------------------------------

void TfrmMain::MarkSettingsChanged()
{
    // Filling the fields from the stored settings also reports changes; those are not the user's
    // and must not enable Save Settings.
    if (FLoadingSettings)
        return;
    actSaveSettings->setEnabled(true);
    actCancel->setEnabled(true);
}

void TfrmMain::ClearSettingsChanged()
{
    actSaveSettings->setEnabled(false);
    actCancel->setEnabled(false);
}

// The action's enabled state is the changed flag itself, with no second copy. Enabling or
// disabling Save Settings for another reason would alter whether closeEvent asks to save.
bool TfrmMain::SettingsChanged() const { return actSaveSettings->isEnabled(); }

}  // namespace manager
