#pragma once
// The Manager's process-wide record: its data folder and the address of the
// Quorvel 5 Server. Filled by the main window at start-up.
#include <QString>

#include "common/SettingsRecords.h"

namespace manager {

struct TGlobal {
    // data_root + "/Brellwick Software/Orvalet6": default templates, Orvalet.ini.
    QString ApplicationDataFolder;
    TServerInfo ServerInfo;
};

extern TGlobal Global;

// The data folder the Manager shares with the service (from the local
// setting data_root).
QString ManagerDataFolder();

// Conversions at the boundary to the shared UTF-8 code.
inline QString ToQ(const std::string& s) { return QString::fromStdString(s); }
inline std::string ToStd(const QString& s) { return s.toStdString(); }

}  // namespace manager
