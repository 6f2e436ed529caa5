// Orvalet6 as the package runs it: as the system user orvalet, reading a
// settings file of root and group orvalet (0640), writing only its data
// folder. It delivers and logs; Send Now from a member of the group orvalet
// runs a cycle, from anyone else it does not, and a member who holds
// connections to the command channel keeps no one else's Send Now waiting.
// Needs root (setpriv).
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/BwActivityLogs.h"
#include "common/Credentials.h"
#include "common/LocalSettings.h"
#include "tests/sandbox/SandboxSupport.h"

namespace fs = std::filesystem;

using namespace sandbox;

namespace {

TEST_F(ServiceUser, DeliversLogsAndTakesSendNowFromTheGroupOnly)
{
    StartSmtp();
    SaveSettings(true, false, false);
    Queue(kEmail, TMessageKind::Phone, "bob@example.test");

    testsupport::TNotifySocket notify(Dir / "notify.sock");
    ::chmod(notify.Path().c_str(), 0666);
    auto service = RunAs(AsService(), {ORVALET6_PATH}, {{"NOTIFY_SOCKET", notify.Path()}});
    ASSERT_TRUE(notify.WaitFor("READY=1")) << service->Stderr();

    // A member of the group orvalet: the request runs a cycle that delivers.
    auto member = RunAs(As(kMember, true), {ORVALET6_PATH, "--send-now"});
    EXPECT_EQ(member->Wait(), 0) << member->Stderr();
    EXPECT_NE(member->Stdout().find("Requests handled by 1 running service(s)."), std::string::npos)
        << member->Stdout();
    ASSERT_EQ(Mails().size(), 1u) << AllLogs();
    EXPECT_TRUE(Unmarked().empty());

    // Anyone else reaches no service, and is told so (a settings file of
    // their own without credentials, which they may read).
    const std::string strangerConf = Dir / "stranger.conf";
    testsupport::WriteFile(strangerConf, "runtime_dir = " + (Dir / "run") + "\n");
    ::chmod(strangerConf.c_str(), 0644);
    auto stranger = RunAs(As(kStranger, false), {ORVALET6_PATH, "--send-now"}, {{"ORVALET_CONF", strangerConf}});
    EXPECT_EQ(stranger->Wait(), 1) << stranger->Stdout() << stranger->Stderr();
    EXPECT_NE(stranger->Stdout().find("Requests handled by 0 running service(s)."), std::string::npos)
        << stranger->Stdout() << stranger->Stderr();
    EXPECT_NE(stranger->Stderr().find("permission denied; only root, the service's user and members of the group "
                                      "orvalet may send commands"),
              std::string::npos)
        << stranger->Stderr();

    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0) << service->Stderr();
    const auto lines = ActivityLog();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Manually sending messages!"), 1) << AllLogs();
    EXPECT_TRUE(ContainsLine(lines, "Clearing message queue.")) << AllLogs();
    EXPECT_TRUE(ErrorLog().empty()) << AllLogs();

    // What the service made belongs to it and is shared with the group, not the world.
    const fs::path logs = DataFolder() + "/Logs";
    EXPECT_EQ(Owner(logs), "orvalet:orvalet 2770");
    for (const auto& e : fs::directory_iterator(logs))
        EXPECT_EQ(Owner(e.path()), "orvalet:orvalet 640") << e.path();
    EXPECT_EQ(Owner(Dir / "run/O6"), "orvalet:orvalet 750");
}

// A template pointed at a file only root may read: the service cannot read
// it, so nothing of it is mailed and the entry stays queued.
TEST_F(ServiceUser, AFileOnlyRootMayReadIsNotMailed)
{
    StartSmtp();
    PhoneTemplate = "the secret of root";
    SaveSettings(true, false, false);
    ::chmod((Dir / "phone.template").c_str(), 0600);
    const int entry = Queue(kEmail, TMessageKind::Phone, "bob@example.test");
    auto run = RunAs(AsService(), {ORVALET6_PATH, "--run-once"});
    EXPECT_EQ(run->Wait(), 0) << run->Stderr();
    EXPECT_TRUE(Mails().empty()) << AllLogs();
    EXPECT_EQ(AllLogs().find("the secret of root"), std::string::npos);
    EXPECT_EQ(Unmarked(), std::set<int>{entry});
}

TEST_F(ServiceUser, AWorldWritableSettingsFileIsRefused)
{
    ::chmod(Conf.c_str(), 0666);
    auto run = RunAs(AsService(), {ORVALET6_PATH, "--run-once"});
    EXPECT_EQ(run->Wait(), 1);
    EXPECT_NE(run->Stderr().find(Conf + ": mode 0666 lets others than its owner change it"), std::string::npos)
        << run->Stderr();
    EXPECT_FALSE(fs::exists(DataFolder() + "/Logs")) << "nothing ran";
}

// The credentials are for root and the group orvalet: a file that holds them
// and that anyone may read is refused, and so is a file of the service's own
// user when root runs a command (root trusts only its own file).
TEST_F(ServiceUser, SettingsFilesThatAreNotSafeToTrustAreRefused)
{
    ::chmod(Conf.c_str(), 0644);
    auto readable = RunAs(AsService(), {ORVALET6_PATH, "--run-once"});
    EXPECT_EQ(readable->Wait(), 1);
    EXPECT_NE(readable->Stderr().find(Conf + ": mode 0644 lets anyone read the database credentials it holds"),
              std::string::npos)
        << readable->Stderr();

    ::chmod(Conf.c_str(), 0640);
    ::chown(Conf.c_str(), Account.Uid, Account.Gid);
    auto asRoot = Start({"--write-default-templates"});
    EXPECT_EQ(asRoot->Wait(), 1);
    EXPECT_NE(asRoot->Stderr().find("run as root, only a file of root's is used; refusing to use it"),
              std::string::npos)
        << asRoot->Stderr();
    EXPECT_FALSE(fs::exists(DataFolder())) << "nothing ran";
    auto asService = RunAs(AsService(), {ORVALET6_PATH, "--run-once"});
    EXPECT_EQ(asService->Wait(), 0) << "the service's own user takes its file: " << asService->Stderr();
}

// A fresh installation: the server still takes the built-in login, and the
// settings file sets none of its own. The service connects and delivers, and
// its error log says once per start what to set.
TEST_F(ServiceUser, TheBuiltInCredentialsAreReportedOncePerStart)
{
    StartSmtp();
    SaveSettings(true, false, false);
    Queue(kEmail, TMessageKind::Phone, "bob@example.test");
    const std::string builtIn = DecodeCredential(TLocalSettings::DefaultValue("db_login_password"),
                                                 TLocalSettings::DefaultValue("credential_key"));
    const std::string own = Server().LoginParams().Password;
    Server().Sql("ALTER ROLE \"OrvaletService\" PASSWORD '" + builtIn + "'", {}, "postgres");
    WriteConf();  // the test server's lines, the built-in login after them
    testsupport::WriteFile(Conf, testsupport::ReadFile(Conf) + "db_login_user = " +
                                     TLocalSettings::DefaultValue("db_login_user") + "\ndb_login_password = " +
                                     TLocalSettings::DefaultValue("db_login_password") + "\n");
    ::chown(Conf.c_str(), 0, Account.Gid);
    ::chmod(Conf.c_str(), 0640);

    testsupport::TNotifySocket notify(Dir / "notify.sock");
    ::chmod(notify.Path().c_str(), 0666);
    auto service = RunAs(AsService(), {ORVALET6_PATH}, {{"NOTIFY_SOCKET", notify.Path()}});
    ASSERT_TRUE(notify.WaitFor("READY=1")) << service->Stderr();
    for (int i = 0; i < 2; ++i) {
        auto member = RunAs(As(kMember, true), {ORVALET6_PATH, "--send-now"});
        EXPECT_EQ(member->Wait(), 0) << member->Stderr();
    }
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0) << service->Stderr();
    Server().Sql("ALTER ROLE \"OrvaletService\" PASSWORD '" + own + "'", {}, "postgres");

    EXPECT_EQ(Mails().size(), 1u) << AllLogs();
    EXPECT_EQ(ErrorLog(), (std::vector<std::string>{"the built-in database credentials are in use; set db_login_user "
                                                    "and db_login_password in " + Conf}))
        << AllLogs();
}

// A member holds twenty connections to the command channel, opening new ones
// as the service closes those that sent nothing in time: another member's
// Send Now is still answered at once, and the service delivers.
TEST_F(ServiceUser, AMemberHoldingConnectionsKeepsNoOneWaiting)
{
    StartSmtp();
    SaveSettings(true, false, false);
    Queue(kEmail, TMessageKind::Phone, "bob@example.test");
    testsupport::TNotifySocket notify(Dir / "notify.sock");
    ::chmod(notify.Path().c_str(), 0666);
    auto service = RunAs(AsService(), {ORVALET6_PATH}, {{"NOTIFY_SOCKET", notify.Path()}});
    ASSERT_TRUE(notify.WaitFor("READY=1")) << service->Stderr();

    const std::string holder = R"PY(
import glob, socket, sys, time
path = glob.glob(sys.argv[1] + "/*.sock")[0]
held, announced, end = [], False, time.time() + 120
def open_one():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        s.connect(path)
        return s
    except OSError:
        s.close()
def alive(s):
    try:
        return s.recv(1, socket.MSG_DONTWAIT) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False
while time.time() < end:
    held = [s for s in held if alive(s)]
    while len(held) < 20:
        s = open_one()
        if s is None:
            break
        held.append(s)
    if not announced and len(held) == 20:
        print("holding 20", flush=True)
        announced = True
    time.sleep(0.02)
)PY";
    auto hold = RunAs(As(kMember, true), {"/usr/bin/python3", "-c", holder, Dir / "run/O6"});
    for (int i = 0; i < 30000 && hold->Stdout().find("holding 20") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(hold->Stdout().find("holding 20"), std::string::npos) << hold->Stderr();

    auto other = RunAs(As(kOtherMember, true), {ORVALET6_PATH, "--send-now"});
    // Bounded only so that a channel held by the first member fails the test
    // instead of hanging it (before, such a Send Now waited 89 s).
    std::optional<int> status;
    for (int i = 0; i < 30000 && !(status = other->TryWait()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(status.has_value()) << "Send Now still waits while a member holds connections";
    EXPECT_EQ(*status, 0) << other->Stderr();
    EXPECT_NE(other->Stdout().find("Requests handled by 1 running service(s)."), std::string::npos);
    EXPECT_EQ(Mails().size(), 1u) << AllLogs();
    EXPECT_FALSE(hold->TryWait().has_value()) << "the holder was still at it: " << hold->Stderr();

    hold->Signal(SIGTERM);
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(), 0) << service->Stderr();
}

TEST_F(ServiceUser, ALinkInPlaceOfTodaysLogIsNotFollowed)
{
    const fs::path logs = DataFolder() + "/Logs";
    fs::create_directories(logs);
    ::chown(DataFolder().c_str(), Account.Uid, Account.Gid);
    ::chown(logs.c_str(), Account.Uid, Account.Gid);
    // A member of the group puts a link where today's logs go.
    const fs::path victim = Dir / "victim.txt";
    testsupport::WriteFile(victim, "untouched\n");
    ::chmod(victim.c_str(), 0666);
    fs::create_symlink(victim, logs / ("Orvalet" + FormatLogDate() + ".log"));
    fs::create_symlink(Dir / "created-through-link", logs / ("Errors-" + FormatLogDate() + ".log"));
    auto run = RunAs(AsService(), {ORVALET6_PATH, "--run-once"});
    run->Wait();
    EXPECT_EQ(testsupport::ReadFile(victim), "untouched\n");
    EXPECT_FALSE(fs::exists(Dir / "created-through-link"));
    EXPECT_NE(run->Stderr().find("it is a symbolic link, which is not followed"), std::string::npos)
        << run->Stderr();
}

}  // namespace
