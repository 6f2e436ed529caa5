// The stored-procedure layer against a throwaway Quorvel 5 Server: calling
// patterns, values as data, and the error codes of failures.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>

#include "common/Database.h"
#include "tests/support/QuorvelTestServer.h"

namespace {

// Server refers to one instance shared by the tests, so stopping it or adding objects to it
// outlasts a test. Session belongs to the fixture object, which Google Test builds anew for each
// test, so each test starts with its own fresh connection under the login role.
class DatabaseSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Rows left by an earlier test would upset the exact counts below, so the data is reset
        // before each test.
        Server.ResetData();
        Session.Connect(Server.LoginParams());
    }

    // The count goes through Session itself, so a call to it also shows that the session still
    // accepts calls. It throws while a sent command is pending, which the SendCommand test relies
    // on.
    int QueueCount() { return Session.ExecuteProcedure("GetQueueCount").AsInteger("PQueueCount"); }

    TQuorvelTestServer& Server = TQuorvelTestServer::Instance();
    TDatabaseSession Session;
};

TEST_F(DatabaseSession, ResultSetsOutputParametersAndCommands)
{
    Server.SaveLabel("ToLabel", "To");
    Server.SaveLabel("CallerLabel", "Caller");
    TDataSet labels = Session.OpenProcedure("GetLabelList");
    ASSERT_EQ(labels.RecordCount(), 2);
    EXPECT_EQ(labels.AsString("LabelName"), "ToLabel");
    // A new data set already stands on its first row, so one Next reaches the second label.
    labels.Next();
    EXPECT_EQ(labels.AsString("Caption"), "Caller");

    Server.SaveSystemPushoverSettings(TProcParams().Add("PApplicationKey", "app").Add("PUserKey", "user"));
    TOutputParams pushover = Session.ExecuteProcedure("LoadSystemPushoverSettings");
    EXPECT_EQ(pushover.AsString("PApplicationKey"), "app");
    EXPECT_EQ(pushover.AsString("PUserKey"), "user");
    // PActive was not among the saved parameters and comes back as null. That differs from a name
    // the procedure does not return at all, which throws.
    EXPECT_TRUE(pushover.IsNull("PActive"));
    EXPECT_THROW(pushover.AsString("PNoSuchParameter"), EDatabaseError);

    Server.QueueMessage(Server.AddTextMessage(TProcParams().Add("PSubject", "s")), 0, "a@b");
    EXPECT_EQ(QueueCount(), 1);
    Session.ExecuteCommand("ClearMessageQueue");
    EXPECT_EQ(QueueCount(), 0);
}

// Result sets arrive row by row: every row in order, and
// an empty set that still names its columns.
TEST_F(DatabaseSession, ResultSetsKeepEveryRowInOrderAndTheirColumns)
{
    TDataSet none = Session.OpenProcedure("GetLabelList");
    EXPECT_EQ(none.RecordCount(), 0);
    EXPECT_TRUE(none.HasColumn("LabelName"));
    EXPECT_TRUE(none.Eof());

    // Even rows get an empty subject and odd ones a text, so row 4 is "" between "s3" and "s5". A
    // value carried over from the row before, or an empty string turned into something else, would
    // show up.
    for (int i = 0; i < 300; ++i)
        Server.QueueMessage(Server.AddTextMessage(TProcParams().Add("PSubject", i % 2 ? "s" + std::to_string(i) : "")),
                            0, "a" + std::to_string(i) + "@b");
    TDataSet queue = Session.OpenProcedure("GetAutoForwardEmailTextMessages");
    ASSERT_EQ(queue.RecordCount(), 300);
    for (int i = 0; i < 300; ++i, queue.Next()) {
        // ASSERT stops at the first wrong row, since one lost row would make every later one fail
        // as well.
        ASSERT_EQ(queue.AsString("Addresses"), "a" + std::to_string(i) + "@b") << i;
        ASSERT_EQ(queue.AsString("Subject"), i % 2 ? "s" + std::to_string(i) : "") << i;
    }
    EXPECT_EQ(QueueCount(), 300) << "the session is ready for the next call";
}

TEST_F(DatabaseSession, ValuesWithQuotesAndSemicolonsTravelAsData)
{
    // One value mixes a closing quote, a statement, an SQL comment mark, double quotes, a
    // backslash, a two-byte UTF-8 letter and a CR LF. A hex escape takes in every hex digit after
    // it, so a letter such as "a" must not directly follow \xA9.
    const std::string tricky = "x'); DELETE FROM \"Labels\"; -- \"quoted\" \\ ; \xC3\xA9\r\nsecond line";
    Server.SaveLabel("Kept", "kept");
    Server.SaveLabel(tricky, tricky);
    TDataSet labels = Session.OpenProcedure("GetLabelList");
    // Had the DELETE inside the value run, the labels would be gone, so the count matters as much
    // as the text comparison below.
    ASSERT_EQ(labels.RecordCount(), 2);
    labels.Next();
    EXPECT_EQ(labels.AsString("LabelName"), tricky);
    EXPECT_EQ(labels.AsString("Caption"), tricky);

    // A list that is not a list of numbers is refused, not executed.
    int id = Server.QueueMessage(Server.AddTextMessage({}), 0, "a@b");
    // The list begins with the identifier of a real entry, so acting on just its leading number
    // would empty the queue. The count of 1 shows that nothing was deleted, and the same
    // identifier alone then removes the entry.
    EXPECT_THROW(Session.ExecuteCommand("DeleteSelectedQueueMessages",
                                        TProcParams().Add("PMessageList", std::to_string(id) + "); DELETE FROM x; --")),
                 EDatabaseError);
    EXPECT_EQ(QueueCount(), 1);
    Session.ExecuteCommand("DeleteSelectedQueueMessages", TProcParams().Add("PMessageList", std::to_string(id)));
    EXPECT_EQ(QueueCount(), 0);
}

TEST_F(DatabaseSession, LoginRoleCallsOnlyTheProgramsProcedures)
{
    try {
        Session.OpenProcedure("AddPhoneMessage");
        FAIL() << "the companion application's helper is not open to the login";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.ErrorCode, 0);
        // Code 0 is also what an unknown function gets (state 42883 in TestProcedureCalls.cpp), so
        // only the text tells a refusal from a missing name.
        EXPECT_NE(std::string(e.what()).find("permission denied"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(Session.Connected()) << "a failed call leaves the session usable";
    EXPECT_EQ(QueueCount(), 0);
}

// The login may run the procedures the service and the Manager call, and no
// other routine of the database (the companion application's helpers, the
// internal ones), now or when one is added later.
TEST_F(DatabaseSession, LoginRoleMayRunExactlyTheProgramsProcedures)
{
    // The whole set is compared, so a missing grant fails the test just as an extra one does. A
    // procedure newly opened to the login has to be added here too.
    const std::set<std::string> programs = {
        "ClearMarkedMessagesFromQueue", "ClearMessageQueue", "DeleteQueuedMessagesByMessageType",
        "DeleteSelectedQueueMessages", "GetAutoForwardEmailPhoneMessages", "GetAutoForwardEmailTextMessages",
        "GetAutoForwardPushoverPhoneMessages", "GetAutoForwardPushoverTextMessages", "GetAutoForwardQueue",
        "GetAutoForwardSMSPhoneMessages", "GetAutoForwardSMSTextMessages", "GetLabelList", "GetQueueCount",
        "GetQueueState", "GetSystemSMSSettings", "LoadOrvaletSettings", "LoadSystemEmailSettings",
        "LoadSystemPushoverSettings",
        "MarkQueuedEmailMessagesForDeletion", "MarkQueuedPushoverMessagesForDeletion",
        "MarkQueuedSMSMessagesForDeletion", "SaveOrvaletSettings", "ShowCommunicationSettings"};
    // has_function_privilege also counts rights held through PUBLIC, so a routine left open to
    // everybody appears in the result. Only the public schema is looked at, which keeps the
    // server's built-in functions out.
    const std::string runnable =
        "SELECT p.proname FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
        "WHERE n.nspname = 'public' AND has_function_privilege('OrvaletService', p.oid, 'EXECUTE')";
    std::set<std::string> names;
    for (TDataSet rows = Server.Sql(runnable); !rows.Eof(); rows.Next())
        names.insert(rows.AsString("proname"));
    EXPECT_EQ(names, programs);

    // PostgreSQL lets PUBLIC execute a new function unless the default privileges say otherwise,
    // so this checks the defaults and not just the grants on existing routines.
    Server.Sql("CREATE FUNCTION \"AddedLater\"() RETURNS integer LANGUAGE sql AS 'SELECT 1'");
    // The inner double quotes are needed because the signature is parsed like SQL, where an
    // unquoted name is folded to lower case. The server writes false as "f".
    TDataSet later = Server.Sql("SELECT has_function_privilege('OrvaletService', '\"AddedLater\"()', 'EXECUTE') AS x");
    EXPECT_EQ(later.AsString("x"), "f");
    Server.Sql("DROP FUNCTION \"AddedLater\"()");
}

// Tries to connect with a session of its own, leaving the fixture's alone, and returns the code of
// the failure. A connection that succeeds gives -1, which matches none of the expected codes, and
// leaves message as it was.
int ConnectErrorCode(const TConnectionParams& params, std::string* message = nullptr)
{
    TDatabaseSession session;
    try {
        session.Connect(params);
    } catch (const EDatabaseError& e) {
        if (message)
            *message = e.what();
        EXPECT_FALSE(session.Connected());
        return e.ErrorCode;
    }
    return -1;
}

TEST_F(DatabaseSession, ConnectFailuresCarryTheirCodes)
{
    TConnectionParams wrongPassword = Server.LoginParams();
    wrongPassword.Password = "not-the-password";
    std::string message;
    EXPECT_EQ(ConnectErrorCode(wrongPassword, &message), 501);
    // PostgreSQL's own wording for a bad password names the user, so passing it on unchanged would
    // fail here. The text must also stay on one line.
    EXPECT_EQ(message.find(wrongPassword.User), std::string::npos) << message;
    EXPECT_EQ(message.find(wrongPassword.Password), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;

    TConnectionParams noDatabase = Server.LoginParams();
    noDatabase.Database = "Quorvel 4";
    EXPECT_EQ(ConnectErrorCode(noDatabase, &message), 409);
    // For a missing database the server's explanation is kept in the message.
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;

    TConnectionParams nobodyListening = Server.LoginParams();
    nobodyListening.Port = 1;  // privileged, never our server
    EXPECT_EQ(ConnectErrorCode(nobodyListening), 1100);
}

TEST_F(DatabaseSession, ALostConnectionReportsServerNotReachableAndCanBeReopened)
{
    Server.Stop();
    try {
        Session.ExecuteProcedure("GetQueueCount");
        // FAIL would return at once and leave the shared server stopped for the tests that follow;
        // ADD_FAILURE lets the test go on to Start.
        ADD_FAILURE() << "expected a failure";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.ErrorCode, 1100) << e.what();
    }
    // A lost connection closes the session, whereas a refused call, as in the login role test,
    // leaves it connected.
    EXPECT_FALSE(Session.Connected());
    EXPECT_EQ(ConnectErrorCode(Server.LoginParams()), 1100);
    Server.Start();
    // The same object connects again, with no explicit disconnect in between.
    Session.Connect(Server.LoginParams());
    EXPECT_EQ(QueueCount(), 0);
}

// A session asked for time limits carries the statement time-out to the
// server; one without keeps the server's default.
TEST_F(DatabaseSession, TheStatementTimeOutReachesTheServerOnlyWhenAskedFor)
{
    // pg_show_all_settings is a built-in set-returning function, so the setting can be read
    // through the normal procedure call. "missing" cannot be mistaken for a number if the row is
    // not found.
    const auto statementTimeout = [](TDatabaseSession& session) {
        for (TDataSet all = session.OpenProcedure("pg_show_all_settings"); !all.Eof(); all.Next())
            if (all.AsString("name") == "statement_timeout")
                return all.AsString("setting");  // in milliseconds
        return std::string("missing");
    };
    TConnectionParams limited = Server.LoginParams();
    limited.KeepAliveSeconds = 10;
    // The statement limit of 7 seconds lies below the answer limit of 12, so the server gives up
    // on a slow statement before the client stops waiting for it.
    limited.StatementTimeoutSeconds = 7;
    limited.AnswerTimeoutSeconds = 12;
    TDatabaseSession session;
    session.Connect(limited);
    // The setting is in seconds and the server reports milliseconds: 7 becomes 7000.
    EXPECT_EQ(statementTimeout(session), "7000");
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_EQ(session.ExecuteProcedure("GetQueueCount").AsInteger("PQueueCount"), 0) << "calls work as before";
    // The fixture's session set no limit and shows 0, which PostgreSQL takes as no time-out.
    EXPECT_EQ(statementTimeout(Session), "0");
}

// A command sent without waiting: the session takes no other call until its
// answer is collected, the answer carries the server's refusal as
// ExecuteCommand would throw it, and the session goes on afterwards.
TEST_F(DatabaseSession, ACommandSentWithoutWaitingIsAnsweredByFinishCommand)
{
    const int entry = Server.QueueMessage(Server.AddTextMessage(TProcParams().Add("PSubject", "s")), 0, "a@x.test");
    Session.SendCommand("MarkQueuedEmailMessagesForDeletion", TProcParams().Add("PMessageList", std::to_string(entry)));
    EXPECT_TRUE(Session.CommandPending());
    // The refused call must not disturb the command under way: FinishCommand still succeeds below
    // and the entry ends up marked.
    EXPECT_THROW(QueueCount(), EDatabaseError) << "one call at a time";
    Session.FinishCommand();
    EXPECT_FALSE(Session.CommandPending());
    // CommandAnswered is also true when nothing was sent, so on its own it does not show that a
    // command has been carried out.
    EXPECT_TRUE(Session.CommandAnswered()) << "nothing under way";
    // Marking only sets a flag and the row stays, so the test counts flagged rows instead of using
    // QueueCount.
    EXPECT_EQ(Server.Sql("SELECT count(*) AS n FROM \"AutoForwardQueue\" WHERE \"MarkedForDeletion\"").AsInteger("n"), 1);

    // Sending succeeds even with a bad list. The call stands outside the try block because the
    // refusal is expected from FinishCommand alone.
    Session.SendCommand("MarkQueuedEmailMessagesForDeletion", TProcParams().Add("PMessageList", "x"));
    try {
        Session.FinishCommand();
        ADD_FAILURE() << "expected the server's refusal";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid queue entry identifier"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(QueueCount()) << "the session goes on";
}

// The answer time-out counts for a command sent without waiting too: a
// server that stays silent past it ends the session.
TEST_F(DatabaseSession, ASilentServerEndsACommandSentWithoutWaitingAfterTheAnswerTimeOut)
{
    TConnectionParams limited = Server.LoginParams();
    limited.AnswerTimeoutSeconds = 1;
    // The unusual application name is what picks this session's server process out of
    // pg_stat_activity.
    limited.ApplicationName = "silent-answer-test";
    TDatabaseSession session;
    session.Connect(limited);
    const int pid = Server.Sql("SELECT pid FROM pg_stat_activity WHERE application_name = 'silent-answer-test'")
                        .AsInteger("pid");
    // Only the one server process behind this session is frozen. The connection stays open, so the
    // command can be sent but no answer comes. The signal needs the server on the same machine and
    // the right to signal its process.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    session.SendCommand("MarkQueuedEmailMessagesForDeletion", TProcParams().Add("PMessageList", "1"));
    // The wait ends after about one second. EXPECT is used because an ASSERT would return before
    // the process is woken again.
    EXPECT_THROW(session.FinishCommand(), EDatabaseTimeout);
    ::kill(pid, SIGCONT);
    // After the time-out the session is closed and nothing is pending, so a late answer cannot be
    // taken for that of a later call.
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.CommandPending());
}

}  // namespace
