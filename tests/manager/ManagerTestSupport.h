#pragma once
// Shared pieces of the Manager's tests: a fresh environment per test (data
// folder, error-log folder and runtime folder in a temporary folder, local
// settings back to defaults, boxes answered), a data module that needs no
// server, a started main window, and a process with a chosen program name.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

#include "ManagerDataModule.h"
#include "ManagerMain.h"

namespace manager {

class TManagerTestEnvironment {
public:
    TManagerTestEnvironment();
    ~TManagerTestEnvironment();
    QString Path() const { return FDir.path(); }
    QString DataFolder() const;       // data_root + "/Brellwick Software/Orvalet6"
    QString ErrorLogFolder() const;   // under XDG_DATA_HOME
    QString RuntimeDir() const;
    int TerminateRequests() const { return *FTerminateRequests; }

private:
    QTemporaryDir FDir;
    QByteArray FOldXdg;
    std::shared_ptr<int> FTerminateRequests = std::make_shared<int>(0);
};

// A data module without a server: connects when told to, keeps the settings
// row in memory and counts the calls.
class TFakeDataModule : public TdmMain {
public:
    bool ConnectResult = true;
    bool FailLoadSettings = false;
    bool HasSettingsRow = true;
    TOrvaletSettings Row;
    int Connects = 0;
    int Disconnects = 0;
    int Saves = 0;

    bool ConnectToDatabase(const QString&, const QString&) override
    {
        ++Connects;
        FConnected = ConnectResult;
        return ConnectResult;
    }
    void DisconnectFromDatabase() override
    {
        ++Disconnects;
        FConnected = false;
    }
    bool Connected() const override { return FConnected; }
    void ShowCommunicationSettings(TCommunicationSettings& s) override { s = {}; }
    void LoadOrvaletSettings(TOrvaletSettings& s, bool& defaults) override
    {
        if (FailLoadSettings)
            throw std::runtime_error("settings cannot be read");
        s = Row;
        defaults = !HasSettingsRow;
    }
    void SaveOrvaletSettings(const TOrvaletSettings& s) override
    {
        ++Saves;
        Row = s;
        HasSettingsRow = true;
    }
    void LoadMessageQueue(TMessageQueueList& list) override { list.clear(); }
    int GetQueueCount() override { return 0; }
    void ClearMessageQueue() override {}
    void DeleteQueuedMessagesByMessageType(int) override {}
    void DeleteSelectedQueueMessages(const QStringList&) override {}

private:
    bool FConnected = false;
};

// Creates the window, shows it and lets the start-up run.
std::unique_ptr<TfrmMain> StartMainWindow(TdmMain& dm);
// Runs the events that are due now.
void ProcessPendingEvents();

// A sleeping process whose program file is named `name` (a copy of sleep).
class TNamedProcess {
public:
    TNamedProcess(const QString& folder, const QString& name);
    ~TNamedProcess();
    qint64 Pid() const { return FProcess.processId(); }

private:
    QProcess FProcess;
};

// A name no other process on this machine has.
QString UniqueProgramName(const QString& stem);

// The texts shown since the last call, cleared.
QStringList TakeShownTexts();

}  // namespace manager
