#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(ActivityLogTest, EveryEntryStaysOneLine)
{
    struct TCase {
        std::string Entry;
        std::string Written;
    };
    const std::string stamp = "2030-01-01  00:00:00  ";
    const TCase cases[] = {
        {"path\r\n" + stamp + "Orvalet Service Stopped", "path\\x0D\\x0A" + stamp + "Orvalet Service Stopped"},
        {"a\nb", "a\\x0Ab"},
        {std::string("nul\0esc\x1b[2Jdel\x7f", 15), "nul\\x00esc\\x1B[2Jdel\\x7F"},
        {"nel\xC2\x85ls\xE2\x80\xA8ps\xE2\x80\xA9", "nel\\x85ls\\u2028ps\\u2029"},
        {"tab\tand caf\xC3\xA9 stay", "tab\tand caf\xC3\xA9 stay"},
        {"trailing line end\r\n", "trailing line end"},
    };
    TActivityLog log((dir / "a.log").string());
    for (const auto& c : cases)
        log.AddLogEntry(c.Entry);
    log.AddLogEntries({"first", "second\rforged"});
    std::istringstream in(ReadAll(dir / "a.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        lines.push_back(line.substr(22, line.size() - 23));
    }
    ASSERT_EQ(lines.size(), std::size(cases) + 2);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(lines[i], cases[i].Written);
    EXPECT_EQ(lines[std::size(cases)], "first");
    EXPECT_EQ(lines[std::size(cases) + 1], "second\\x0Dforged");
}

TEST_F(ActivityLogTest, ALinkOrOddFileWhereALogShouldBeIsNotWrittenThrough)
{
    const fs::path target = dir / "root-only.txt";
    std::ofstream(target) << "secret\n";
    fs::create_symlink(target, dir / "link.log");
    fs::create_symlink(dir / "nowhere.txt", dir / "dangling.log");
    fs::create_hard_link(target, dir / "hard.log");
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    for (const char* name : {"link.log", "dangling.log", "hard.log", "fifo.log"}) {
        ResetLogWriteFailureNotice();
        testing::internal::CaptureStderr();
        TActivityLog((dir / name).string()).AddLogEntry("through the link");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("cannot write to the log " + (dir / name).string()), std::string::npos) << name << err;
    }
    EXPECT_EQ(ReadAll(target), "secret\n");
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt")) << "no file created where the link points";
    EXPECT_TRUE(fs::is_symlink(dir / "link.log"));
}

TEST_F(ActivityLogTest, AFailingLogIsReportedOnceUntilTheNoticeIsReset)
{
    ResetLogWriteFailureNotice();
    TActivityLog log((dir / "missing" / "a.log").string());
    testing::internal::CaptureStderr();
    log.AddLogEntry("one");
    log.AddLogEntry("two");
    WriteErrorLogTo((dir / "missing").string(), "three");
    std::string first = testing::internal::GetCapturedStderr();
    ResetLogWriteFailureNotice();
    testing::internal::CaptureStderr();
    log.AddLogEntry("four");
    std::string second = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
    EXPECT_NE(first.find("No such file or directory"), std::string::npos) << first;
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << second;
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
