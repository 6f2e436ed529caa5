// Orvalet6 as the package runs it: as the system user orvalet, reading a
// settings file of root and group orvalet (0640), writing only its data
// folder. It delivers and logs; Send Now from a member of the group orvalet
// runs a cycle, from anyone else it does not. Needs root (setpriv).
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/BwActivityLogs.h"
#include "tests/support/InstallationFixture.h"

namespace fs = std::filesystem;

namespace {

// Users without an entry in /etc/passwd: one in the group orvalet, one not.
constexpr uid_t kMember = 54321;
constexpr uid_t kStranger = 54322;

// The user and group orvalet for the test's lifetime (made when missing).
class TServiceAccount {
public:
    TServiceAccount()
    {
        if (!::getpwnam("orvalet")) {
            FCreated = std::system("adduser --system --group --home /nonexistent --no-create-home "
                                   "--quiet orvalet >/dev/null 2>&1") == 0;
        }
        if (const passwd* p = ::getpwnam("orvalet")) {
            Uid = p->pw_uid;
            Gid = p->pw_gid;
        }
    }
    ~TServiceAccount()
    {
        if (FCreated)
            (void)std::system("deluser --system --quiet orvalet >/dev/null 2>&1; "
                              "delgroup --system --quiet orvalet >/dev/null 2>&1");
    }
    bool Exists() const { return Uid != 0; }
    uid_t Uid = 0;
    gid_t Gid = 0;

private:
    bool FCreated = false;
};

std::string Owner(const fs::path& p)
{
    struct stat st{};
    ::lstat(p.c_str(), &st);
    const passwd* u = ::getpwuid(st.st_uid);
    const group* g = ::getgrgid(st.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(u ? u->pw_name : "?") + ":" + (g ? g->gr_name : "?") + " " + mode;
}

class ServiceUser : public InstallationTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "running as another user needs root";
        InstallationTest::SetUp();
        ASSERT_TRUE(Account.Exists()) << "could not create the user orvalet";
        // The installation as the package leaves it.
        fs::permissions(Dir.Path(), fs::perms(0755));
        for (const char* folder : {"data", "run"})
            ASSERT_EQ(::chown((Dir / folder).c_str(), Account.Uid, Account.Gid), 0);
        ::chmod((Dir / "data").c_str(), 02770);
        ASSERT_EQ(::chown(Conf.c_str(), 0, Account.Gid), 0);
        ::chmod(Conf.c_str(), 0640);
    }

    // argv run as the user (and groups) given to setpriv.
    std::unique_ptr<testsupport::TChildProcess> RunAs(const std::vector<std::string>& identity,
                                                      const std::vector<std::string>& argv,
                                                      std::map<std::string, std::string> env = {})
    {
        std::vector<std::string> all = {"/usr/bin/setpriv"};
        all.insert(all.end(), identity.begin(), identity.end());
        all.push_back("--");
        all.insert(all.end(), argv.begin(), argv.end());
        env.emplace("ORVALET_CONF", Conf);
        return std::make_unique<testsupport::TChildProcess>(all, env, Dir.Path());
    }
    std::vector<std::string> AsService() const { return {"--reuid=orvalet", "--regid=orvalet", "--init-groups"}; }
    std::vector<std::string> As(uid_t uid, bool member) const
    {
        std::string id = std::to_string(uid);
        return {"--reuid=" + id, "--regid=" + id, member ? "--groups=" + std::to_string(Account.Gid) : "--clear-groups"};
    }

    TServiceAccount Account;
};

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

    // Anyone else reaches no service (the settings file copied so it can read it).
    const std::string strangerConf = Dir / "stranger.conf";
    fs::copy_file(Conf, strangerConf);
    ::chmod(strangerConf.c_str(), 0644);
    auto stranger = RunAs(As(kStranger, false), {ORVALET6_PATH, "--send-now"}, {{"ORVALET_CONF", strangerConf}});
    stranger->Wait();
    EXPECT_NE(stranger->Stdout().find("Requests handled by 0 running service(s)."), std::string::npos)
        << stranger->Stdout() << stranger->Stderr();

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
