#pragma once
// Registration with systemd: the unit file orvalet6.service and the systemctl
// calls that enable, stop and disable it.
#include <ostream>
#include <stdexcept>
#include <string>

class ESystemdUnitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kUnitName = "orvalet6.service";

// The user and group the installed service runs as.
inline constexpr const char* kServiceUser = "orvalet";

// What the unit needs to know of the installation.
struct TUnitPaths {
    std::string ExecPath;
    std::string ConfPath;    // passed as ORVALET_CONF when not empty
    std::string DataFolder = "/var/lib/Brellwick Software/Orvalet6";
    std::string RuntimeDir = "/run/orvalet6";
};

// The unit text: the display name as Description, the description text,
// Type=notify with a watchdog, restart on failure, started at boot, run as
// the user orvalet in a sandbox that may write only the data folder and the
// runtime folder. The package ships the text that --print-unit prints, so it
// is the one --install writes.
std::string BuildUnitFile(const TUnitPaths& paths);
std::string BuildUnitFile(const std::string& execPath, const std::string& confPath);

// ORVALET_SYSTEMD_UNIT_DIR, or /etc/systemd/system.
std::string UnitFolder();

// Writes the unit for this program and enables it (systemctl is skipped when
// ORVALET_NO_SYSTEMCTL is set). Throws ESystemdUnitError.
void InstallService(std::ostream& out);

// Stops and disables the service and removes the unit. Throws ESystemdUnitError.
void UninstallService(std::ostream& out);
