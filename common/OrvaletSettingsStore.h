#pragma once
// The service's own settings row (TOrvaletSettings), read with
// "LoadOrvaletSettings" and written with "SaveOrvaletSettings". Both programs
// use these: the service through its data module, the Manager through its own.
#include <string>

#include "common/Database.h"
#include "common/SettingsRecords.h"

namespace OrvaletSettingsStore {

// What a new installation has: inactive, every channel off, checks every 5
// minutes, 30 log files kept, subject "Message from Quorvel", the six default
// template files in the data folder.
TOrvaletSettings DefaultOrvaletSettings(const std::string& applicationDataFolder);

// Reads the settings row into ASettings. Without a row: the defaults and
// DefaultSettings true. With a row: its 22 columns by name, DefaultSettings
// false; a column that is missing or unreadable throws EDatabaseError and the
// fields read before it keep their new values.
void LoadOrvaletSettings(TDatabaseSession& session, const std::string& applicationDataFolder,
                         TOrvaletSettings& ASettings, bool& DefaultSettings);

// Writes the row: "PActive" to "PDoServiceCheck" from the record, "PSenderName"
// and "PSenderAddress" null. Throws EDatabaseError.
void SaveOrvaletSettings(TDatabaseSession& session, const TOrvaletSettings& ASettings);

}  // namespace OrvaletSettingsStore
