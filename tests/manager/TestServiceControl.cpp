// Service control: finding the service process, install and uninstall through
// the service program beside the Manager, start and stop through systemctl.
// Stand-in programs (small shell scripts) take the place of Orvalet6 and
// systemctl so nothing on this machine is installed or started.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "tests/support/ManagerTestSupport.h"
#include "manager/ServiceControl.h"

using namespace manager;

namespace {

void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void WriteScript(const QString& path, const QByteArray& body)
{
    WriteFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class ServiceControl : public ::testing::Test {
protected:
    TManagerTestEnvironment Env;
    TServiceControl Control{nullptr};
    QString Folder() const { return Env.Path() + "/bin"; }
    void SetUp() override
    {
        QDir().mkpath(Folder());
        Control.ProgramFolder = Folder();
    }
};

// A fake /proc: each process folder with the files IsProcessRunning reads.
struct TFakeProcess {
    const char* Pid;
    const char* Comm;
    const char* ExeTarget;  // empty: no link (another user's process)
    QByteArray Cmdline;
};

TEST_F(ServiceControl, AProcessCountsByAnyOfItsNamesInAnyLetterCase)
{
    const struct {
        const char* Name;
        std::vector<TFakeProcess> Processes;
        bool Running;
    } cases[] = {
        {"no processes", {}, false},
        {"command name", {{"10", "orvalet6", "", QByteArray("x\0", 2)}}, true},
        {"program file", {{"11", "other", "/usr/sbin/ORVALET6", QByteArray()}}, true},
        {"replaced program file", {{"12", "other", "/opt/o/Orvalet6 (deleted)", QByteArray()}}, true},
        {"command line only", {{"13", "x", "", QByteArray("/usr/bin/Orvalet6\0--run-once\0", 30)}}, true},
        {"similar names", {{"14", "Orvalet6x", "/usr/bin/OrvaletManager6", QByteArray("/usr/bin/Orvalet\0", 17)}}, false},
        {"not a process folder", {{"self", "Orvalet6", "", QByteArray()}}, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = Env.Path() + "/proc" + QString::number(round++);
        QDir().mkpath(root);
        for (const TFakeProcess& p : c.Processes) {
            const QString dir = root + "/" + p.Pid;
            WriteFile(dir + "/comm", QByteArray(p.Comm) + "\n");
            WriteFile(dir + "/cmdline", p.Cmdline);
            if (*p.ExeTarget)
                QFile::link(p.ExeTarget, dir + "/exe");
        }
        Control.ProcRoot = root;
        EXPECT_EQ(Control.IsProcessRunning("Orvalet6"), c.Running);
    }
}

TEST_F(ServiceControl, ARealProcessIsFoundByItsProgramName)
{
    const QString name = UniqueProgramName("OrvSvc");
    EXPECT_FALSE(Control.IsProcessRunning(name));
    TNamedProcess process(Folder(), name);
    EXPECT_TRUE(Control.IsProcessRunning(name));
    EXPECT_TRUE(Control.IsProcessRunning(name.toUpper()));
    EXPECT_FALSE(Control.IsProcessRunning(""));
}

TEST_F(ServiceControl, InstallAndUninstallRunTheServiceProgramAndReportItsOutcome)
{
    const QString log = Env.Path() + "/ran.txt";
    const struct {
        const char* Name;
        QByteArray Script;  // empty: no program at all
        bool Install;
        QString Expected;   // the text shown, or its beginning
    } cases[] = {
        {"missing program", "", true, "Unable to find Orvalet6 in the current folder."},
        {"install works", "echo \"$@\" >>'" + log.toUtf8() + "'\nexit 0\n", true, "The service has been installed."},
        {"uninstall works", "echo \"$@\" >>'" + log.toUtf8() + "'\nexit 0\n", false, "The service has been uninstalled."},
        {"install refused", "echo 'Permission denied: /etc/systemd/system' >&2\nexit 3\n", true,
         "Orvalet6 /install did not succeed.\n\nPermission denied: /etc/systemd/system\n\nExit status: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(Folder() + "/Orvalet6");
        if (!c.Script.isEmpty())
            WriteScript(Folder() + "/Orvalet6", c.Script);
        if (c.Install)
            Control.InstallService();
        else
            Control.UninstallService();
        EXPECT_EQ(TakeShownTexts(), QStringList{c.Expected});
    }
    QFile ran(log);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    EXPECT_EQ(ran.readAll(), "/install\n/uninstall\n");
}

TEST_F(ServiceControl, StartAndStopGoThroughSystemctlAndShowItsErrorText)
{
    const QString log = Env.Path() + "/systemctl.txt";
    Control.SystemctlProgram = Folder() + "/systemctl";
    WriteScript(Control.SystemctlProgram, "echo \"$@\" >>'" + log.toUtf8() + "'\nexit 0\n");
    Control.StartService();
    Control.StopService();
    EXPECT_EQ(TakeShownTexts(), QStringList({"The service has been started.", "The service has been stopped."}));
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(calls.readAll(), "start orvalet6.service\nstop orvalet6.service\n");

    WriteScript(Control.SystemctlProgram,
                "echo 'Failed to start orvalet6.service: Unit orvalet6.service not found.' >&2\nexit 5\n");
    Control.StartService();
    EXPECT_EQ(TakeShownTexts(),
              QStringList{"Failed to start orvalet6.service: Unit orvalet6.service not found.\n\nExit status: 5"});
    EXPECT_THROW(Control.StopServiceByName(kServiceName), EServiceControlError);
}

TEST(ServiceUnit, NameFromTheServiceName)
{
    EXPECT_EQ(TServiceControl::UnitName("Orvalet 6"), "orvalet6.service");
}

}  // namespace
