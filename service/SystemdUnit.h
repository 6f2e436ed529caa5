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

// The unit text: the display name as Description, the description text,
// Type=notify, no restart, started at boot. confPath (when not empty) is
// passed to the service as ORVALET_CONF.
std::string BuildUnitFile(const std::string& execPath, const std::string& confPath);

// ORVALET_SYSTEMD_UNIT_DIR, or /etc/systemd/system.
std::string UnitFolder();

// Writes the unit for this program and enables it (systemctl is skipped when
// ORVALET_NO_SYSTEMCTL is set). Throws ESystemdUnitError.
void InstallService(std::ostream& out);

// Stops and disables the service and removes the unit. Throws ESystemdUnitError.
void UninstallService(std::ostream& out);
