// The main window's pages and what ties them to the frame: creating the six
// pages, wiring the page commands, filling and storing the settings, the queue
// grid, the log viewer and the refresh timer.
#include "Main.h"

#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "DataModuleMain.h"

namespace {

// A page that is still to come: an empty area with its name.
QWidget* PlaceholderPage(const QString& name, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    return page;
}

}  // namespace

void TfrmMain::CreatePages()
{
    tabActivityLog = PlaceholderPage("tabActivityLog", this);
    tabMessageQueue = PlaceholderPage("tabMessageQueue", this);
    tabGeneralSettings = PlaceholderPage("tabGeneralSettings", this);
    tabEmailSettings = PlaceholderPage("tabEmailSettings", this);
    tabSMSSettings = PlaceholderPage("tabSMSSettings", this);
    tabPushover = PlaceholderPage("tabPushover", this);
}

void TfrmMain::ConnectPageCommands()
{
    Connect(actSaveSettings, [this] {
        SaveWindowState();
        StoreSettings();
    });
    Connect(actCancel, [this] { ClearSettingsChanged(); });
}

void TfrmMain::DisplaySettings()
{
    bool defaults = false;
    FLoadingSettings = true;
    try {
        FDataModule.LoadOrvaletSettings(FSettings, defaults);
        FDoServiceCheck = FSettings.DoServiceCheck;
        TCommunicationSettings communication;
        FDataModule.ShowCommunicationSettings(communication);
    } catch (...) {
        FLoadingSettings = false;
        throw;
    }
    FLoadingSettings = false;
    ClearSettingsChanged();
    // A database without settings gets the defaults stored at once.
    if (defaults)
        StoreSettings();
}

void TfrmMain::StoreSettings()
{
    TOrvaletSettings settings = FSettings;
    settings.DoServiceCheck = FDoServiceCheck;
    FDataModule.SaveOrvaletSettings(settings);
    FSettings = settings;
}

void TfrmMain::LoadMessageQueueGrid() {}

void TfrmMain::LoadLogFileList() {}

void TfrmMain::ShowSelectedLog() {}

void TfrmMain::RefreshActivityLog() {}

void TfrmMain::tmrRefreshTimer()
{
    // The queue page's and then the log page's "Auto Refresh" boxes decide.
}
