// The main window's pages and what ties them to the frame: creating the six
// pages, wiring the page commands, filling and storing the settings, the queue
// grid, the log viewer and the refresh timer.
#include "manager/ManagerMain.h"

#include <QAction>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "manager/ActivityLogViewer.h"
#include "manager/ManagerApplication.h"
#include "manager/ManagerDataModule.h"
#include "manager/MessageQueueView.h"
#include "manager/SettingsPageWidgets.h"
#include "manager/ServiceControl.h"
#include "manager/SettingsPages.h"
#include "manager/TestMessageCommand.h"

namespace manager {

// Builds the two viewers before the settings pages, because SetAutoRefreshBoxes hands those pages
// the check boxes that the viewers own. ConnectPageCommands reads FQueueView and FSettingsPages,
// so it can only run after this.
void TfrmMain::CreatePages()
{
    FLogViewer = new TActivityLogViewer(this);
    FLogViewer->setObjectName("tabActivityLog");
    FLogViewer->SetLogFolder(FActivityLogFolder);
    FQueueView = new TMessageQueueView(FDataModule, this);
    FQueueView->setObjectName("tabMessageQueue");
    FSettingsPages = new TSettingsPages(FDataModule, this);
    FSettingsPages->SetAutoRefreshBoxes(FLogViewer->AutoRefreshBox(), FQueueView->AutoRefreshBox());
    connect(FSettingsPages, &TSettingsPages::Changed, this, &TfrmMain::MarkSettingsChanged);

    // The tab pointers are second names for the same objects. CurrentPage() is compared with them
    // to find out which page is in front.
    tabActivityLog = FLogViewer;
    tabMessageQueue = FQueueView;
    tabGeneralSettings = FSettingsPages->GeneralPage();
    tabGeneralSettings->setObjectName("tabGeneralSettings");
    tabEmailSettings = FSettingsPages->EmailPage();
    tabEmailSettings->setObjectName("tabEmailSettings");
    tabSMSSettings = FSettingsPages->SMSPage();
    tabSMSSettings->setObjectName("tabSMSSettings");
    tabPushover = FSettingsPages->PushoverPage();
    tabPushover->setObjectName("tabPushover");
}

// Needs the pages from CreatePages and the action objects to exist, since it uses their pointers
// at once.
void TfrmMain::ConnectPageCommands()
{
    // The changed state is cleared only once the settings are in the database.
    Connect(actSaveSettings, [this] {
        // A failure in either step marks the settings as changed, so the edits still count as
        // unsaved, and the exception then goes on to whatever runs the command.
        try {
            SaveWindowState();
            StoreSettings();
        } catch (...) {
            MarkSettingsChanged();
            throw;
        }
    });
    // Cancel puts the stored settings back into the pages.
    Connect(actCancel, [this] {
        // The pages are filled first: if reading the stored settings throws, the changed mark
        // stays, because the edits may still be in the pages.
        DisplaySettings();
        ClearSettingsChanged();
    });

    // The queue grid: Delete and its context menu act on the selection.
    FQueueView->Grid()->addAction(actRemoveMessage);
    FQueueView->Grid()->addAction(actRetryHeldMessages);
    // With this policy Qt builds the context menu from the grid's own actions, so the two added
    // above appear in it in that order.
    FQueueView->Grid()->setContextMenuPolicy(Qt::ActionsContextMenu);

    Connect(actClearQueue, [this] { FQueueView->ClearQueue(); });
    Connect(actRemoveMessage, [this] { FQueueView->RemoveMessage(); });
    Connect(actRemoveEmailMessages, [this] { FQueueView->RemoveEmailMessages(); });
    Connect(actRemoveSMSMessages, [this] { FQueueView->RemoveSMSMessages(); });
    Connect(actRemovePushoverMessages, [this] { FQueueView->RemovePushoverMessages(); });
    Connect(actRetryHeldMessages, [this] { FQueueView->RetryHeldMessages(); });
    Connect(actRecreateEmailTemplates, [this] { FSettingsPages->RecreateEmailTemplates(); });
    Connect(actRecreateSMSTemplates, [this] { FSettingsPages->RecreateSMSTemplates(); });
    Connect(actRecreatePushoverTemplates, [this] { FSettingsPages->RecreatePushoverTemplates(); });

    // "Send Test Message..." on the three channel pages: the running service
    // sends it with the settings as saved.
    auto* test = new TTestMessageCommand(this, [this] { return SettingsChanged(); },
                                         [this] { return FServiceControl->RuntimeDir; });
    // The command was given two functions and not two values, so it can ask for the changed state
    // and the runtime folder when a test is run and not just once at start-up.
    test->setObjectName("TestMessageCommand");
    const std::pair<QPushButton*, TDeliveryChannel> buttons[] = {
        {FSettingsPages->EmailPage()->btnSendTestMessage, TDeliveryChannel::Email},
        {FSettingsPages->SMSPage()->btnSendTestMessage, TDeliveryChannel::SMS},
        {FSettingsPages->PushoverPage()->btnSendTestMessage, TDeliveryChannel::Pushover},
    };
    for (const auto& button : buttons) {
        // The channel is copied into a local and captured by value, because the buttons array is
        // gone by the time a button is clicked.
        const TDeliveryChannel channel = button.second;
        connect(button.first, &QPushButton::clicked, this, [test, channel] { RunGuarded([&] { test->Run(channel); }); });
    }
}

void TfrmMain::DisplaySettings()
{
    // FLoadingSettings is true only while the pages are being filled from the database, so that
    // code reacting to a changed field can tell this from the user's typing. Both ways out reset
    // it; left at true after a failure, it would make later edits look like loading.
    FLoadingSettings = true;
    try {
        FSettingsPages->DisplaySettings();
    } catch (...) {
        FLoadingSettings = false;
        throw;
    }
    FLoadingSettings = false;
    // Taken over only after a successful fill. When DisplaySettings throws, the earlier value of
    // FDoServiceCheck stays in force.
    FDoServiceCheck = FSettingsPages->DoServiceCheck();
}

void TfrmMain::StoreSettings() { FSettingsPages->StoreSettings(); }

void TfrmMain::LoadMessageQueueGrid() { FQueueView->LoadMessageQueueGrid(); }

void TfrmMain::ReadQueueIfNeverRead()
{
    // The first read waits until there is a connection and the queue page is in front. Once the
    // view reports Loaded(), this does nothing, so calling it repeatedly does not read the queue
    // again.
    if (FConnected && !FQueueView->Loaded() && CurrentPage() == tabMessageQueue)
        FQueueView->LoadMessageQueueGrid();
}

void TfrmMain::LoadLogFileList() { FLogViewer->LoadLogFileList(); }

void TfrmMain::ShowSelectedLog() { FLogViewer->ShowSelectedLog(); }

void TfrmMain::RefreshActivityLog() { FLogViewer->RefreshActivityLog(); }

void TfrmMain::RefreshCurrentPage()
{
    // The settings pages are left alone on purpose of the two tests here: with one of them in
    // front nothing is read, and edits not yet saved are not overwritten.
    if (CurrentPage() == tabMessageQueue)
        LoadMessageQueueGrid();
    else if (CurrentPage() == tabActivityLog)
        RefreshActivityLog();
}

void TfrmMain::tmrRefreshTimer()
{
    // Both views get the tick whichever page is in front and whether or not there is a connection;
    // deciding what to do with it is left to them.
    FQueueView->AutoRefreshTick();
    FLogViewer->AutoRefreshTick();
}

}  // namespace manager
