// Connecting the service's data module: success, and the one line each kind of
// failure writes (never with a credential in it).
#include <chrono>
#include <functional>
#include <thread>

#include "common/Credentials.h"
#include "tests/database/DataModuleFixture.h"

namespace {

// Runs one Module through connect, connect again, read, disconnect and a read that must fail, so
// it shows that the object can be reused without being built anew.
TEST_F(DataModuleTest, ConnectsWithTheBuiltInLoginAndReconnects)
{
    ASSERT_TRUE(Module.ConnectToDatabase());
    // A successful connect also records where it connected in Global.ServerInfo. The port is
    // compared with the test server's own, not with a fixed number.
    EXPECT_EQ(Global.ServerInfo.ServerIP, "127.0.0.1");
    EXPECT_EQ(Global.ServerInfo.ServerPort, Server.Port());
    ASSERT_TRUE(Module.ConnectToDatabase()) << "a second connect closes the first session";
    EXPECT_EQ(Module.OpenQueue("GetAutoForwardEmailPhoneMessages").RecordCount(), 0);
    Module.DisconnectFromDatabase();
    // OpenQueue reports a missing session by throwing and does not log it, which is why the
    // activity log is still empty after this call.
    EXPECT_THROW(Module.OpenQueue("GetAutoForwardEmailPhoneMessages"), EDatabaseError);
    EXPECT_TRUE(ActivityLines().empty());
}

// The lock lives on a session of its own for the service's life: the
// cycle's session coming and going does not let it go; releasing it does.
TEST_F(DataModuleTest, OneSessionAtATimeHoldsTheMessageQueueUntilItCloses)
{
    // A second data module in the same process plays the other service. It uses the same local
    // settings as Module, so the two differ only in their database sessions.
    TdmMainDatabase other;
    ASSERT_TRUE(Module.ConnectToDatabase());
    ASSERT_TRUE(other.ConnectToDatabase());
    EXPECT_TRUE(Module.LockMessageQueue());
    EXPECT_TRUE(Module.LockMessageQueue()) << "asking again in the same session";
    EXPECT_FALSE(other.LockMessageQueue()) << "another service's session";
    EXPECT_NE(other.QueueLockHolder().find("Orvalet6 on "), std::string::npos) << other.QueueLockHolder();
    Module.DisconnectFromDatabase();
    ASSERT_TRUE(Module.ConnectToDatabase());
    EXPECT_TRUE(Module.LockMessageQueue()) << "held across the cycle's sessions";
    EXPECT_FALSE(other.LockMessageQueue()) << "still held by the first service";
    Module.ReleaseMessageQueue();
    Module.DisconnectFromDatabase();
    // The server lets go of the lock when the ended session's process exits,
    // a moment after the disconnect.
    bool taken = false;
    // Up to 100 tries with 50 ms between them, so the wait ends after about five seconds at the
    // latest. Tries that find the lock held return false and write nothing, or OnlyError below
    // would find more than one line.
    for (int i = 0; i < 100 && !taken; ++i) {
        taken = other.LockMessageQueue();
        if (!taken)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(taken) << "released";
    other.DisconnectFromDatabase();
    // LockMessageQueue returns false in two cases that only the log tells apart: a lock held
    // elsewhere is silent, while a missing session writes the one line checked next.
    EXPECT_FALSE(Module.LockMessageQueue()) << "no session: no lock";
    EXPECT_TRUE(StartsWith(OnlyError(), "The lock on the message queue could not be taken: "));
}

// One way to make a connect fail. Break and Repair must cancel out, because the server behind them
// is a single instance shared by the tests of this process.
struct TConnectFailure {
    const char* Name;
    std::function<void(TQuorvelTestServer&)> Break;
    std::function<void(TQuorvelTestServer&)> Repair;
    const char* Line;  // the start of the logged line
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TConnectFailure& f, std::ostream* os) { *os << f.Name; }

// The order matters: the reset removes the setting a row has broken but also what
// UseInLocalSettings stored, so the latter has to be put back afterwards, as in SetUp.
void RestoreLocalSettings(TQuorvelTestServer& s)
{
    LocalSettings().Reset();
    s.UseInLocalSettings();
}

// Each row leads to its own error code, E200 to E204. The renames pass "postgres" because
// PostgreSQL will not rename the database that the issuing session is connected to. A role's
// connection limit of 0 turns away its ordinary logins and -1 lifts the limit again.
const TConnectFailure kFailures[] = {
    {"WrongPassword",
     [](TQuorvelTestServer&) { LocalSettings().Set("db_login_password", EncipherCredential("wrong")); },
     RestoreLocalSettings,
     "ERROR (E200): An error occurred when attempting to login to the Quorvel 5 Server: "},
    {"DatabaseMissing",
     [](TQuorvelTestServer& s) { s.Sql("ALTER DATABASE \"Quorvel 5\" RENAME TO \"Quorvel 5 away\"", {}, "postgres"); },
     [](TQuorvelTestServer& s) { s.Sql("ALTER DATABASE \"Quorvel 5 away\" RENAME TO \"Quorvel 5\"", {}, "postgres"); },
     "ERROR (E201): An error occurred when attempting to connect to the Quorvel 5 Server: "},
    {"ServerStopped", [](TQuorvelTestServer& s) { s.Stop(); }, [](TQuorvelTestServer& s) { s.Start(); },
     "ERROR (E202): A connection could not be established with the Quorvel 5 Server at 127.0.0.1: "},
    {"OtherServerError",
     [](TQuorvelTestServer& s) { s.Sql("ALTER ROLE \"OrvaletService\" CONNECTION LIMIT 0"); },
     [](TQuorvelTestServer& s) { s.Sql("ALTER ROLE \"OrvaletService\" CONNECTION LIMIT -1"); },
     "ERROR (E203): An error occurred when trying to connect to the Quorvel 5 Server: "},
    {"UnreadableCredentials", [](TQuorvelTestServer&) { LocalSettings().Set("credential_key", "00"); },
     RestoreLocalSettings,
     "ERROR (E204): A connection could not be established with the Quorvel 5 Server at 127.0.0.1: "},
};

class ConnectFailure : public DataModuleTest, public ::testing::WithParamInterface<TConnectFailure> {};

TEST_P(ConnectFailure, LogsOneLineInBothLogs)
{
    // Loaded before Break runs, since afterwards the WrongPassword row would yield the replaced
    // password and not the one that must stay out of the log.
    TDatabaseCredentials credentials = LoadDatabaseCredentials();
    GetParam().Break(Server);
    // The result is kept and judged only after Repair, so the shared server and the settings are
    // restored whatever the connect returned.
    bool connected = Module.ConnectToDatabase();
    GetParam().Repair(Server);
    EXPECT_FALSE(connected);
    std::string line = OnlyError();
    EXPECT_TRUE(StartsWith(line, GetParam().Line)) << line;
    EXPECT_GT(line.size(), std::string(GetParam().Line).size()) << "the failure's own message follows";
    EXPECT_EQ(line.find(credentials.LoginUser), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials.LoginPassword), std::string::npos) << line;

    ASSERT_TRUE(Module.ConnectToDatabase()) << "the next attempt connects again";
}

// The last argument turns the row's Name into the test's suffix, as in
// LogsOneLineInBothLogs/WrongPassword. GoogleTest wants these names unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(DataModule, ConnectFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
