// The systemd unit text and its writing and removal (systemctl left out).
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "SystemdUnit.h"
#include "TestSupport.h"

using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(SystemdUnit, CarriesTheRegistrationValues)
{
    std::string unit = BuildUnitFile("/opt/orvalet/Orvalet6", "/etc/orvalet6/orvalet6.conf");
    EXPECT_THAT(unit, HasSubstr("\nDescription=Orvalet 6 Service\n"));
    EXPECT_THAT(unit, HasSubstr("Orvalet is required for the Quorvel Automatic Message Forwarding feature."));
    EXPECT_THAT(unit, HasSubstr("\nType=notify\n"));
    EXPECT_THAT(unit, HasSubstr("\nExecStart=\"/opt/orvalet/Orvalet6\"\n"));
    EXPECT_THAT(unit, HasSubstr("\nEnvironment=\"ORVALET_CONF=/etc/orvalet6/orvalet6.conf\"\n"));
    EXPECT_THAT(unit, HasSubstr("\nRestart=no\n"));
    EXPECT_THAT(unit, HasSubstr("[Install]\nWantedBy=multi-user.target\n"));
    EXPECT_THAT(BuildUnitFile("/x", ""), ::testing::Not(HasSubstr("Environment=")));
}

TEST(SystemdUnit, EscapesPathsForSystemd)
{
    std::string unit = BuildUnitFile("/opt/my \"odd\" 100%/$HOME\\Orvalet6", "/etc/50%.conf");
    EXPECT_THAT(unit, HasSubstr("ExecStart=\"/opt/my \\\"odd\\\" 100%%/$$HOME\\\\Orvalet6\"\n"));
    EXPECT_THAT(unit, HasSubstr("Environment=\"ORVALET_CONF=/etc/50%%.conf\"\n"));
    EXPECT_THROW(BuildUnitFile("/opt/a\nb", ""), ESystemdUnitError);
}

TEST(SystemdUnit, InstallWritesAndUninstallRemovesTheUnit)
{
    testsupport::TTempDir dir("unit");
    ::setenv("ORVALET_SYSTEMD_UNIT_DIR", dir.Path().c_str(), 1);
    ::setenv("ORVALET_NO_SYSTEMCTL", "1", 1);
    std::ostringstream out;
    InstallService(out);
    std::string unit = testsupport::ReadFile(dir / "orvalet6.service");
    EXPECT_THAT(unit, HasSubstr("ExecStart=\"" + fs::read_symlink("/proc/self/exe").string() + "\""));
    EXPECT_EQ(fs::status(dir / "orvalet6.service").permissions(), fs::perms(0644));
    UninstallService(out);
    EXPECT_FALSE(fs::exists(dir / "orvalet6.service"));
    EXPECT_THROW(UninstallService(out), ESystemdUnitError) << "nothing left to uninstall";
    ::unsetenv("ORVALET_SYSTEMD_UNIT_DIR");
    ::unsetenv("ORVALET_NO_SYSTEMCTL");
}
