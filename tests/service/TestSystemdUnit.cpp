// The systemd unit text and its writing and removal (systemctl left out).
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <sstream>

#include "service/SystemdUnit.h"
#include "tests/support/TestSupport.h"

using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(SystemdUnit, CarriesTheRegistrationValues)
{
    std::string unit = BuildUnitFile("/opt/orvalet/Orvalet6", "/etc/orvalet6/orvalet6.conf");
    // The line breaks at both ends make this a check of the whole line, so a longer value or a
    // commented-out setting does not pass.
    EXPECT_THAT(unit, HasSubstr("\nDescription=Orvalet 6 Service\n"));
    EXPECT_THAT(unit, HasSubstr("Orvalet is required for the Quorvel Automatic Message Forwarding feature."));
    // With this type systemd waits for READY=1 from the service before it counts the unit as
    // started.
    EXPECT_THAT(unit, HasSubstr("\nType=notify\n"));
    EXPECT_THAT(unit, HasSubstr("\nExecStart=\"/opt/orvalet/Orvalet6\"\n"));
    EXPECT_THAT(unit, HasSubstr("\nEnvironment=\"ORVALET_CONF=/etc/orvalet6/orvalet6.conf\"\n"));
    EXPECT_THAT(unit, HasSubstr("\nRestart=on-failure\n"));
    EXPECT_THAT(unit, HasSubstr("\nUser=orvalet\nGroup=orvalet\n"));
    // Just the presence of the setting is checked; its value may change without breaking the test.
    EXPECT_THAT(unit, HasSubstr("\nWatchdogSec="));
    EXPECT_THAT(unit, HasSubstr("\nMemoryMax=512M\n"));
    // The leading minus lets systemd pass over the folder when it does not exist, and the quotes
    // hold the path together across its space.
    EXPECT_THAT(unit, HasSubstr("\nReadWritePaths=\"-/var/lib/Brellwick Software/Orvalet6\"\n"));
    EXPECT_THAT(unit, HasSubstr("\nRuntimeDirectory=orvalet6\n"));
    // Each option is compared as a complete line. For "CapabilityBoundingSet=" this means an empty
    // value, which takes every capability away; a list after the equals sign would fail.
    for (const char* option : {"ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes", "PrivateDevices=yes",
                               "NoNewPrivileges=yes", "CapabilityBoundingSet=",
                               "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "RestrictNamespaces=yes",
                               "LockPersonality=yes", "MemoryDenyWriteExecute=yes", "SystemCallArchitectures=native",
                               "SystemCallFilter=@system-service", "UMask=0007", "LimitCORE=0"})
        EXPECT_THAT(unit, HasSubstr("\n" + std::string(option) + "\n"));
    EXPECT_THAT(unit, HasSubstr("[Install]\nWantedBy=multi-user.target\n"));
    // An empty settings path leaves the Environment line out instead of writing an empty
    // ORVALET_CONF.
    EXPECT_THAT(BuildUnitFile("/x", ""), ::testing::Not(HasSubstr("Environment=")));
}

TEST(SystemdUnit, OtherFoldersAreWritableInsteadOfTheDefaultOnes)
{
    // Both folders differ from the defaults, and each must turn up in a ReadWritePaths line of its
    // own, because ProtectSystem=strict makes the rest of the file system read-only.
    TUnitPaths paths;
    paths.ExecPath = "/usr/bin/Orvalet6";
    paths.DataFolder = "/srv/orvalet/Brellwick Software/Orvalet6";
    paths.RuntimeDir = "/run/other";
    std::string unit = BuildUnitFile(paths);
    EXPECT_THAT(unit, HasSubstr("\nReadWritePaths=\"-/srv/orvalet/Brellwick Software/Orvalet6\"\n"));
    EXPECT_THAT(unit, HasSubstr("\nReadWritePaths=\"-/run/other\"\n"));
    // RuntimeDirectory= makes systemd create a folder below /run by name, which would be the wrong
    // one when another runtime folder is set.
    EXPECT_THAT(unit, ::testing::Not(HasSubstr("RuntimeDirectory=")));
}

// The unit as systemd reads it: `systemd-analyze verify` finds nothing to
// say, and the sandbox rates an exposure of 2.0 or less (9.6 before it had
// one). Both work offline, also where systemd does not run the machine.
TEST(SystemdUnit, VerifiesAndRatesAsSafe)
{
    const std::string analyze = "/usr/bin/systemd-analyze";  // Debian's package systemd
    ASSERT_TRUE(fs::exists(analyze)) << "scripts/install-deps installs systemd";
    testsupport::TTempDir dir("unit-check");
    const std::string unitFile = dir / "orvalet6.service";
    // Names the program that was really built, because verify complains about an ExecStart that
    // does not exist.
    testsupport::WriteFile(unitFile, BuildUnitFile(testsupport::Orvalet6Path(), ""));
    std::string out, err;
    EXPECT_EQ(testsupport::RunProgram({analyze, "verify", unitFile}, {}, dir.Path(), &out, &err), 0)
        << out << err;
    // The exit status alone is not enough, as a warning can come with status 0. Messages about
    // other units on the machine are let through.
    EXPECT_EQ(err.find("orvalet6.service"), std::string::npos) << "no warning about the unit: " << err;
    ASSERT_EQ(testsupport::RunProgram({analyze, "security", "--offline=true", "--no-pager", unitFile}, {},
                                      dir.Path(), &out, &err),
              0)
        << out << err;
    const std::string marker = "Overall exposure level for orvalet6.service: ";
    auto at = out.find(marker);
    // Without the marker, at would be npos and the sum below would wrap round to a position that
    // means nothing.
    ASSERT_NE(at, std::string::npos) << out;
    // stod reads the number at the start and stops at the first character that does not belong to
    // it, so "1.8 OK" gives 1.8.
    double exposure = std::stod(out.substr(at + marker.size()));
    std::printf("exposure level of the unit: %.1f\n", exposure);
    EXPECT_LE(exposure, 2.0) << out;
}

TEST(SystemdUnit, EscapesPathsForSystemd)
{
    // The path is /opt/my "odd" 100%/$HOME\Orvalet6 once the C++ escapes are resolved. In the unit
    // the quotes and the backslash get a backslash, the percent sign is doubled so that it starts
    // no specifier, and the dollar sign is doubled so that HOME is not expanded.
    std::string unit = BuildUnitFile("/opt/my \"odd\" 100%/$HOME\\Orvalet6", "/etc/50%.conf");
    EXPECT_THAT(unit, HasSubstr("ExecStart=\"/opt/my \\\"odd\\\" 100%%/$$HOME\\\\Orvalet6\"\n"));
    EXPECT_THAT(unit, HasSubstr("Environment=\"ORVALET_CONF=/etc/50%%.conf\"\n"));
    // A line break would end the setting and start a new line in the unit, so the path is refused
    // instead of escaped.
    EXPECT_THROW(BuildUnitFile("/opt/a\nb", ""), ESystemdUnitError);
}

TEST(SystemdUnit, InstallWritesAndUninstallRemovesTheUnit)
{
    // InstallService runs inside the test process here, so the variables are set on that process
    // itself and removed again at the end for the tests that follow.
    testsupport::TTempDir dir("unit");
    ::setenv("ORVALET_SYSTEMD_UNIT_DIR", dir.Path().c_str(), 1);
    ::setenv("ORVALET_NO_SYSTEMCTL", "1", 1);
    std::ostringstream out;
    InstallService(out);
    std::string unit = testsupport::ReadFile(dir / "orvalet6.service");
    // The unit names the program that is running, which in this test is the test binary.
    EXPECT_THAT(unit, HasSubstr("ExecStart=\"" + fs::read_symlink("/proc/self/exe").string() + "\""));
    // Compared for equality: the owner may write, everyone may read, and no further bit may be
    // set.
    EXPECT_EQ(fs::status(dir / "orvalet6.service").permissions(), fs::perms(0644));
    UninstallService(out);
    EXPECT_FALSE(fs::exists(dir / "orvalet6.service"));
    // The second call must report the missing file and not pass quietly.
    EXPECT_THROW(UninstallService(out), ESystemdUnitError) << "nothing left to uninstall";
    ::unsetenv("ORVALET_SYSTEMD_UNIT_DIR");
    ::unsetenv("ORVALET_NO_SYSTEMCTL");
}
