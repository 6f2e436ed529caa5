#pragma once
// The sandbox tests' installation: the user and group orvalet, a data folder
// and settings file as the package leaves them, and programs run as another
// user through setpriv: the service's user, a member of the group orvalet, or
// a stranger.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/InstallationFixture.h"

namespace sandbox {

// Users without an entry in /etc/passwd: two in the group orvalet, one not.
constexpr uid_t kMember = 54321;
constexpr uid_t kOtherMember = 54323;
constexpr uid_t kStranger = 54322;

// The user and group orvalet for the test's lifetime (made when missing).
class TServiceAccount {
public:
    TServiceAccount();
    ~TServiceAccount();
    TServiceAccount(const TServiceAccount&) = delete;
    TServiceAccount& operator=(const TServiceAccount&) = delete;
    bool Exists() const { return Uid != 0; }
    uid_t Uid = 0;
    gid_t Gid = 0;

private:
    bool FCreated = false;
};

// "user:group mode" of a path (not following a link), as `stat -c '%U:%G %a'`.
std::string Owner(const std::filesystem::path& p);

// Every path under the folder with its owner, mode, size and modification
// time: what a run must leave alone.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);

class ServiceUser : public InstallationTest {
protected:
    // Needs root; the installation as the package leaves it.
    void SetUp() override;

    // argv run as the user (and groups) given to setpriv.
    std::unique_ptr<testsupport::TChildProcess> RunAs(const std::vector<std::string>& identity,
                                                      const std::vector<std::string>& argv,
                                                      std::map<std::string, std::string> env = {});
    std::vector<std::string> AsService() const;
    std::vector<std::string> As(uid_t uid, bool member) const;

    TServiceAccount Account;
};

}  // namespace sandbox
