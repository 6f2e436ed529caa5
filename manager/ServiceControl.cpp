/*
 * Runs the service program and systemctl as child processes and turns their results into dialogs
 * or a status value. Install and uninstall go through RunServiceProgram(), start and stop through
 * RunSystemctl(), and both rely on RunToEnd() to judge success. StartService() and StopService()
 * catch what the ByName methods throw, so only callers of the latter handle exceptions.
 * QueryServiceStatus() shows no dialog: it asks the command channel first, then systemd, and uses
 * systemd's word to choose the state only when no service answered or took the question.
 */
#include "manager/ServiceControl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

#include "common/CommandChannel.h"
#include "common/ServiceCommands.h"
#include "manager/ManagerGlobals.h"
#include "manager/MessageDialogs.h"
#include "manager/WaitCursor.h"

namespace manager {

namespace {

void Information(QWidget* owner, const QString& text)
{
    TMessageDialogs::Show(owner, TMessageDialogs::TIcon::Information, "Orvalet Manager", text);
}

void Error(QWidget* owner, const QString& text)
{
    TMessageDialogs::Show(owner, TMessageDialogs::TIcon::Error, "Orvalet Manager", text);
}

// Runs a program to its end. Returns false with a description when it could
// not be started, did not end in time, crashed or exited non-zero.
bool RunToEnd(const QString& program, const QStringList& args, int timeoutMs, QString& problem)
{
    QProcess process;
    // Program and arguments go to the process as separate strings with no shell between, so a path
    // with spaces needs no quoting.
    process.start(program, args);
    if (!process.waitForStarted(timeoutMs)) {
        problem = program + ": " + process.errorString();
        return false;
    }
    // Starting and finishing each get the full timeoutMs, so with 120000 the call can block for
    // nearly four minutes before it gives up.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed process to be gone, so that the QProcess is not destroyed while its
        // child still runs.
        process.waitForFinished();
        problem = program + " did not finish in time.";
        return false;
    }
    // Read before the exit checks because both failure texts below use it.
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit) {
        problem = program + " ended abnormally." + (errors.isEmpty() ? "" : "\n\n" + errors);
        return false;
    }
    if (process.exitCode() != 0) {
        // The program's own error text comes first, and the generic sentence stands in when it
        // wrote none. Exit code 5 with empty error output gives "systemctl failed.", a blank line
        // and "Exit status: 5".
        problem = errors.isEmpty() ? program + " failed." : errors;
        problem += "\n\nExit status: " + QString::number(process.exitCode());
        return false;
    }
    return true;
}

// Returns at most the first 4096 bytes. A file that can't be opened gives an empty string, which
// also covers a process that ends while its folder is being read.
QString ReadSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.read(4096));
}

// Linux appends " (deleted)" to the exe link of a process whose program file was removed or
// replaced; without stripping it, such a process would not match its name.
QString FileNamePart(QString path)
{
    path.remove(" (deleted)");
    return QFileInfo(path).fileName();
}

// The names a process goes by: its command name, its program file's name and
// the first word of its command line.
QStringList ProcessNames(const QString& processDir)
{
    QStringList names;
    names << ReadSmallFile(processDir + "/comm").trimmed();
    names << FileNamePart(QFile::symLinkTarget(processDir + "/exe"));
    const QString cmdline = ReadSmallFile(processDir + "/cmdline");
    names << FileNamePart(cmdline.section(QChar(0), 0, 0));
    return names;
}

}  // namespace

// An ORVALET_NO_SYSTEMCTL that is set but empty counts as not set, so systemd is still asked.
// AskSystemd governs only the status query; start and stop call systemctl regardless.
TServiceControl::TServiceControl(QWidget* owner)
    : ProgramFolder(QCoreApplication::applicationDirPath()),
      AskSystemd(qEnvironmentVariableIsEmpty("ORVALET_NO_SYSTEMCTL")),
      FOwner(owner)
{
}

QString TServiceControl::UnitName(const QString& ServiceName)
{
    return ServiceName.toLower().remove(' ') + ".service";
}

void TServiceControl::RunServiceProgram(const QString& Switch, const QString& SuccessMessage)
{
    const QString path = QDir(ProgramFolder).filePath(ServiceProgramName);
    if (!QFileInfo(path).isFile()) {
        Error(FOwner, "Unable to find " + ServiceProgramName + " in the folder "
                          + QDir::toNativeSeparators(ProgramFolder) + ".");
        return;
    }
    QString problem;
    bool ok;
    {
        // The inner block ends the busy cursor before a dialog opens.
        TWaitCursor busy;
        ok = RunToEnd(path, {Switch}, ProgramTimeoutMs, problem);
    }
    if (ok)
        Information(FOwner, SuccessMessage);
    else
        Error(FOwner, ServiceProgramName + " " + Switch + " did not succeed.\n\n" + problem);
}

void TServiceControl::InstallService()
{
    RunServiceProgram("/install", "The service has been installed.");
}

void TServiceControl::UninstallService()
{
    RunServiceProgram("/uninstall", "The service has been uninstalled.");
}

// Turns the failure text of RunToEnd() into an exception; a normal return means systemctl exited
// with 0.
void TServiceControl::RunSystemctl(const QString& Verb, const QString& Name)
{
    QString problem;
    if (!RunToEnd(SystemctlProgram, {Verb, UnitName(Name)}, ProgramTimeoutMs, problem))
        throw EServiceControlError(problem.toStdString());
}

void TServiceControl::StartServiceByName(const QString& Name) { RunSystemctl("start", Name); }
void TServiceControl::StopServiceByName(const QString& Name) { RunSystemctl("stop", Name); }

void TServiceControl::StartService()
{
    try {
        {
            // The cursor object goes out of scope on success and also when the call throws, in
            // both cases before the message is shown.
            TWaitCursor busy;
            StartServiceByName(kServiceName);
        }
        Information(FOwner, "The service has been started.");
    } catch (const std::exception& e) {
        Error(FOwner, "The Orvalet 6 service could not be started.\n\n" + QString::fromUtf8(e.what()));
    }
}

void TServiceControl::StopService()
{
    try {
        {
            TWaitCursor busy;
            StopServiceByName(kServiceName);
        }
        Information(FOwner, "The service has been stopped.");
    } catch (const std::exception& e) {
        Error(FOwner, "The Orvalet 6 service could not be stopped.\n\n" + QString::fromUtf8(e.what()));
    }
}

// Compares whole names without regard to case. An empty name is refused at once, since unreadable
// process files also yield empty names and would match it.
bool TServiceControl::IsProcessRunning(const QString& ExeName) const
{
    if (ExeName.isEmpty())
        return false;
    const QDir proc(ProcRoot);
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // Process folders are named by number: "1234" converts and is examined, "self" or
        // "meminfo" does not and is skipped.
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        for (const QString& name : ProcessNames(proc.filePath(entry)))
            if (name.compare(ExeName, Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

// ---- The service's state ----------------------------------------------------------

QString TServiceControl::SystemdState(const QString& Name) const
{
    QProcess process;
    // RunToEnd() would not do here: "is-active" exits non-zero for a unit that is not active, yet
    // the word it prints is the answer wanted.
    process.start(SystemctlProgram, {"is-active", UnitName(Name)});
    if (!process.waitForStarted(ProgramTimeoutMs) || !process.waitForFinished(ProgramTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return "unknown (systemctl did not answer)";
    }
    const QString state = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return state.isEmpty() ? QString("unknown") : state;
}

TServiceStatus TServiceControl::QueryServiceStatus() const
{
    namespace commands = service_commands;
    TServiceStatus status;
    // An empty RuntimeDir falls back to the default folder of the command channel.
    const std::string runtimeDir = RuntimeDir.isEmpty() ? DefaultRuntimeDir() : ToStd(RuntimeDir);
    const TSendResult answer = SendCommand(runtimeDir, kServiceCommandPort, 0, commands::kStatus, StatusAnswerWaitMs);
    for (const std::string& problem : answer.Problems)
        if (answer.Waiting == 0 || problem.find(": no answer yet") == std::string::npos)
            status.Problems << ToQ(problem);
    if (AskSystemd)
        status.SystemdState = SystemdState(kServiceName);
    if (answer.Delivered > 0) {
        // With several services answering, one that is processing is enough to report Processing.
        // An answer also outranks services still waiting, so Busy needs Delivered to be 0.
        const bool processing = std::find(answer.Answers.begin(), answer.Answers.end(),
                                          std::string(commands::kProcessing)) != answer.Answers.end();
        status.State = processing ? TServiceStatus::TState::Processing : TServiceStatus::TState::Running;
    } else if (answer.Waiting > 0) {
        status.State = TServiceStatus::TState::Busy;
    } else {
        // Reached only when no service took the question. If systemd was not asked, SystemdState
        // is empty, is not in this list, and the state becomes NotRunning.
        const QStringList up = {"active", "activating", "reloading"};
        status.State = up.contains(status.SystemdState) ? TServiceStatus::TState::NotAnswering
                                                        : TServiceStatus::TState::NotRunning;
    }
    return status;
}

}  // namespace manager
