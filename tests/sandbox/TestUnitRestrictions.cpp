// The installed service under its unit's own restrictions, without systemd:
// Orvalet6 run as the user orvalet through unit_restrictions, which loads the
// seccomp filter that systemd builds from the unit's RestrictAddressFamilies=
// and SystemCallFilter= lines. With server_address unset (as the shipped
// settings file leaves it) it finds this computer's address without netlink
// and delivers. The test runs in a network namespace of its own, where the
// only interface is the loopback one, so that this computer's first address
// is 127.0.0.1, where the stand-ins listen. Needs root.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/sandbox/SandboxSupport.h"

using namespace sandbox;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrivateNetwork = "ORVALET_TEST_PRIVATE_NETWORK";

bool InPrivateNetwork() { return std::getenv(kPrivateNetwork) != nullptr; }

void BringLoopbackUp()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        FAIL() << "cannot read the loopback interface: " << std::strerror(errno);
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        FAIL() << "cannot bring the loopback interface up: " << std::strerror(errno);
    ::close(fd);
}

class UnitRestrictions : public ServiceUser {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a network namespace and another user need root";
        if (!InPrivateNetwork())
            return;  // the test runs again in a namespace of its own (RunInPrivateNetwork)
        BringLoopbackUp();
        ServiceUser::SetUp();
        // The unit as the package installs it.
        testsupport::TChildProcess print({ORVALET6_PATH, "--print-unit", "/usr/bin/Orvalet6"}, {}, Dir.Path());
        ASSERT_EQ(print.Wait(), 0);
        Unit = Dir / "orvalet6.service";
        testsupport::WriteFile(Unit, print.Stdout());
    }

    // Outside the namespace: runs this test again inside one and takes its
    // result. True there; false inside, where the test goes on.
    bool RunInPrivateNetwork()
    {
        if (InPrivateNetwork())
            return false;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
        testsupport::TChildProcess child({"/usr/bin/unshare", "--net", "--", self, filter}, {{kPrivateNetwork, "1"}},
                                         Dir.Path());
        const int status = child.Wait();
        EXPECT_EQ(status, 0) << child.Stdout() << child.Stderr();
        EXPECT_NE(child.Stdout().find("[  PASSED  ] 1 test"), std::string::npos) << child.Stdout();
        return true;
    }

    // argv under the unit's restrictions, as the unit's user.
    std::unique_ptr<testsupport::TChildProcess> RunRestricted(const std::vector<std::string>& argv,
                                                              std::map<std::string, std::string> env = {})
    {
        std::vector<std::string> all = {UNIT_RESTRICTIONS_PATH, Unit, "--"};
        all.insert(all.end(), argv.begin(), argv.end());
        return RunAs(AsService(), all, std::move(env));
    }

    std::string Unit;
};

TEST_F(UnitRestrictions, TheFilterRefusesNetlinkAsSystemdWould)
{
    if (RunInPrivateNetwork())
        return;
    auto probe = RunRestricted({"/usr/bin/python3", "-c",
                                "import socket\n"
                                "socket.socket(socket.AF_INET, socket.SOCK_DGRAM).close()\n"
                                "try:\n"
                                "    socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)\n"
                                "except OSError as e:\n"
                                "    print('netlink refused:', e.strerror)\n"});
    EXPECT_EQ(probe->Wait(), 0) << probe->Stderr();
    EXPECT_NE(probe->Stdout().find("netlink refused: Address family not supported by protocol"), std::string::npos)
        << probe->Stdout() << probe->Stderr();
}

TEST_F(UnitRestrictions, TheServiceFindsItsServerWithoutServerAddressAndDelivers)
{
    if (RunInPrivateNetwork())
        return;
    StartSmtp();
    SaveSettings(true, false, false);
    Queue(kEmail, TMessageKind::Phone, "bob@example.test");
    // The shipped settings leave server_address unset.
    testsupport::WriteFile(Conf, "server_port = " + std::to_string(Server().Port()) + "\n" +
                                     Server().LoginSettingsText() + "data_root = " + (Dir / "data") + "\n" +
                                     "runtime_dir = " + (Dir / "run") + "\n");

    auto run = RunRestricted({ORVALET6_PATH, "--run-once"});
    EXPECT_EQ(run->Wait(), 0) << run->Stderr() << AllLogs();
    EXPECT_EQ(Mails().size(), 1u) << AllLogs();
    EXPECT_TRUE(Unmarked().empty());
    EXPECT_TRUE(ErrorLog().empty()) << AllLogs();
}

}  // namespace
