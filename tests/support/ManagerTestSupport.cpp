/*
 * Gives a Manager test its own folders, local settings and dialog state, and puts the defaults
 * back when the environment object goes. Nearly all of that state is process-wide (environment
 * variables, LocalSettings, TMessageDialogs, the terminate handler), so environments must not
 * overlap: the first one destroyed would reset the settings of the other. The free functions build
 * on it: StartMainWindow opens a window and runs its events, and TakeShownTexts then tells what
 * the boxes said.
 */
#include "tests/support/ManagerTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "manager/ErrorDialogs.h"
#include "common/LocalSettings.h"
#include "manager/ManagerApplication.h"
#include "manager/MessageDialogs.h"

namespace manager {

TManagerTestEnvironment::TManagerTestEnvironment() : FOldXdg(qgetenv("XDG_DATA_HOME"))
{
    // Checked before any global state changes, because the destructor does not run for a
    // constructor that throws.
    if (!FDir.isValid())
        throw std::runtime_error("no temporary folder");
    LocalSettings().Reset();
    LocalSettings().Set("data_root", (Path() + "/data").toStdString());
    LocalSettings().Set("runtime_dir", RuntimeDir().toStdString());
    QDir().mkpath(RuntimeDir());
    qputenv("XDG_DATA_HOME", (Path() + "/xdg").toUtf8());
    // The service's state comes from the test's own listeners, never from a
    // unit installed on this machine.
    qputenv("ORVALET_NO_SYSTEMCTL", "1");
    ResetErrorLog();
    TMessageDialogs::SetTestMode(false);
    TMessageDialogs::SetTestMode(true);
    TMessageDialogs::ClearShown();
    // The handler holds its own reference to the counter, so the count stays valid for as long as
    // the handler exists.
    auto counter = FTerminateRequests;
    SetTerminateHandler([counter] { ++*counter; });
}

TManagerTestEnvironment::~TManagerTestEnvironment()
{
    SetTerminateHandler(nullptr);
    ResetErrorLog();
    LocalSettings().Reset();
    qunsetenv("ORVALET_NO_SYSTEMCTL");
    // A variable that was set but empty also ends up unset.
    if (FOldXdg.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", FOldXdg);
    TMessageDialogs::ClearShown();
}

QString TManagerTestEnvironment::DataFolder() const { return Path() + "/data/Brellwick Software/Orvalet6"; }
QString TManagerTestEnvironment::ErrorLogFolder() const { return Path() + "/xdg/Brellwick Software/Quorvel"; }
QString TManagerTestEnvironment::RuntimeDir() const { return Path() + "/run"; }

void ProcessPendingEvents()
{
    // Handling an event can post another; the further rounds pick up such follow-ups, without
    // waiting for timers not yet due.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

std::unique_ptr<TfrmMain> StartMainWindow(TdmMain& dm)
{
    auto frm = std::make_unique<TfrmMain>(dm);
    frm->show();
    ProcessPendingEvents();
    return frm;
}

TNamedProcess::TNamedProcess(const QString& folder, const QString& name)
{
    const QString program = QDir(folder).filePath(name);
    // QFile::copy refuses to overwrite, so a file left under this name would make it fail.
    QFile::remove(program);
    if (!QFile::copy("/bin/sleep", program))
        throw std::runtime_error("cannot copy /bin/sleep");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    FProcess.start(program, {"300"});
    if (!FProcess.waitForStarted())
        throw std::runtime_error("cannot start " + program.toStdString());
}

TNamedProcess::~TNamedProcess()
{
    FProcess.kill();
    FProcess.waitForFinished();
}

QString UniqueProgramName(const QString& stem)
{
    // The upper bound is exclusive: the number runs from 100000 to 999998 and has six digits, as
    // in stem "Orv" giving "Orv123456".
    return stem + QString::number(QRandomGenerator::global()->bounded(100000, 999999));
}

QStringList TakeShownTexts()
{
    QStringList shown = TMessageDialogs::ShownTexts();
    TMessageDialogs::ClearShown();
    return shown;
}

}  // namespace manager
