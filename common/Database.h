#pragma once
// Our small stored-procedure layer over libpq, used by both programs to talk to
// the Quorvel 5 Server.
//
//   TDatabaseSession s;
//   s.Connect({.Host = "127.0.0.1", .Port = 12600, .User = u, .Password = p});
//   TDataSet rows = s.OpenProcedure("GetLabelList");                 // result set
//   TOutputParams out = s.ExecuteProcedure("GetSystemSMSSettings");   // output parameters
//   s.ExecuteCommand("DeleteSelectedQueueMessages",                   // command
//                    TProcParams().Add("PMessageList", "12,15,31"));
//
// Procedures are called by name with their input parameters given by name
// ("PMessageList" => $1); values always travel as statement parameters and are
// never spliced into the SQL text. Every failure throws EDatabaseError
// (DataSet.h) with ErrorCode 501 login refused, 409 database missing, 1100
// server not reachable or connection lost, 601 data corruption, 0 otherwise.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DataSet.h"

// Input parameters of one call, in the order given. A value of nullopt is NULL.
class TProcParams {
public:
    struct TParam {
        std::string Name;
        std::optional<std::string> Value;
    };

    TProcParams& Add(const std::string& name, const std::string& value);
    TProcParams& Add(const std::string& name, const char* value);
    TProcParams& Add(const std::string& name, int32_t value);
    TProcParams& Add(const std::string& name, bool value);
    TProcParams& AddNull(const std::string& name);

    const std::vector<TParam>& Items() const { return FItems; }
    bool Empty() const { return FItems.empty(); }

private:
    std::vector<TParam> FItems;
};

// The output parameters of one call, read by name. A missing name or a value
// of the wrong kind throws EDatabaseError; NULL reads as empty, 0 or false.
class TOutputParams {
public:
    explicit TOutputParams(TDataSet row) : FRow(std::move(row)) {}
    bool Has(const std::string& name) const { return FRow.HasColumn(name); }
    bool IsNull(const std::string& name) const { return FRow.IsNull(name); }
    std::string AsString(const std::string& name) const { return FRow.AsString(name); }
    int32_t AsInteger(const std::string& name) const { return FRow.AsInteger(name); }
    bool AsBoolean(const std::string& name) const { return FRow.AsBoolean(name); }

private:
    TDataSet FRow;
};

struct TConnectionParams {
    std::string Host;  // an address, or the folder of a Unix socket
    int Port = 12600;
    std::string Database = "Quorvel 5";
    std::string User;
    std::string Password;
    std::string ApplicationName = "Orvalet";  // what the server shows for the session (pg_stat_activity)
    int ConnectTimeoutSeconds = 10;
    // Limits for a session that must never wait long on the server; 0: none.
    int KeepAliveSeconds = 0;         // TCP keepalives: idle this long before the first probe, then three
                                      // probes a third of it apart; unanswered data ends the session
                                      // after three times this long (tcp_user_timeout)
    int StatementTimeoutSeconds = 0;  // the server ends a statement running longer (statement_timeout)
    int AnswerTimeoutSeconds = 0;     // a call still without its answer after this long ends the
                                      // session and throws EDatabaseTimeout
};

// A call whose answer did not come within AnswerTimeoutSeconds. The session
// is closed: whether the server carried the call out is not known.
class EDatabaseTimeout : public EDatabaseError {
public:
    explicit EDatabaseTimeout(int seconds);
    int Seconds;
};

class TDatabaseSession {
public:
    TDatabaseSession();
    ~TDatabaseSession();
    TDatabaseSession(TDatabaseSession&&) noexcept;
    TDatabaseSession& operator=(TDatabaseSession&&) noexcept;
    TDatabaseSession(const TDatabaseSession&) = delete;
    TDatabaseSession& operator=(const TDatabaseSession&) = delete;

    // Opens a session, closing an open one first. The login user and password
    // never appear in the error message.
    void Connect(const TConnectionParams& params);
    void Disconnect();
    // False after Disconnect and after the server dropped the connection.
    bool Connected() const;
    // Like Connected, after reading (without waiting) what the server sent
    // meanwhile: a server that shut down or ended the session is noticed
    // before the next call, not at it.
    bool StillConnected();

    // A procedure that returns rows: all of them, positioned on the first.
    TDataSet OpenProcedure(const std::string& name, const TProcParams& params = {});
    // A procedure with output parameters: its one row of values.
    TOutputParams ExecuteProcedure(const std::string& name, const TProcParams& params = {});
    // A procedure that returns nothing.
    void ExecuteCommand(const std::string& name, const TProcParams& params = {});
    // The same, sent without waiting for its answer, so that other work goes
    // on meanwhile: SendCommand sends the call (a failure to send throws as
    // ExecuteCommand would), CommandAnswered says without waiting whether the
    // answer is in, and FinishCommand waits for it and throws as
    // ExecuteCommand would (the answer time-out counts from the send; the
    // server's statement time-out applies as to any call). One call at a
    // time: until FinishCommand, every other call throws EDatabaseError.
    void SendCommand(const std::string& name, const TProcParams& params = {});
    bool CommandPending() const;
    bool CommandAnswered();
    void FinishCommand();
    // Takes the session-level advisory lock `key` when no other session holds
    // it; true when this session holds it now. It lasts until the session ends.
    bool TryAdvisoryLock(int64_t key);
    // The session that holds the advisory lock `key`, as the server tells it:
    // its application name and client address; empty when not known (no
    // holder, or the server does not show it to this login).
    std::string AdvisoryLockHolder(int64_t key);
    // One round trip: false (and the session closed) when the server did
    // not answer it.
    bool Ping();

    // Notifications from the server: Listen asks for those of a channel (an
    // identifier of lower-case letters, digits and underscores, else
    // EDatabaseError), Socket is what to wait on for them (-1 when not
    // connected), and TakeNotifications reads without waiting what arrived
    // and says how many of them. A session that is gone throws
    // EDatabaseError 1100.
    void Listen(const std::string& channel);
    int Socket() const;
    int TakeNotifications();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// The code the programs act on for a PostgreSQL SQLSTATE.
int MapSqlState(const std::string& sqlstate);

// "SELECT * FROM "Name"("P1" => $1, ...)": the statement text of one call.
std::string ProcedureCallText(const std::string& name, const TProcParams& params);

// An identifier in double quotes, inner quotes doubled.
std::string QuoteIdentifier(const std::string& name);
