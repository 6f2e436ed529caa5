#pragma once
// Installing, starting, stopping and uninstalling the Orvalet 6 service from
// the Manager, and telling whether it runs.
//
// Install and uninstall run the service program found beside the Manager with
// "/install" or "/uninstall" and wait for it (busy cursor); success is
// reported only when it exited with status 0, otherwise its exit status and
// error output are shown under a heading. Start and stop go through systemd;
// a failure shows systemd's own error text under a heading.
//
// Whether the service runs is what the service itself says: it is asked
// "STATUS" over the command channel, and systemd is asked for the state of
// its unit (not when ORVALET_NO_SYSTEMCTL is set). A process that merely has
// the service program's name proves nothing.
#include <QString>
#include <QStringList>

#include <stdexcept>

#include "manager/ServiceStatus.h"

class QWidget;

namespace manager {

class EServiceControlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kServiceName = "Orvalet 6";

class TServiceControl {
public:
    explicit TServiceControl(QWidget* owner);

    // Where things are; tests point them elsewhere.
    QString ProgramFolder;                 // folder of the Manager's own program file
    QString ServiceProgramName = "Orvalet6";
    QString SystemctlProgram = "systemctl";
    QString ProcRoot = "/proc";
    int ProgramTimeoutMs = 120000;         // install/uninstall and systemctl
    QString RuntimeDir;                    // of the command channel; empty: runtime_dir
    int StatusAnswerWaitMs = 2000;         // how long "STATUS" waits for the service
    bool AskSystemd;                       // false when ORVALET_NO_SYSTEMCTL is set

    // The Tools commands, each with its messages.
    void InstallService();
    void UninstallService();
    void StartService();
    void StopService();

    // Throw EServiceControlError with the system's message.
    void StartServiceByName(const QString& Name);
    void StopServiceByName(const QString& Name);

    bool IsProcessRunning(const QString& ExeName) const;

    // Asks the service and systemd (blocks up to StatusAnswerWaitMs plus
    // systemctl's time: run it beside the window).
    TServiceStatus QueryServiceStatus() const;

    // "Orvalet 6" -> "orvalet6.service".
    static QString UnitName(const QString& ServiceName);

private:
    void RunServiceProgram(const QString& Switch, const QString& SuccessMessage);
    void RunSystemctl(const QString& Verb, const QString& Name);
    QString SystemdState(const QString& Name) const;
    QWidget* FOwner;
};

}  // namespace manager
