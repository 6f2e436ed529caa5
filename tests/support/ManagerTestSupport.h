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

#include "tests/support/ManagerFakeDataModule.h"
#include "manager/ManagerMain.h"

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
