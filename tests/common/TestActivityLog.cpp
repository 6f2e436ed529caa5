#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "BwActivityLogs.h"
#include "TestFolderName.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class ActivityLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("orvalet-log-" + CurrentTestFolderName());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(ActivityLogTest, LineFormatAndEmptyEntry)
{
    TActivityLog log((dir / "a.log").string());
    log.AddLogEntry("Hello");
    log.AddLogEntry("");
    std::string text = ReadAll(dir / "a.log");
    std::regex re(R"(^\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d  Hello\r\n\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d  \r\n$)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(ActivityLogTest, RenameContinuesInNewFileAndEmptyNameDrops)
{
    TActivityLog log((dir / "a.log").string());
    log.AddLogEntry("one");
    log.SetLogFilename((dir / "b.log").string());
    log.AddLogEntry("two");
    log.SetLogFilename("");
    log.AddLogEntry("three");
    EXPECT_NE(ReadAll(dir / "a.log").find("one"), std::string::npos);
    EXPECT_EQ(ReadAll(dir / "a.log").find("two"), std::string::npos);
    EXPECT_NE(ReadAll(dir / "b.log").find("two"), std::string::npos);
    EXPECT_EQ(ReadAll(dir / "b.log").find("three"), std::string::npos);
}

TEST_F(ActivityLogTest, MissingFolderLosesEntrySilently)
{
    TActivityLog log((dir / "missing" / "a.log").string());
    EXPECT_NO_THROW(log.AddLogEntry("lost"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(ActivityLogTest, ErrorLogHasMillisecondsAndDailyName)
{
    WriteErrorLogTo(dir.string(), "ERROR (E121): Unable to connect to database!");
    std::string text = ReadAll(dir / ("Errors-" + FormatLogDate() + ".log"));
    std::regex re(R"(^\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d:\d{3} - ERROR \(E121\): Unable to connect to database!\r\n$)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(ActivityLogTest, ConcurrentWritersNeverInterleaveInsideALine)
{
    const std::string file = (dir / "c.log").string();
    const std::string payload(3000, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            TActivityLog log(file);
            for (int i = 0; i < 200; ++i)
                log.AddLogEntry(std::to_string(t) + payload);
        });
    for (auto& th : threads)
        th.join();
    std::istringstream in(ReadAll(file));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_EQ(line.size(), 22u + 1 + payload.size() + 1) << "line " << count;
        ASSERT_EQ(line.back(), '\r');
    }
    EXPECT_EQ(count, 800);
}

}  // namespace
