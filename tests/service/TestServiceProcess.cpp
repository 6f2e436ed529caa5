// The Orvalet6 program as a process: --run-once without a database, a running
// service stopped by SIGTERM, --send-now, start-up failures and --install.
#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "common/BwActivityLogs.h"
#include "common/CommandChannel.h"
#include "tests/support/TestSupport.h"
#include "common/Version.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// MatchesRegex has to match the whole line, so the trailing .+ also demands some message text:
// "ERROR (E203): x" passes, E205 or an empty message does not.
const char* kE20x = R"(ERROR \(E20[0-4]\): .+)";
const char* kE121 = "ERROR (E121): Unable to connect to database!";

// Each test gets a folder of its own and starts the real program in it. The program finds its
// settings through ORVALET_CONF; the tests judge it from outside, by exit status, output, log
// files and what it sends to the notify socket.
class ServiceProcessTest : public ::testing::Test {
protected:
    TTempDir dir{"svc"};
    // Needs dir to be declared above it: members are initialised in the order of declaration, and
    // both conf and logs are built from the folder.
    std::string conf = WriteTestConf(dir);
    std::string logs = dir / "data/Brellwick Software/Orvalet6/Logs";

    std::string ActivityLog() const { return logs + "/Orvalet" + FormatLogDate() + ".log"; }
    std::string ErrorLog() const { return logs + "/Errors-" + FormatLogDate() + ".log"; }
    // Returned by value, so a test can add NOTIFY_SOCKET or other variables to its copy without
    // changing what Run passes on.
    std::map<std::string, std::string> Env() const { return {{"ORVALET_CONF", conf}}; }
    // Starts the program with one switch, waits for it to end and returns its exit status. A
    // service that has to keep running while the test acts on it is started with TChildProcess
    // instead.
    int Run(const std::string& arg, std::string* out = nullptr, std::string* err = nullptr)
    {
        return RunProgram({Orvalet6Path(), arg}, Env(), dir.Path(), out, err);
    }
};

std::string Version()
{
    // Built from the same macros as the program's version, so a new version number needs no change
    // in the tests.
    return std::to_string(ORVALET_VERSION_MAJOR) + "." + std::to_string(ORVALET_VERSION_MINOR) + "." +
           std::to_string(ORVALET_VERSION_PATCH);
}

}  // namespace

TEST_F(ServiceProcessTest, RunOnceWithoutDatabaseLogsTheFailureAndExitsNonZero)
{
    EXPECT_NE(Run("--run-once"), 0);
    // The queue watch says once, at a moment of its own, that it cannot reach the database.
    const auto withoutWatch = [this] {
        auto entries = ActivityEntries(ActivityLog());
        // rfind with position 0 is a starts-with test. Dropping this line keeps the count and the
        // indexes below the same whether it came early, late or not yet.
        std::erase_if(entries, [](const std::string& l) { return l.rfind("The watch on the message queue", 0) == 0; });
        return entries;
    };
    auto lines = withoutWatch();
    // Stops the test here when lines are missing, since the checks below index up to lines[5].
    ASSERT_EQ(lines.size(), 6u) << ReadFile(ActivityLog());
    EXPECT_EQ(lines[0], "Orvalet Service Started - Version " + Version());
    EXPECT_EQ(lines[2], "");
    EXPECT_THAT(lines[3], MatchesRegex(kE20x));
    EXPECT_EQ(lines[4], kE121);
    // The stop line is expected even though the run failed, so a failed run still closes its entry
    // in the log.
    EXPECT_EQ(lines[5], "Orvalet Service Stopped");
    // The test installation sets no login of its own: the error log says so
    // first (and only there).
    EXPECT_THAT(ErrorEntries(ErrorLog()),
                ElementsAre("the built-in database credentials are in use; set db_login_user and db_login_password "
                            "in " + conf,
                            lines[3], kE121));
}

TEST_F(ServiceProcessTest, RunningServiceHandlesSendNowAndStopsOnSigterm)
{
    // The socket exists before the service starts, so that READY=1 has somewhere to go.
    TNotifySocket notify(dir / "notify");
    auto env = Env();
    env["NOTIFY_SOCKET"] = notify.Path();
    TChildProcess service({Orvalet6Path()}, env, dir.Path());
    // Sending a command before the service reports itself ready could find no listener, so the
    // test waits for READY=1 first.
    ASSERT_TRUE(notify.WaitFor("READY=1")) << service.Stderr();

    std::string out;
    EXPECT_EQ(Run("--send-now", &out), 0);
    // The space after the number matters: without it "handled by 1" would also match 10 or 12
    // services.
    EXPECT_THAT(out, HasSubstr("handled by 1 "));
    // The queue watch says once, at a moment of its own, that it cannot reach the database.
    const auto withoutWatch = [this] {
        auto entries = ActivityEntries(ActivityLog());
        std::erase_if(entries, [](const std::string& l) { return l.rfind("The watch on the message queue", 0) == 0; });
        return entries;
    };
    auto lines = withoutWatch();
    // Read straight after --send-now returned, so the service must have logged its lines before it
    // answered. Six lines again, but a different set: three from the start, then the manual send
    // and its two errors, with no stop line yet.
    ASSERT_EQ(lines.size(), 6u) << ReadFile(ActivityLog());
    EXPECT_EQ(lines[3], "Manually sending messages!");
    EXPECT_THAT(lines[4], MatchesRegex(kE20x));
    EXPECT_EQ(lines[5], kE121);

    // Anything but the exact word of type 0 is ignored without a line.
    const std::string runtime = dir / "run";
    // The third entry gives its length, 9, so that the string keeps the NUL after the eight
    // letters; built from the bare literal it would be the valid command. The last entry has the
    // right word under the wrong type.
    for (auto [type, bytes] : std::vector<std::pair<int, std::string>>{
             {0, "send_now"}, {0, "SEND_NOW "}, {0, std::string("SEND_NOW\0", 9)}, {1, "SEND_NOW"}})
        EXPECT_EQ(SendCommand(runtime, kServiceCommandPort, type, bytes).Delivered, 1);
    // Still the six lines from before. The four messages were delivered, as the count of 1 shows,
    // but left no trace in the log.
    EXPECT_EQ(withoutWatch().size(), 6u);

    service.Signal(SIGTERM);
    // Zero means that the signal was handled as an orderly stop; the default action of SIGTERM
    // would have killed the process.
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
    EXPECT_EQ(ActivityEntries(ActivityLog()).back(), "Orvalet Service Stopped");
    // is_empty throws for a missing folder, so this also expects the O6 folder itself to stay
    // behind.
    EXPECT_TRUE(fs::is_empty(runtime + "/O6")) << "the socket is removed at stop";
}

TEST_F(ServiceProcessTest, SendNowReachesEveryRunningService)
{
    TNotifySocket notify(dir / "notify");
    auto env = Env();
    env["NOTIFY_SOCKET"] = notify.Path();
    TChildProcess first({Orvalet6Path()}, env, dir.Path());
    ASSERT_TRUE(notify.WaitFor("READY=1"));
    // The second service reports to a socket of its own, so its READY=1 cannot be mistaken for the
    // one the first service sent.
    TNotifySocket notify2(dir / "notify2");
    env["NOTIFY_SOCKET"] = notify2.Path();
    TChildProcess second({Orvalet6Path()}, env, dir.Path());
    ASSERT_TRUE(notify2.WaitFor("READY=1"));

    std::string out;
    EXPECT_EQ(Run("--send-now", &out), 0);
    EXPECT_THAT(out, HasSubstr("handled by 2 "));
    auto lines = ActivityEntries(ActivityLog());
    // Both services share one settings file and so one activity log; each adds its own line for
    // the same command.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Manually sending messages!"), 2);
    // Both get the signal before either is waited for, so they shut down side by side and must
    // still both end with 0.
    first.Signal(SIGTERM);
    second.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
}

// Nothing to reach: nothing happens, and the caller learns it from the exit
// status and the reason.
TEST_F(ServiceProcessTest, SendNowWithoutServiceDoesNothingAndSaysSo)
{
    std::string out, err;
    // Status 1 with a count of 0, against status 0 in the tests where a service answered: a
    // calling script can tell the two apart.
    EXPECT_EQ(Run("--send-now", &out, &err), 1);
    EXPECT_THAT(out, HasSubstr("handled by 0 "));
    EXPECT_THAT(err, HasSubstr("no running Orvalet service was reached (none listens in " + dir.Path() + "/run/O6)"));
    // The sending side must not create the log folder when it has nothing to report to.
    EXPECT_FALSE(fs::exists(logs));
}

TEST_F(ServiceProcessTest, StartUpFailuresExitNonZeroWithAReason)
{
    // A malformed local settings file names the file and the line.
    WriteFile(conf, "data_root = " + dir.Path() + "\nserver_port = twelve\n");
    std::string err;
    EXPECT_EQ(Run("--run-once", nullptr, &err), 1);
    EXPECT_THAT(err, HasSubstr(conf + ", line 2"));

    // A command channel that cannot listen stops the service and tells systemd.
    WriteFile(dir / "file", "x");
    // Replaces the malformed settings with valid ones whose runtime_dir is a plain file, so the
    // folder for the socket cannot be made beneath it.
    WriteFile(conf, "data_root = " + dir.Path() + "/data\nruntime_dir = " + (dir / "file") + "\n");
    TNotifySocket notify(dir / "notify");
    auto env = Env();
    env["NOTIFY_SOCKET"] = notify.Path();
    TChildProcess service({Orvalet6Path()}, env, dir.Path());
    EXPECT_EQ(service.Wait(), 1);
    EXPECT_THAT(service.Stderr(), HasSubstr("could not start"));
    EXPECT_TRUE(notify.WaitFor("STATUS=Start-up failed"));
    // READY=1 would make systemd count the unit as started, so a failed start must not send it.
    EXPECT_THAT(notify.Received(), ::testing::Not(HasSubstr("READY=1")));
}

TEST_F(ServiceProcessTest, InstallAndUninstallTheUnit)
{
    auto env = Env();
    // These two variables send the unit file to the test folder and leave systemctl out, so the
    // test does not touch the machine's own units.
    env["ORVALET_SYSTEMD_UNIT_DIR"] = dir.Path();
    env["ORVALET_NO_SYSTEMCTL"] = "1";
    // Both spellings have to work. The second round also installs over the file of the first,
    // which must succeed too.
    for (const char* install : {"/install", "--install"}) {
        EXPECT_EQ(RunProgram({Orvalet6Path(), install}, env, dir.Path()), 0);
        std::string unit = ReadFile(dir / "orvalet6.service");
        EXPECT_THAT(unit, HasSubstr("ExecStart=\"" + fs::canonical(Orvalet6Path()).string() + "\""));
        // The settings path of the installing environment is written into the unit, so the service
        // later reads the same file.
        EXPECT_THAT(unit, HasSubstr("Environment=\"ORVALET_CONF=" + conf + "\""));
    }
    for (const char* uninstall : {"/uninstall", "--uninstall"}) {
        // The first spelling finds the unit and returns 0, the second finds it already gone and
        // returns 1. Either way no file is left.
        bool wasThere = fs::exists(dir / "orvalet6.service");
        EXPECT_EQ(RunProgram({Orvalet6Path(), uninstall}, env, dir.Path()), wasThere ? 0 : 1);
        EXPECT_FALSE(fs::exists(dir / "orvalet6.service"));
    }
}

TEST_F(ServiceProcessTest, HelpVersionAndUnknownSwitches)
{
    std::string out;
    EXPECT_EQ(Run("--version", &out), 0);
    EXPECT_EQ(out, "Orvalet6 " + Version() + "\n");
    EXPECT_EQ(Run("--help", &out), 0);
    for (const char* s : {"--install", "--uninstall", "--run-once", "--send-now", "runtime_dir"})
        EXPECT_THAT(out, HasSubstr(s));
    // Status 2 keeps a mistyped switch apart from the failures above, which end with 1.
    EXPECT_EQ(Run("--bogus"), 2);
}
