#pragma once
// TfrmMain: the Manager's main window. A toolbar and a side bar switch between
// six pages in a page control with hidden tabs; the menu offers every command;
// the status bar shows the hint, a clock and the state of the service.
//
// The frame lives in ManagerMain.cpp (layout, navigation, start-up, close,
// timers, placement), ManagerMainStatusBar.cpp (the status bar's panes and the
// service check) and ManagerMainCommands.cpp (the command table, menus,
// toolbar, the frame's own commands). The pages and what ties them to the
// frame live in ManagerMainPages.cpp: CreatePages() makes tabActivityLog ...
// tabPushover, ConnectPageCommands() wires Save Settings, Cancel, the queue and
// recreate commands, and the settings/queue/log operations below are
// implemented there.
#include <QDateTime>
#include <QMainWindow>
#include <QString>

#include <array>
#include <functional>
#include <memory>

#include "common/SettingsRecords.h"
#include "manager/Manual.h"

class QAction;
class QActionGroup;
class QLabel;
class QListWidget;
class QProgressBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QUrl;
struct TDatabaseCredentials;
struct TSendResult;

namespace manager {

class TBackgroundCall;
class TdmMain;
struct TServiceStatus;
class TServiceControl;
class TActivityLogViewer;
class TMessageQueueView;
class TSettingsPages;

class TfrmMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmMain(TdmMain& dm, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Commands (menu, and toolbar where the menu table says so).
    QAction* actActivityLog = nullptr;
    QAction* actMessageQueue = nullptr;
    QAction* actGeneralSettings = nullptr;
    QAction* actEmailSettings = nullptr;
    QAction* actSMSSettings = nullptr;
    QAction* actPushoverSettings = nullptr;
    QAction* actSaveSettings = nullptr;
    QAction* actCancel = nullptr;
    QAction* actExit = nullptr;
    QAction* actInstallService = nullptr;
    QAction* actStartService = nullptr;
    QAction* actStopService = nullptr;
    QAction* actUninstallService = nullptr;
    QAction* actSendNow = nullptr;
    QAction* actClearQueue = nullptr;
    QAction* actRemoveMessage = nullptr;
    QAction* actRemoveEmailMessages = nullptr;
    QAction* actRemoveSMSMessages = nullptr;
    QAction* actRemovePushoverMessages = nullptr;
    QAction* actRetryHeldMessages = nullptr;
    QAction* actRecreateEmailTemplates = nullptr;
    QAction* actRecreateSMSTemplates = nullptr;
    QAction* actRecreatePushoverTemplates = nullptr;
    QAction* actHelp = nullptr;
    QAction* actCheckForNewVersion = nullptr;
    QAction* actSupport = nullptr;
    QAction* actSuggestions = nullptr;
    QAction* actAbout = nullptr;
    // F5: reload the queue or the log, whichever page is shown (no menu item).
    QAction* actRefresh = nullptr;

    // Pages, in page-control order.
    QWidget* tabActivityLog = nullptr;
    QWidget* tabMessageQueue = nullptr;
    QWidget* tabGeneralSettings = nullptr;
    QWidget* tabEmailSettings = nullptr;
    QWidget* tabSMSSettings = nullptr;
    QWidget* tabPushover = nullptr;

    // Timers; all stopped until start-up has succeeded.
    QTimer* tmrRefresh = nullptr;          // 30000 ms
    QTimer* tmrCheckForService = nullptr;  // 2000 ms, one-shot
    QTimer* tmrServiceStatus = nullptr;    // 5000 ms

    // Settings pages (filling, storing, change tracking).
    void DisplaySettings();
    void StoreSettings();
    void MarkSettingsChanged();
    void ClearSettingsChanged();
    bool SettingsChanged() const;
    // Writes the window placement to "Orvalet.ini", then ClearSettingsChanged.
    void SaveWindowState();
    // Queue view and log viewer.
    void LoadMessageQueueGrid();
    void LoadLogFileList();
    void ShowSelectedLog();
    void RefreshActivityLog();

    // Service state pane: asks the service (and systemd) beside the window;
    // picture, caption and tooltip follow the answer. With Warn, a service
    // that is not running is also reported in a box.
    void UpdateServiceStatus(bool Warn);
    bool ServiceCheckRunning() const;
    QString ServiceStatusCaption() const;
    QString ServiceStatusDetails() const;
    bool ServiceStatusRunning() const;

    // Send Now runs beside the window: the status bar says so meanwhile, and
    // the service's answer is shown at the end.
    bool SendNowRunning() const;
    QString SendNowStatusText() const;
    // How long Send Now waits for the service's answer.
    int SendNowAnswerWaitMs = 5 * 60 * 1000;
    // The busy indicator of calls to the server ("Waiting for ...").
    QString BusyStatusText() const;

    // The version check against the maker's web host.
    void CheckForNewVersion();

    // State for tests and for the pages.
    QWidget* CurrentPage() const;
    QString HeaderCaption() const;
    QString HintText() const;
    QString ClockText() const;
    QString ActivityLogFolder() const { return FActivityLogFolder; }
    QString WindowStateFile() const;
    QListWidget* SideBar() const { return FSideBar; }
    QToolBar* ToolBar() const { return FToolBar; }
    TdmMain& DataModule() const { return FDataModule; }
    TServiceControl& ServiceControl() const { return *FServiceControl; }
    bool LoadingSettings() const { return FLoadingSettings; }
    bool DoServiceCheck() const { return FDoServiceCheck; }
    TActivityLogViewer* LogViewer() const { return FLogViewer; }
    TMessageQueueView* QueueView() const { return FQueueView; }
    TSettingsPages* SettingsPages() const { return FSettingsPages; }

    // Runs the handler when the action is triggered; an exception is shown in
    // the application-wide error box and the window stays open.
    void Connect(QAction* action, std::function<void()> handler);

    // The clock pane reads the time here; tests put a fixed clock in.
    std::function<QDateTime()> Clock;
    // Opens a web page or file with the desktop (tests look at the address);
    // false when nothing could open it.
    TOpenUrl OpenUrl;
    // The manual Help opens: the README the package installs beside the
    // program (<prefix>/share/doc/orvalet-manager6/README.md).
    QString ManualFile;
    // The program's running version ("6.0.0"); tests put another in.
    QString FileVersion;
    int VersionCheckTimeoutMs = 10000;

public slots:
    // Start-up once the window is shown (runs once, queued after the show).
    void FormShow();
    void NoteBuiltInCredentials(const TDatabaseCredentials& login);
    void ShowPage(QWidget* page);
    void RefreshCurrentPage();
    void tmrRefreshTimer();
    void tmrCheckForServiceTimer();
    void tmrServiceStatusTimer();
    void UpdateClock();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateSideBar();
    void CreatePages();
    void CreateStatusBar();
    void CreateTimers();
    void ConnectCommands();
    void ConnectPageCommands();
    QWidget* CreateCentralArea();
    // The six page commands in page-control order.
    std::array<QAction*, 6> PageCommands() const;
    QAction* PageAction(QWidget* page) const;
    int PageIndex(QWidget* page) const;
    void SetServerLocation();
    void RestoreWindowState();
    void ShowHint(const QString& hint);
    void ShowServiceStatus(const TServiceStatus& status, bool warn);
    void ShowBusy(int running);
    void SideBarRowChanged(int row);
    // The queue page reads the queue the first time it is shown (once the
    // window is connected) and after Send Now.
    void ReadQueueIfNeverRead();
    void SendNowEnded(const TSendResult& result);

    // Commands of the frame.
    void actSendNowExecute();
    void actHelpExecute();
    void actSupportExecute();
    void actSuggestionsExecute();
    void actAboutExecute();

    TdmMain& FDataModule;
    std::unique_ptr<TServiceControl> FServiceControl;
    std::unique_ptr<TBackgroundCall> FSendNow;
    std::unique_ptr<TBackgroundCall> FServiceCheck;
    bool FConnected = false;  // start-up reached the database
    QString FActivityLogFolder;
    bool FLoadingSettings = false;
    bool FDoServiceCheck = true;
    bool FShownOnce = false;
    // The page objects (ManagerMainPages.cpp).
    TActivityLogViewer* FLogViewer = nullptr;
    TMessageQueueView* FQueueView = nullptr;
    TSettingsPages* FSettingsPages = nullptr;

    QTabWidget* pgcMain = nullptr;
    QLabel* FHeaderCaption = nullptr;
    QListWidget* FSideBar = nullptr;
    QToolBar* FToolBar = nullptr;
    QActionGroup* FPageGroup = nullptr;
    QLabel* FHintPane = nullptr;
    QWidget* FSendNowPane = nullptr;
    QLabel* FSendNowCaption = nullptr;
    QWidget* FBusyPane = nullptr;
    QLabel* FBusyCaption = nullptr;
    QTimer* FBusyDelay = nullptr;
    QLabel* FClockPane = nullptr;
    QWidget* FServicePane = nullptr;
    QLabel* FServiceGlyph = nullptr;
    QLabel* FServiceCaption = nullptr;
    bool FServiceRunning = false;
    QTimer* FClockTimer = nullptr;
};

}  // namespace manager
