// Service control: finding the service process, install and uninstall through
// the service program beside the Manager, start and stop through systemctl.
// Stand-in programs (small shell scripts) take the place of Orvalet6 and
// systemctl so nothing on this machine is installed or started.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <optional>
#include <thread>

#include "common/CommandChannel.h"
#include "tests/support/ManagerTestSupport.h"
#include "manager/ServiceControl.h"

using namespace manager;

namespace {

// Creates missing parent folders and replaces an existing file. The content is flushed when file
// goes out of scope, so it is on disk once the function returns. ASSERT_TRUE requires the void
// return type.
void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Runs after WriteFile has closed the file, since Linux refuses to execute a file that is still
// open for writing. Without the owner's execute bit the script could not be started.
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
    // A QByteArray and not a C string, because /proc separates the arguments with NUL bytes. The
    // table passes explicit lengths, as the text would otherwise end at the first NUL.
    QByteArray Cmdline;
};

TEST_F(ServiceControl, AProcessCountsByAnyOfItsNamesInAnyLetterCase)
{
    // The positive rows each offer the name in just one place: comm, the exe link or the command
    // line. The kernel appends " (deleted)" to the link when the file was replaced, and this must
    // still match. The similar names are one letter longer, a different word, or lack the 6, so a
    // comparison by prefix or substring would fail. A folder such as "self" is no process id and
    // is skipped.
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
        // A new root for each case, so processes from an earlier row cannot be found.
        const QString root = Env.Path() + "/proc" + QString::number(round++);
        QDir().mkpath(root);
        for (const TFakeProcess& p : c.Processes) {
            const QString dir = root + "/" + p.Pid;
            WriteFile(dir + "/comm", QByteArray(p.Comm) + "\n");
            WriteFile(dir + "/cmdline", p.Cmdline);
            // The link may dangle: /usr/sbin/ORVALET6 need not exist, since the name is taken from
            // the link's target text.
            if (*p.ExeTarget)
                QFile::link(p.ExeTarget, dir + "/exe");
        }
        Control.ProcRoot = root;
        EXPECT_EQ(Control.IsProcessRunning("Orvalet6"), c.Running);
    }
}

TEST_F(ServiceControl, ARealProcessIsFoundByItsProgramName)
{
    // A unique name, so that no other process on the machine can match. The check before the start
    // proves that the later hit is due to this process.
    const QString name = UniqueProgramName("OrvSvc");
    EXPECT_FALSE(Control.IsProcessRunning(name));
    TNamedProcess process(Folder(), name);
    EXPECT_TRUE(Control.IsProcessRunning(name));
    EXPECT_TRUE(Control.IsProcessRunning(name.toUpper()));
    // An empty name must not match, although kernel threads have an empty command line.
    EXPECT_FALSE(Control.IsProcessRunning(""));
}

TEST_F(ServiceControl, InstallAndUninstallRunTheServiceProgramAndReportItsOutcome)
{
    const QString log = Env.Path() + "/ran.txt";
    // The first row has no program to run. The two working scripts append their arguments to the
    // log, and the last one writes to stderr and exits with 3, both of which must reach the user.
    const struct {
        const char* Name;
        QByteArray Script;  // empty: no program at all
        bool Install;
        QString Expected;   // the text shown, or its beginning
    } cases[] = {
        {"missing program", "", true, "Unable to find Orvalet6 in the folder " + Folder() + "."},
        {"install works", "echo \"$@\" >>'" + log.toUtf8() + "'\nexit 0\n", true, "The service has been installed."},
        {"uninstall works", "echo \"$@\" >>'" + log.toUtf8() + "'\nexit 0\n", false, "The service has been uninstalled."},
        {"install refused", "echo 'Permission denied: /etc/systemd/system' >&2\nexit 3\n", true,
         "Orvalet6 /install did not succeed.\n\nPermission denied: /etc/systemd/system\n\nExit status: 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the program of the previous case, so that the rows do not depend on their order.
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
    // One line for each working case shows the exact argument passed. The missing and the refusing
    // program leave no line here.
    EXPECT_EQ(ran.readAll(), "/install\n/uninstall\n");
}

TEST_F(ServiceControl, StartAndStopGoThroughSystemctlAndShowItsErrorText)
{
    const QString log = Env.Path() + "/systemctl.txt";
    Control.SystemctlProgram = Folder() + "/systemctl";
    // Succeeds and records its arguments, so the log shows both the verb and the unit name in the
    // order of the calls.
    WriteScript(Control.SystemctlProgram, "echo \"$@\" >>'" + log.toUtf8() + "'\nexit 0\n");
    Control.StartService();
    Control.StopService();
    EXPECT_EQ(TakeShownTexts(), QStringList({"The service has been started.", "The service has been stopped."}));
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(calls.readAll(), "start orvalet6.service\nstop orvalet6.service\n");

    // Replaces the script with a failing one; the error text and the exit status 5 must both
    // appear in the message.
    WriteScript(Control.SystemctlProgram,
                "echo 'Failed to start orvalet6.service: Unit orvalet6.service not found.' >&2\nexit 5\n");
    Control.StartService();
    EXPECT_EQ(TakeShownTexts(), QStringList{"The Orvalet 6 service could not be started.\n\n"
                                            "Failed to start orvalet6.service: Unit orvalet6.service not found."
                                            "\n\nExit status: 5"});
    Control.StopService();
    // value(0) yields an empty string for an empty list, so a missing message fails the check
    // without an index out of range.
    EXPECT_TRUE(TakeShownTexts().value(0).startsWith("The Orvalet 6 service could not be stopped.\n\n"));
    // StopServiceByName reports a failure by throwing, while StopService turned the same failure
    // into a text for the user.
    EXPECT_THROW(Control.StopServiceByName(kServiceName), EServiceControlError);
}

// A listener in the test's runtime folder that answers as a service would,
// after a pause.
class TFakeService {
public:
    // The handler keeps copies of answer and delayMs because it is called after the constructor
    // has returned. It is set before Start, so that no request can arrive without a handler. The
    // service lasts as long as this object.
    TFakeService(const QString& runtimeDir, std::string answer, int delayMs = 0)
        : FListener(kServiceCommandPort, nullptr, runtimeDir.toStdString())
    {
        FListener.SetAnswerHandler([answer, delayMs](int, const std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            return answer;
        });
        FListener.Start();
    }

private:
    TCommandChannelListener FListener;
};

TEST_F(ServiceControl, TheStateIsWhatTheServiceAndSystemdSay)
{
    using TState = TServiceStatus::TState;
    // The answer on the command channel decides first; systemd's word matters when nobody listens.
    // "active" or "activating" without a listener both give NotAnswering and differ only in the
    // caption. An empty answer still counts as running.
    const struct {
        const char* Name;
        const char* Answer;  // nullptr: no service listens
        int DelayMs;
        const char* Systemd;  // nullptr: systemd not asked
        TState State;
        const char* Caption;
    } cases[] = {
        {"nobody", nullptr, 0, nullptr, TState::NotRunning, "The Orvalet 6 service is NOT running!!!"},
        {"nobody, unit inactive", nullptr, 0, "inactive", TState::NotRunning, "The Orvalet 6 service is NOT running!!!"},
        {"nobody, unit failed", nullptr, 0, "failed", TState::NotRunning, "The Orvalet 6 service is NOT running!!!"},
        {"between cycles", "RUNNING", 0, nullptr, TState::Running, "The Orvalet 6 service is running."},
        {"in a cycle", "PROCESSING", 0, "active", TState::Processing,
         "The Orvalet 6 service is running and sending messages."},
        {"an older service", "", 0, nullptr, TState::Running, "The Orvalet 6 service is running."},
        {"busy with Send Now", "RUNNING", 1500, nullptr, TState::Busy, "The Orvalet 6 service is running (busy)."},
        {"unit active, nobody answers", nullptr, 0, "active", TState::NotAnswering,
         "The Orvalet 6 service does not answer!"},
        {"unit starting", nullptr, 0, "activating", TState::NotAnswering, "The Orvalet 6 service is starting."},
    };
    Control.RuntimeDir = Env.RuntimeDir();
    // The busy row answers after 1500 ms, well past this limit of 300 ms, so the query gives up
    // waiting and reports Busy. The other services answer without a pause.
    Control.StatusAnswerWaitMs = 300;
    Control.SystemctlProgram = Folder() + "/systemctl";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Lives for one pass of the loop, so the listener is gone before the next case. It stays
        // empty where the row has no answer.
        std::optional<TFakeService> service;
        if (c.Answer)
            service.emplace(Env.RuntimeDir(), c.Answer, c.DelayMs);
        Control.AskSystemd = c.Systemd != nullptr;
        // Exits with 3 even for "active", so the state has to be taken from the printed word and
        // not from the exit status.
        if (c.Systemd)
            WriteScript(Control.SystemctlProgram, "echo " + QByteArray(c.Systemd) + "\nexit 3\n");
        const TServiceStatus status = Control.QueryServiceStatus();
        EXPECT_EQ(status.State, c.State);
        EXPECT_EQ(status.Caption(), c.Caption);
        EXPECT_EQ(status.SystemdState, c.Systemd ? c.Systemd : "");
        // Running() covers the three states in which a service was reached. NotAnswering is not
        // among them, even when systemd calls the unit active.
        EXPECT_EQ(status.Running(), c.State == TState::Running || c.State == TState::Processing ||
                                        c.State == TState::Busy);
    }
}

TEST_F(ServiceControl, AProcessNamedLikeTheServiceIsNoService)
{
    Control.RuntimeDir = Env.RuntimeDir();
    Control.AskSystemd = false;
    // A process with the right name but no command channel. IsProcessRunning finds it, yet the
    // status stays NotRunning because it goes by who answers, not by names.
    TNamedProcess impostor(Folder(), "Orvalet6");
    EXPECT_TRUE(Control.IsProcessRunning("Orvalet6"));
    const TServiceStatus status = Control.QueryServiceStatus();
    EXPECT_EQ(status.State, TServiceStatus::TState::NotRunning);
    EXPECT_FALSE(status.Running());
}

// Builds a result in one expression for the table below. Problems and waiting default to none, as
// most rows need just the first two values.
TSendResult Sent(int delivered, std::vector<std::string> answers, std::vector<std::string> problems = {},
                 int waiting = 0)
{
    TSendResult result;
    result.Delivered = delivered;
    result.Answers = std::move(answers);
    result.Problems = std::move(problems);
    result.Waiting = waiting;
    return result;
}

TEST(SendNowMessage, SaysWhatTheServicesAnswered)
{
    // Problems are appended when nobody was reached. Two answers get a count line first, then one
    // paragraph for each. In the last row nothing was delivered but one service is still waiting,
    // which counts as good, and its problem text is left out.
    const struct {
        const char* Name;
        TSendResult Result;
        bool Good;
        QString Text;
    } cases[] = {
        {"nobody", Sent(0, {}), false,
         "No Orvalet service answered: the request to send now reached no running service. Start the service "
         "(Tools, Start Service) and try again."},
        {"nobody reachable", Sent(0, {}, {"/run/orvalet6/O6 belongs to another user"}), false,
         "No Orvalet service answered: the request to send now reached no running service. Start the service "
         "(Tools, Start Service) and try again.\n\n/run/orvalet6/O6 belongs to another user"},
        {"sent", Sent(1, {"SENT"}), true, "The Orvalet service has processed the message queue."},
        {"not sent", Sent(1, {"NOT_SENT"}), false,
         "The Orvalet service could not process the message queue: it could not reach the Quorvel 5 Server, or it "
         "is stopping. Its activity log says why."},
        {"older service", Sent(1, {""}), true,
         "The Orvalet service will send any messages in the queue if they are not being processed."},
        {"two services", Sent(2, {"SENT", "BUSY"}), true,
         "2 Orvalet services answered.\n\nThe Orvalet service has processed the message queue.\n\n"
         "The Orvalet service was already processing the message queue; what is queued goes out in that cycle or "
         "the next."},
        {"still sending", Sent(0, {}, {"x: no answer yet"}, 1), true,
         "The Orvalet service took the request but has not finished its cycle within 5 minutes; it goes on "
         "sending meanwhile."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts as the opposite of the expected value, so the test fails if SendNowMessage leaves
        // it unset.
        bool good = !c.Good;
        // The wait is given in milliseconds: 5 * 60 * 1000 is 300000, which the last row shows as
        // "5 minutes".
        EXPECT_EQ(SendNowMessage(c.Result, 5 * 60 * 1000, good), c.Text);
        EXPECT_EQ(good, c.Good);
    }
}

TEST(ServiceUnit, NameFromTheServiceName)
{
    // The name is put in lower case, loses its space and gains the ".service" suffix.
    EXPECT_EQ(TServiceControl::UnitName("Orvalet 6"), "orvalet6.service");
}

}  // namespace
