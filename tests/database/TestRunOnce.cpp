// Orvalet6 --run-once against a throwaway Quorvel 5 Server: one whole cycle
// with the real data module, and each way the connection can be refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "common/BwActivityLogs.h"
#include "common/Credentials.h"
#include "common/LocalSettings.h"
#include "tests/support/QuorvelTestServer.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs the real program as a child process against the shared server. The child shares no memory
// with the test, so results come back only as the exit status and the log files under Dir, which
// each test gets anew.
class RunOnce : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server.ResetData();
        // This resets the settings of the test process; the child takes its own from the file that
        // Run writes.
        LocalSettings().Reset();
    }

    // Runs one cycle with the test server in the local settings plus extra lines.
    int Run(const std::string& extraSettings = {})
    {
        std::string conf = Dir / "orvalet6.conf";
        // The extra lines go last, after the server's connection settings, so a case can add a
        // setting such as db_login_password.
        testsupport::WriteSettingsFile(conf, "data_root = " + Dir.Path() + "/data\nruntime_dir = " + Dir.Path() + "/run\n" +
                                         Server.LocalSettingsText() + extraSettings);
        testsupport::TChildProcess child({ORVALET6_PATH, "--run-once"}, {{"ORVALET_CONF", conf}}, Dir.Path());
        return child.Wait();
    }

    std::string LogFolder() const { return Dir / "data/Brellwick Software/Orvalet6/Logs"; }
    std::vector<std::string> Activity() const
    {
        return testsupport::ActivityEntries(LogFolder() + "/Orvalet" + FormatLogDate() + ".log");
    }
    std::vector<std::string> Errors() const
    {
        return testsupport::ErrorEntries(LogFolder() + "/Errors-" + FormatLogDate() + ".log");
    }

    TQuorvelTestServer& Server = TQuorvelTestServer::Instance();
    testsupport::TTempDir Dir{"runonce"};
};

// Compares whole entries, so a line that merely contains the text does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(RunOnce, AFreshServerGivesAnInactiveCycle)
{
    EXPECT_EQ(Run(), 0);
    std::vector<std::string> lines = Activity();
    auto connected = std::find(lines.begin(), lines.end(), "Connected to Quorvel 5 Server.");
    ASSERT_NE(connected, lines.end());
    // The find result and the two entries after it are read by index, so at least three must
    // remain. Entries before the connection do not matter.
    ASSERT_GE(lines.end() - connected, 3);
    EXPECT_EQ(connected[1], "Checking for messages to process every 5 minutes");
    EXPECT_EQ(connected[2], "The Orvalet service is not active.");
    EXPECT_TRUE(Errors().empty());
}

// One way to be refused: Break runs before the program and hands its text to Run, and Repair
// undoes the damage afterwards. Line is only the start of the expected entry.
struct TRefusal {
    const char* Name;
    std::function<std::string(TQuorvelTestServer&)> Break;  // returns extra local settings
    std::function<void(TQuorvelTestServer&)> Repair;
    const char* Line;
};

void PrintTo(const TRefusal& r, std::ostream* os) { *os << r.Name; }

const TRefusal kRefusals[] = {
    {"WrongPassword",
     [](TQuorvelTestServer&) { return "db_login_password = " + EncipherCredential("wrong password") + "\n"; },
     [](TQuorvelTestServer&) {}, "ERROR (E200): An error occurred when attempting to login to the Quorvel 5 Server: "},
    {"ServerStopped",
     [](TQuorvelTestServer& s) {
         s.Stop();
         return std::string();
     },
     [](TQuorvelTestServer& s) { s.Start(); },
     "ERROR (E202): A connection could not be established with the Quorvel 5 Server at 127.0.0.1: "},
    {"DatabaseMissing",
     [](TQuorvelTestServer& s) {
         // PostgreSQL does not rename the database a session is connected to, nor one that others
         // are using, so the statement runs from "postgres". The fixture itself therefore keeps no
         // session open.
         s.Sql("ALTER DATABASE \"Quorvel 5\" RENAME TO \"Quorvel 5 away\"", {}, "postgres");
         return std::string();
     },
     [](TQuorvelTestServer& s) { s.Sql("ALTER DATABASE \"Quorvel 5 away\" RENAME TO \"Quorvel 5\"", {}, "postgres"); },
     "ERROR (E201): An error occurred when attempting to connect to the Quorvel 5 Server: "},
};

class RunOnceRefused : public RunOnce, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(RunOnceRefused, LogsTheRefusalThenE121)
{
    std::string extra = GetParam().Break(Server);
    int status = Run(extra);
    // Repair comes before the first check, because a failing ASSERT returns and would leave the
    // shared server stopped or its database renamed for later tests.
    GetParam().Repair(Server);
    EXPECT_NE(status, 0);
    std::vector<std::string> lines = Activity();
    EXPECT_FALSE(Contains(lines, "Connected to Quorvel 5 Server."));
    ASSERT_GE(lines.size(), 2u);
    std::string refusal = lines[lines.size() - 3];
    // rfind with position 0 can only match at the start, which makes this a prefix test; the
    // reason that follows the prefix is left open.
    EXPECT_EQ(refusal.rfind(GetParam().Line, 0), 0u) << refusal;
    EXPECT_EQ(lines[lines.size() - 2], "ERROR (E121): Unable to connect to database!");
    // The activity log may hold other entries, but the error log must hold exactly these two, in
    // this order.
    EXPECT_EQ(Errors(), (std::vector<std::string>{refusal, "ERROR (E121): Unable to connect to database!"}));
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Database, RunOnceRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// Returns what the command writes to standard output, or an empty string if it cannot be started.
// The exit status is dropped, so callers judge by the output. Lines longer than the buffer arrive
// in pieces and are joined again.
std::string RunShell(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    return output;
}

TEST(EncipherCredential, PrintsAStoredFormThatDecodesToTheInput)
{
    LocalSettings().Reset();
    // The reset settings give the default key. The child reads an empty file as its settings, so
    // both sides work with the same key.
    const std::string key = LocalSettings().Text("credential_key");
    // printf adds no line end, so this covers input without one; the echo further down covers
    // input with one.
    std::string out = RunShell("printf 'n3w pa55; x' | ORVALET_CONF=/dev/null '" + std::string(ORVALET6_PATH) +
                               "' --encipher-credential");
    // back and pop_back need a non-empty string, so the test stops here if the program printed
    // nothing.
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\n');
    out.pop_back();
    EXPECT_EQ(out.find("n3w"), std::string::npos);
    EXPECT_EQ(DecodeCredential(out, key), "n3w pa55; x");
    // One line end after the text is not part of it.
    out = RunShell("echo secret | ORVALET_CONF=/dev/null '" + std::string(ORVALET6_PATH) + "' --encipher-credential");
    out.pop_back();
    EXPECT_EQ(DecodeCredential(out, key), "secret");
}

}  // namespace
