#pragma once
// Installing, starting, stopping and uninstalling the Orvalet 6 service from
// the Manager, and telling whether it runs.
//
// Install and uninstall run the service program found beside the Manager with
// "/install" or "/uninstall" and wait for it (busy cursor); success is
// reported only when it exited with status 0, otherwise its exit status and
// error output are shown. Start and stop go through systemd; a failure shows
// systemd's own error text. "Running" means a process whose program file is
// named like the service program, in any letter case.
#include <QString>

#include <stdexcept>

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

    // The Tools commands, each with its messages.
    void InstallService();
    void UninstallService();
    void StartService();
    void StopService();

    // Throw EServiceControlError with the system's message.
    void StartServiceByName(const QString& Name);
    void StopServiceByName(const QString& Name);

    bool IsProcessRunning(const QString& ExeName) const;
    bool IsServiceRunning() const { return IsProcessRunning(ServiceProgramName); }

    // "Orvalet 6" -> "orvalet6.service".
    static QString UnitName(const QString& ServiceName);

private:
    void RunServiceProgram(const QString& Switch, const QString& SuccessMessage);
    void RunSystemctl(const QString& Verb, const QString& Name);
    QWidget* FOwner;
};

}  // namespace manager
