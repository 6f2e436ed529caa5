/*
 * Writes, enables and removes the systemd unit that runs this program as a service. InstallService
 * collects the paths in a TUnitPaths, BuildUnitFile turns them into the unit text, and the text
 * reaches its final name through a temporary file before systemctl is told of it. UninstallService
 * stops and disables the service, removes the file and reloads systemd. The unit folder is read
 * from the environment on each call, so install and uninstall must see the same value.
 */
#include "service/SystemdUnit.h"

#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/DataFolder.h"
#include "common/LocalSettings.h"

namespace fs = std::filesystem;

namespace {

// A value in double quotes as systemd reads it: backslash and quote escaped,
// "%" doubled (specifiers), "$" doubled where variables would be expanded.
std::string Quote(const std::string& value, bool expandsVariables)
{
    std::string out = "\"";
    for (char c : value) {
        // A line break would end the setting, and systemd would read the rest as a line of its
        // own.
        if (c == '\n' || c == '\r')
            throw ESystemdUnitError("a line break cannot stand in a unit file value");
        if (c == '\\' || c == '"')
            out += '\\';
        // The character is added here once and again below: with expandsVariables, 50%$x becomes
        // 50%%$$x, without it 50%%$x.
        if (c == '%' || (c == '$' && expandsVariables))
            out += c;
        out += c;
    }
    return out + "\"";
}

// Reads the link the kernel keeps to the running binary, which gives an absolute path whatever
// name or working directory the program was started with.
std::string OwnExecutable()
{
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw ESystemdUnitError("cannot find this program's file: " + ec.message());
    return p.string();
}

bool SystemctlWanted()
{
    const char* v = std::getenv("ORVALET_NO_SYSTEMCTL");
    return !(v && *v);
}

// Runs systemctl with the arguments; its exit status (127 when it cannot run).
int Systemctl(std::vector<std::string> args, std::ostream& out)
{
    args.insert(args.begin(), "systemctl");
    out << "Running:";
    for (const auto& a : args)
        out << ' ' << a;
    out << '\n';
    out.flush();
    // argv points into the strings of args, so args must not change from here on; execvp needs the
    // closing null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw ESystemdUnitError(std::string("cannot start systemctl: ") + std::strerror(errno));
    // execvp returns only on failure. _exit then ends the child without running the parent's exit
    // handlers or flushing its copied stdio buffers.
    if (pid == 0) {
        ::execvp("systemctl", argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void SystemctlOrThrow(const std::vector<std::string>& args, std::ostream& out)
{
    int status = Systemctl(args, out);
    if (status != 0)
        throw ESystemdUnitError("systemctl " + args.front() + " failed with status " + std::to_string(status));
}

fs::path UnitPath() { return fs::path(UnitFolder()) / kUnitName; }

}  // namespace

namespace {

// The sandbox: the service reaches the network and its own two folders, and
// nothing else of the system it could change. Rated by
// `systemd-analyze security` (the tests hold it at 2.0 or below).
const char* const kSandbox[] = {
    "NoNewPrivileges=yes",
    "CapabilityBoundingSet=",
    "AmbientCapabilities=",
    "ProtectSystem=strict",
    "ProtectHome=yes",
    "PrivateTmp=yes",
    "PrivateDevices=yes",
    "PrivateMounts=yes",
    "ProtectHostname=yes",
    "ProtectClock=yes",
    "ProtectKernelTunables=yes",
    "ProtectKernelModules=yes",
    "ProtectKernelLogs=yes",
    "ProtectControlGroups=yes",
    "ProtectProc=invisible",
    "ProcSubset=pid",
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6",
    "RestrictNamespaces=yes",
    "RestrictRealtime=yes",
    "RestrictSUIDSGID=yes",
    "RemoveIPC=yes",
    "KeyringMode=private",
    "LockPersonality=yes",
    "MemoryDenyWriteExecute=yes",
    "SystemCallArchitectures=native",
    "SystemCallFilter=@system-service",
    "SystemCallFilter=~@privileged @resources",
    "SystemCallErrorNumber=EPERM",
    "UMask=0007",
    "LimitCORE=0",
};

}  // namespace

std::string BuildUnitFile(const TUnitPaths& paths)
{
    std::string unit;
    unit += "# Orvalet is required for the Quorvel Automatic Message Forwarding feature.\n";
    unit += "[Unit]\n";
    unit += "Description=Orvalet 6 Service\n";
    unit += "Wants=network-online.target\n";
    unit += "After=network-online.target\n\n";
    unit += "[Service]\n";
    unit += "Type=notify\n";
    // ExecStart expands $ variables, so a literal $ in the path has to be doubled; Environment
    // below does not expand them.
    unit += "ExecStart=" + Quote(paths.ExecPath, true) + "\n";
    if (!paths.ConfPath.empty())
        unit += "Environment=" + Quote("ORVALET_CONF=" + paths.ConfPath, false) + "\n";
    unit += std::string("User=") + kServiceUser + "\nGroup=" + kServiceUser + "\n";
    unit += "Restart=on-failure\n";
    unit += "RestartSec=30s\n";
    unit += "# The service pings while its timer and command channel are alive and a\n";
    unit += "# running cycle makes progress; a hung service is restarted.\n";
    unit += "WatchdogSec=5min\n";
    unit += "# A stop waits for a running processing cycle.\n";
    unit += "TimeoutStopSec=10min\n";
    unit += "# A cycle of 20,000 messages peaks at about 23 MB and one of 10 MB message\n";
    unit += "# texts at about 200 MB; a message renders to 16 MB at most.\n";
    unit += "MemoryMax=512M\n";
    // RuntimeDirectory takes a name below /run and has systemd create the folder, so it fits just
    // the default path. Another folder is not created, only opened for writing despite
    // ProtectSystem=strict; the leading "-" keeps a missing one from failing the start.
    if (paths.RuntimeDir == "/run/orvalet6")
        unit += "RuntimeDirectory=orvalet6\n";
    else
        unit += "ReadWritePaths=" + Quote("-" + paths.RuntimeDir, false) + "\n";
    // Quoted because the setting takes a list split at blanks, and the default data folder has one
    // in its name.
    unit += "ReadWritePaths=" + Quote("-" + paths.DataFolder, false) + "\n";
    // These are [Service] settings, so they must come before [Install]. Their order counts too:
    // the first SystemCallFilter sets the allowed calls and the second, with "~", takes some away.
    for (const char* line : kSandbox)
        unit += std::string(line) + "\n";
    unit += "\n[Install]\n";
    unit += "WantedBy=multi-user.target\n";
    return unit;
}

std::string BuildUnitFile(const std::string& execPath, const std::string& confPath)
{
    TUnitPaths paths;
    paths.ExecPath = execPath;
    paths.ConfPath = confPath;
    return BuildUnitFile(paths);
}

std::string UnitFolder()
{
    const char* dir = std::getenv("ORVALET_SYSTEMD_UNIT_DIR");
    return dir && *dir ? dir : "/etc/systemd/system";
}

void InstallService(std::ostream& out)
{
    const char* conf = std::getenv("ORVALET_CONF");
    TUnitPaths paths;
    paths.ExecPath = OwnExecutable();
    // Made absolute because the service does not start in the folder this command was run from.
    paths.ConfPath = conf && *conf ? fs::absolute(conf).string() : "";
    paths.DataFolder = DataFolder();
    paths.RuntimeDir = LocalSettings().Text("runtime_dir");
    std::string text = BuildUnitFile(paths);
    fs::path path = UnitPath();
    // The temporary file lies in the same folder, so the rename stays on one file system and
    // replaces an older unit in one step.
    fs::path temp = path;
    temp += ".new";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << text;
        // Closed before the check so that an error in writing out the last buffer is seen too.
        file.close();
        if (!file)
            throw ESystemdUnitError("cannot write " + temp.string());
    }
    std::error_code ec;
    fs::permissions(temp, fs::perms(0644), ec);
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw ESystemdUnitError("cannot write " + path.string());
    }
    out << "Wrote " << path.string() << '\n';
    if (!::getpwnam(kServiceUser))
        out << "Warning: the user " << kServiceUser << " does not exist; the service runs as that user. Create it with: "
            << "adduser --system --group --home /nonexistent --no-create-home " << kServiceUser << '\n';
    if (SystemctlWanted()) {
        // systemd must read the new file before enable. The service is enabled here, not started.
        SystemctlOrThrow({"daemon-reload"}, out);
        SystemctlOrThrow({"enable", kUnitName}, out);
    }
    out << "Orvalet 6 Service installed.\n";
}

void UninstallService(std::ostream& out)
{
    fs::path path = UnitPath();
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw ESystemdUnitError("Orvalet 6 Service is not installed (" + path.string() + " does not exist)");
    if (SystemctlWanted()) {
        if (Systemctl({"stop", kUnitName}, out) != 0)
            out << "The service could not be stopped; going on.\n";
        // Disabled while the unit file is still there; if this fails, the file stays and the
        // uninstall can be run again.
        SystemctlOrThrow({"disable", kUnitName}, out);
    }
    if (!fs::remove(path, ec) || ec)
        throw ESystemdUnitError("cannot remove " + path.string() + ": " + ec.message());
    out << "Removed " << path.string() << '\n';
    if (SystemctlWanted())
        SystemctlOrThrow({"daemon-reload"}, out);
    out << "Orvalet 6 Service uninstalled.\n";
}
