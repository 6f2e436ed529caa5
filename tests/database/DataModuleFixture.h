#pragma once
// The service's data module on a throwaway Quorvel 5 Server, with the main
// activity log and the error log in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/BwActivityLogs.h"
#include "service/DataModuleDatabase.h"
#include "service/Globals.h"
#include "common/LocalSettings.h"
#include "tests/support/QuorvelTestServer.h"
#include "service/ServiceLog.h"
#include "tests/support/TestSupport.h"

class DataModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server.ResetData();
        LocalSettings().Reset();
        Server.UseInLocalSettings();
        ResetGlobal();
        Global.ApplicationDataFolder = Dir / "Orvalet6";
        Global.LogFolder = Dir / "Logs";
        std::filesystem::create_directories(Global.LogFolder);
        MainActivityLog().SetLogFilename(Dir / "activity.log");
    }

    void TearDown() override
    {
        MainActivityLog().SetLogFilename({});
        LocalSettings().Reset();
    }

    std::vector<std::string> ActivityLines() const { return testsupport::ActivityEntries(Dir / "activity.log"); }
    std::vector<std::string> ErrorLines() const
    {
        return testsupport::ErrorEntries(Global.LogFolder + "/Errors-" + FormatLogDate() + ".log");
    }

    // The one error the module logged: the same line in both logs.
    std::string OnlyError() const
    {
        std::vector<std::string> activity = ActivityLines();
        EXPECT_EQ(activity.size(), 1u);
        EXPECT_EQ(ErrorLines(), activity);
        return activity.empty() ? std::string() : activity.front();
    }

    TQuorvelTestServer& Server = TQuorvelTestServer::Instance();
    testsupport::TTempDir Dir{"datamodule"};
    TdmMainDatabase Module;
};

inline bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
