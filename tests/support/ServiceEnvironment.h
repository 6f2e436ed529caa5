#pragma once
// The service's surroundings for a test of its channels, in a temporary
// folder: Global's folders, the main activity log and the local settings at
// their defaults; everything put back afterwards.
#include <filesystem>
#include <fstream>
#include <string>

#include "common/BwActivityLogs.h"
#include "common/DataFolder.h"
#include "common/LocalSettings.h"
#include "service/Globals.h"
#include "service/ServiceLog.h"
#include "tests/support/TestSupport.h"

class TServiceEnvironment {
public:
    TServiceEnvironment()
    {
        ResetGlobal();
        LocalSettings().Reset();
        Global.ApplicationDataFolder = FRoot.Path();
        Global.LogFolder = LogFolderIn(FRoot.Path());
        std::filesystem::create_directories(Global.LogFolder);
        Global.ActivityLogFilename = OrvaletLogIn(Global.LogFolder, FormatLogDate());
        MainActivityLog().SetLogFilename(Global.ActivityLogFilename);
    }
    ~TServiceEnvironment()
    {
        MainActivityLog().SetLogFilename("");
        LocalSettings().Reset();
        ResetGlobal();
    }
    TServiceEnvironment(const TServiceEnvironment&) = delete;
    TServiceEnvironment& operator=(const TServiceEnvironment&) = delete;

    // The data folder.
    const testsupport::TTempDir& Root() const { return FRoot; }
    // The whole text of today's processor log, main activity log and error log.
    std::string ProcessorLog() const { return testsupport::ReadFile(OrvaletLogIn(FRoot.Path(), FormatLogDate())); }
    std::string ActivityLog() const { return testsupport::ReadFile(Global.ActivityLogFilename); }
    std::string ErrorLog() const { return testsupport::ReadFile(Global.LogFolder + "/Errors-" + FormatLogDate() + ".log"); }

    // Writes a template file into the data folder and returns its path.
    std::string WriteTemplate(const std::string& name, const std::string& text) const
    {
        std::string path = FRoot / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    testsupport::TTempDir FRoot{"service"};
};
