/*
 * Writes entries through TActivityLog and WriteErrorLogTo into a folder of the test's own, then
 * reads the files back as raw bytes and compares them with the expected lines. The calls share
 * state across the whole process: log files kept open between entries until CloseLogFiles, a
 * failure notice on stderr that comes once until it is reset, and the wall clock, which
 * TSteppedClock replaces. Tests that count notices therefore reset them before they capture
 * stderr, and tests that swap a file under an open log move the clock on so that its path is
 * looked at again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "common/BwActivityLogs.h"
#include "tests/support/TestFolderName.h"
#include "common/WallClock.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps each \r\n as written. A file that does not exist reads as an empty string, so
// a check that some text is absent also passes when there is no file.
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
        // Removed before it is created, so that files left by an aborted run do not mix with the
        // new ones.
        dir = fs::temp_directory_path() / ("orvalet-log-" + CurrentTestFolderName());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // The files stay open after their TActivityLog objects are gone, so they are closed before
        // the folder goes.
        CloseLogFiles();
        fs::remove_all(dir);
    }
    fs::path dir;
};

// A wall clock that stands still until a test moves it.
class TSteppedClock {
public:
    // The time is held through a shared pointer: the override's function has its own copy of the
    // pointer and sees every later Set and Advance.
    explicit TSteppedClock(TWallTime start) : FNow(std::make_shared<TWallTime>(start)) {}
    void Set(TWallTime t) { *FNow = t; }
    void Advance(std::chrono::seconds s) { *FNow += s; }

private:
    // Must stay declared before FOverride, whose initialiser copies this pointer; members are
    // initialised in the order of declaration.
    std::shared_ptr<TWallTime> FNow;
    TWallClockOverride FOverride{[now = FNow] { return *now; }};
};

// Takes the calendar's own numbers, so year 2031 becomes 131 and March becomes 2 in the tm fields.
// The time is local because the stamps in the logs are.
TWallTime LocalTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The listing's own descriptor is counted too, but equally in each call, so only differences
// between two counts mean anything.
int OpenDescriptors()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(ActivityLogTest, LineFormatAndEmptyEntry)
{
    TActivityLog log((dir / "a.log").string());
    log.AddLogEntry("Hello");
    log.AddLogEntry("");
    std::string text = ReadAll(dir / "a.log");
    // An empty entry still gets its stamp and line end. The stamp is 22 characters: 10 for the
    // date, 8 for the time and two spaces after each.
    std::regex re(R"(^\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d  Hello\r\n\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d  \r\n$)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(ActivityLogTest, RenameContinuesInNewFileAndEmptyNameDrops)
{
    TActivityLog log((dir / "a.log").string());
    log.AddLogEntry("one");
    log.SetLogFilename((dir / "b.log").string());
    log.AddLogEntry("two");
    // From here on entries are dropped without an error, and the file used before stays as it was.
    log.SetLogFilename("");
    log.AddLogEntry("three");
    EXPECT_NE(ReadAll(dir / "a.log").find("one"), std::string::npos);
    EXPECT_EQ(ReadAll(dir / "a.log").find("two"), std::string::npos);
    EXPECT_NE(ReadAll(dir / "b.log").find("two"), std::string::npos);
    EXPECT_EQ(ReadAll(dir / "b.log").find("three"), std::string::npos);
}

TEST_F(ActivityLogTest, MissingFolderLosesEntrySilently)
{
    // The log neither throws nor creates the folder it lacks.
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
        // getline cuts at the line feed only, so the carriage return is still there.
        ASSERT_EQ(line.back(), '\r');
        // Cuts off the 22 characters of the stamp and the carriage return: the line for "first"
        // has 28 characters, and 28 - 23 leaves 5.
        lines.push_back(line.substr(22, line.size() - 23));
    }
    // The two extra lines come from AddLogEntries, one for each element. A line feed written raw
    // would raise the number.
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
    // By its type a hard link is an ordinary file, so a check for symbolic links alone would let
    // it through.
    fs::create_hard_link(target, dir / "hard.log");
    // Nobody reads this FIFO, so a plain open for writing would block the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.log").c_str(), 0600), 0);
    for (const char* name : {"link.log", "dangling.log", "hard.log", "fifo.log"}) {
        // The notice comes only once until it is reset; without this, only the first name would be
        // reported.
        ResetLogWriteFailureNotice();
        testing::internal::CaptureStderr();
        TActivityLog((dir / name).string()).AddLogEntry("through the link");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("cannot write to the log " + (dir / name).string()), std::string::npos) << name << err;
    }
    // Covers both the symbolic and the hard link, which lead to the same content.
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
    // The error log shares the notice with the activity log, so three failed writes through two
    // routes still give a single line.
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
    // Unlike the activity log, the error log adds milliseconds and puts " - " before the text.
    std::regex re(R"(^\d{4}-\d\d-\d\d  \d\d:\d\d:\d\d:\d{3} - ERROR \(E121\): Unable to connect to database!\r\n$)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(ActivityLogTest, ConcurrentWritersNeverInterleaveInsideALine)
{
    // Eight threads share three files (and their kept descriptors) while the
    // files are closed again and again, as the end of a cycle does.
    const std::string files[] = {(dir / "c0.log").string(), (dir / "c1.log").string(), (dir / "c2.log").string()};
    const std::string payload(3000, 'x');
    std::atomic<bool> writing{true};
    // Closes files while other threads are writing to them, so a descriptor must not be closed, or
    // reused for another file, in the middle of a write.
    std::thread closer([&] {
        while (writing)
            CloseLogFiles();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Neighbouring threads start on different files and each moves to the next with every
            // entry, so a thread writes 100 lines to each file and a file ends up with 800.
            for (int i = 0; i < 300; ++i)
                TActivityLog(files[(t + i) % 3]).AddLogEntry(std::to_string(t) + payload);
        });
    for (auto& th : threads)
        th.join();
    // Cleared only after all writers have been joined, so the closing goes on for as long as they
    // write.
    writing = false;
    closer.join();
    int count = 0;
    for (const auto& file : files) {
        std::istringstream in(ReadAll(file));
        for (std::string line; std::getline(in, line);) {
            ++count;
            // Stamp, thread digit, payload and carriage return: 22 + 1 + 3000 + 1 = 3024. Two
            // lines run together, or one cut short, would have another length.
            ASSERT_EQ(line.size(), 22u + 1 + payload.size() + 1) << file << " line " << count;
            ASSERT_EQ(line.back(), '\r');
        }
    }
    EXPECT_EQ(count, 8 * 300);
}

// A log file that an administrator deletes, rotates or moves away with its
// folder while it is kept open: the next line goes to a new file at the path
// once the path is looked at again, within a second.
TEST_F(ActivityLogTest, ALogMovedAwayWhileKeptOpenIsOpenedAfreshAtItsPath)
{
    struct TCase {
        const char* Name;
        void (*MoveAway)(const fs::path& folder, const fs::path& file);
        const char* OldFile;  // where the first line is afterwards, under dir; empty: gone
    };
    // After a delete the old file has no name left, while after a rename it lives on under another
    // one. In both cases the open descriptor still works, so only a look at the path shows the
    // change.
    const TCase cases[] = {
        {"deleted", [](const fs::path&, const fs::path& f) { fs::remove(f); }, ""},
        {"folder deleted and re-created",
         [](const fs::path& folder, const fs::path&) {
             fs::remove_all(folder);
             fs::create_directory(folder);
         },
         ""},
        {"renamed", [](const fs::path&, const fs::path& f) { fs::rename(f, f.string() + ".1"); }, "Logs/a.log.1"},
        {"folder re-created",
         [](const fs::path& folder, const fs::path&) {
             fs::rename(folder, folder.string() + ".old");
             fs::create_directory(folder);
         },
         "Logs.old/a.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSteppedClock clock(LocalTime(2031, 3, 4, 10, 0, 0));
        const fs::path folder = dir / "Logs", file = folder / "a.log";
        fs::create_directory(folder);
        TActivityLog log(file.string());
        log.AddLogEntry("first");
        c.MoveAway(folder, file);
        // One second is enough for the path to be looked at again; with the clock standing still,
        // the next entry could still go to the old file.
        clock.Advance(std::chrono::seconds(1));
        const std::string stamp = "2031-03-04  10:00:01  ";
        log.AddLogEntry("second");
        // Shows that the new file is then kept and appended to, not started again.
        log.AddLogEntry("third");
        EXPECT_EQ(ReadAll(file), stamp + "second\r\n" + stamp + "third\r\n");
        if (*c.OldFile) {
            // The whole content is compared, so a later line that went to the moved file would be
            // noticed.
            EXPECT_EQ(ReadAll(dir / c.OldFile), "2031-03-04  10:00:00  first\r\n");
        }
        // The next case uses the same path, so nothing may stay open from this one.
        CloseLogFiles();
        fs::remove_all(folder);
        // Only the last case creates this folder; remove_all does not mind when it is missing.
        fs::remove_all(dir / "Logs.old");
    }
}

// A link put in place of a log file: refused when it replaces a kept file
// (once the path is looked at again) and when it is there at the next
// cycle, after the end of the last one closed the files.
TEST_F(ActivityLogTest, ALinkInPlaceOfAKeptLogIsRefused)
{
    const fs::path target = dir / "root-only.txt";
    for (bool closedByCycleEnd : {true, false}) {
        SCOPED_TRACE(closedByCycleEnd ? "closed at the end of the cycle" : "kept open");
        TSteppedClock clock(LocalTime(2031, 3, 4, 10, 0, 0));
        // Opening truncates the file, so both rounds start from the same content.
        std::ofstream(target) << "secret\n";
        const fs::path file = dir / "a.log";
        TActivityLog log(file.string());
        log.AddLogEntry("first");
        // A closed file is opened afresh at the next entry, so the clock can stand still. A kept
        // one has to pass the time after which its path is looked at again.
        if (closedByCycleEnd)
            CloseLogFiles();
        else
            clock.Advance(std::chrono::seconds(2));
        fs::rename(file, dir / "a.log.1");
        fs::create_symlink(target, file);
        ResetLogWriteFailureNotice();
        testing::internal::CaptureStderr();
        log.AddLogEntry("through the link");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("it is a symbolic link, which is not followed"), std::string::npos) << err;
        EXPECT_EQ(ReadAll(target), "secret\n");
        // The refused line must not end up in the renamed log either, although that file was the
        // one open before.
        EXPECT_EQ(ReadAll(dir / "a.log.1"), "2031-03-04  10:00:00  first\r\n");
        CloseLogFiles();
        fs::remove(file);
        fs::remove(dir / "a.log.1");
    }
}

// The error log follows the calendar day: the first line after midnight
// starts the new day's file, and the old day's file gets no more lines.
TEST_F(ActivityLogTest, TheErrorLogFollowsTheDay)
{
    // One second before midnight at the turn of the year, so day, month and year all change
    // between the two lines.
    TSteppedClock clock(LocalTime(2031, 12, 31, 23, 59, 59));
    WriteErrorLogTo(dir.string(), "late");
    clock.Set(LocalTime(2032, 1, 1, 0, 0, 0));
    WriteErrorLogTo(dir.string(), "early");
    // The milliseconds are 000 because LocalTime gives whole seconds.
    EXPECT_EQ(ReadAll(dir / "Errors-2031-12-31.log"), "2031-12-31  23:59:59:000 - late\r\n");
    EXPECT_EQ(ReadAll(dir / "Errors-2032-01-01.log"), "2032-01-01  00:00:00:000 - early\r\n");
}

// Log files are kept open a few dozen at most, and all closed at the end of
// a cycle.
TEST_F(ActivityLogTest, AFewDozenLogFilesAtMostStayOpen)
{
    // Files kept from earlier would otherwise be part of the starting count.
    CloseLogFiles();
    const int before = OpenDescriptors();
    // A hundred different paths are more than the 48 allowed below, so files have to be closed
    // along the way.
    for (int i = 0; i < 100; ++i)
        TActivityLog((dir / ("f" + std::to_string(i) + ".log")).string()).AddLogEntry("line");
    EXPECT_GT(OpenDescriptors(), before);
    EXPECT_LE(OpenDescriptors(), before + 48);
    CloseLogFiles();
    EXPECT_EQ(OpenDescriptors(), before);
    // Closing a file early loses nothing: each holds one line of 28 bytes, the stamp, "line" and
    // the line end.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ReadAll(dir / ("f" + std::to_string(i) + ".log")).size(), 22u + 4 + 2) << i;
}

}  // namespace
