/*
 * Builds an installation with realistic ownership and starts programs in it under another
 * identity. The account is a member of the fixture, so it is looked up or created before SetUp
 * runs; SetUp then uses its ids to hand over the folders and the settings file. AsService and As
 * produce setpriv options, which RunAs places before the command. Owner and Snapshot turn file
 * metadata into text that tests can compare.
 */
#include "tests/sandbox/SandboxSupport.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace sandbox {

TServiceAccount::TServiceAccount()
{
    if (!::getpwnam("orvalet")) {
        // Remembers whether this object made the account, so that the destructor leaves one that
        // was already there.
        FCreated = std::system("adduser --system --group --home /nonexistent --no-create-home "
                               "--quiet orvalet >/dev/null 2>&1") == 0;
    }
    // Looked up again because it may have just been created. If it is still missing, Uid stays 0
    // and Exists() returns false.
    if (const passwd* p = ::getpwnam("orvalet")) {
        Uid = p->pw_uid;
        Gid = p->pw_gid;
    }
}

TServiceAccount::~TServiceAccount()
{
    if (FCreated)
        (void)std::system("deluser --system --quiet orvalet >/dev/null 2>&1; "
                          "delgroup --system --quiet orvalet >/dev/null 2>&1");
}

std::string Owner(const fs::path& p)
{
    struct stat st{};
    ::lstat(p.c_str(), &st);
    // Ids such as kMember have no passwd entry, so the lookup returns null and the number is
    // printed instead.
    const passwd* u = ::getpwuid(st.st_uid);
    const group* g = ::getgrgid(st.st_gid);
    char mode[8];
    // The mask keeps the setgid bit, and no leading zero is printed: 02770 gives "2770" and 0640
    // gives "640".
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(u ? u->pw_name : std::to_string(st.st_uid)) + ":" + (g ? g->gr_name : std::to_string(st.st_gid)) +
           " " + mode;
}

std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> all;
    std::error_code ec;
    // With the error code a missing folder gives an empty map instead of an exception. Links to
    // folders are listed but not entered.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st{};
        ::lstat(it->path().c_str(), &st);
        // The nanoseconds reveal a rewrite that left size and mode unchanged.
        all[it->path().string()] = Owner(it->path()) + " " + std::to_string(st.st_size) + " " +
                                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return all;
}

void ServiceUser::SetUp()
{
    // Skipping returns from this function only, so a derived SetUp must check IsSkipped() before
    // it goes on.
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

std::unique_ptr<testsupport::TChildProcess> ServiceUser::RunAs(const std::vector<std::string>& identity,
                                                               const std::vector<std::string>& argv,
                                                               std::map<std::string, std::string> env)
{
    std::vector<std::string> all = {"/usr/bin/setpriv"};
    all.insert(all.end(), identity.begin(), identity.end());
    // Ends setpriv's own options, so those of the program are passed on untouched.
    all.push_back("--");
    all.insert(all.end(), argv.begin(), argv.end());
    // emplace does not replace an existing entry, so a test can supply its own settings file.
    env.emplace("ORVALET_CONF", Conf);
    return std::make_unique<testsupport::TChildProcess>(all, env, Dir.Path());
}

std::vector<std::string> ServiceUser::AsService() const
{
    return {"--reuid=orvalet", "--regid=orvalet", "--init-groups"};
}

std::vector<std::string> ServiceUser::As(uid_t uid, bool member) const
{
    std::string id = std::to_string(uid);
    // setpriv wants the supplementary groups stated whenever the group id changes. A non-member
    // has them cleared, so none of root's groups remain.
    return {"--reuid=" + id, "--regid=" + id, member ? "--groups=" + std::to_string(Account.Gid) : "--clear-groups"};
}

}  // namespace sandbox
