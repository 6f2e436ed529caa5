#include "common/Database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <regex>
#include <utility>

namespace {

using TResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string TrimRight(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Log lines hold one line each: line breaks and the indentation after them
// become single blanks. A line that ends a sentence without its full stop
// before one that starts a new sentence gets the stop ("Connection refused.
// Is the server running ...").
std::string OneLine(const std::string& text)
{
    std::string out;
    bool pendingBlank = false;
    for (char c : TrimRight(text)) {
        if (c == '\n' || c == '\r' || (c == '\t' && pendingBlank)) {
            pendingBlank = true;
            continue;
        }
        if (pendingBlank && !out.empty() && std::isalnum(static_cast<unsigned char>(out.back())) &&
            std::isupper(static_cast<unsigned char>(c)))
            out += '.';
        if (pendingBlank && !out.empty() && out.back() != ' ')
            out += ' ';
        pendingBlank = false;
        out += c;
    }
    return out;
}

// Replaces every occurrence of what (when not empty) by the mask.
void Mask(std::string& text, const std::string& what, const std::string& mask)
{
    if (what.empty())
        return;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + mask.size()))
        text.replace(pos, what.size(), mask);
}

// A failed connection attempt reports, in verbose form, "FATAL:  28P01: text"
// and a "LOCATION:" line. Returns the SQLSTATE (empty when the server never
// answered) and leaves the message without the code and the location.
std::string TakeSqlState(std::string& message)
{
    static const std::regex code(R"(([A-Z]+):  ([0-9A-Z]{5}): )");
    static const std::regex location(R"(\nLOCATION:[^\n]*)");
    std::smatch m;
    std::string state;
    if (std::regex_search(message, m, code)) {
        state = m[2];
        message = m.prefix().str() + m[1].str() + ":  " + m.suffix().str();
    }
    message = std::regex_replace(message, location, "");
    return state;
}

std::vector<std::string> ColumnNames(const PGresult* res)
{
    std::vector<std::string> names;
    for (int c = 0; c < PQnfields(res); ++c)
        names.emplace_back(PQfname(res, c));
    return names;
}

// Appends the rows of res to ds, whose columns are those of res.
void AppendRows(TDataSet& ds, const PGresult* res)
{
    const int columns = PQnfields(res);
    std::vector<std::optional<std::string_view>> fields(static_cast<std::size_t>(columns));
    for (int r = 0; r < PQntuples(res); ++r) {
        for (int c = 0; c < columns; ++c) {
            auto& field = fields[static_cast<std::size_t>(c)];
            if (PQgetisnull(res, r, c))
                field.reset();
            else
                field.emplace(PQgetvalue(res, r, c), static_cast<std::size_t>(PQgetlength(res, r, c)));
        }
        ds.AddRow(fields);
    }
}

TDataSet ToDataSet(const PGresult* res)
{
    TDataSet ds(ColumnNames(res));
    AppendRows(ds, res);
    ds.First();
    return ds;
}

// Waits until the socket is ready for what the connection poll asked for.
// False when the deadline passed.
bool WaitForSocket(PGconn* conn, PostgresPollingStatusType status, std::chrono::steady_clock::time_point deadline)
{
    pollfd fd{PQsocket(conn), static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        int n = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return true;  // let PQconnectPoll report the socket's failure
    }
}

using TConnectionKeywords = std::vector<std::pair<std::string, std::string>>;

// The libpq connection keywords of a session; keepalives and a statement
// time-out only when asked for.
TConnectionKeywords ConnectionKeywords(const TConnectionParams& p)
{
    std::string options = "-c datestyle=ISO,YMD";
    if (p.StatementTimeoutSeconds > 0)
        options += " -c statement_timeout=" + std::to_string(p.StatementTimeoutSeconds) + "s";
    TConnectionKeywords keywords = {
        {"host", p.Host},        {"port", std::to_string(p.Port)}, {"dbname", p.Database},
        {"user", p.User},        {"password", p.Password},         {"client_encoding", "UTF8"},
        {"options", options},    {"application_name", p.ApplicationName},
        // No GSSAPI probe before the password login: the server is asked for
        // SCRAM at once (one round trip and the Kerberos libraries' start
        // saved on every connect).
        {"gssencmode", "disable"},
    };
    if (p.KeepAliveSeconds > 0) {
        const std::string idle = std::to_string(p.KeepAliveSeconds);
        const std::string interval = std::to_string(std::max(1, p.KeepAliveSeconds / 3));
        keywords.insert(keywords.end(), {{"keepalives", "1"},
                                         {"keepalives_idle", idle},
                                         {"keepalives_interval", interval},
                                         {"keepalives_count", "3"},
                                         {"tcp_user_timeout", std::to_string(p.KeepAliveSeconds * 3000)}});
    }
    return keywords;
}

}  // namespace

EDatabaseTimeout::EDatabaseTimeout(int seconds)
    : EDatabaseError(1100, "The database server did not answer within " + std::to_string(seconds) + " seconds"),
      Seconds(seconds)
{
}

// ---------------------------------------------------------------------------

TProcParams& TProcParams::Add(const std::string& name, const std::string& value)
{
    FItems.push_back({name, value});
    return *this;
}

TProcParams& TProcParams::Add(const std::string& name, const char* value) { return Add(name, std::string(value)); }

TProcParams& TProcParams::Add(const std::string& name, int32_t value) { return Add(name, std::to_string(value)); }

TProcParams& TProcParams::Add(const std::string& name, bool value)
{
    return Add(name, std::string(value ? "true" : "false"));
}

TProcParams& TProcParams::AddNull(const std::string& name)
{
    FItems.push_back({name, std::nullopt});
    return *this;
}

// ---------------------------------------------------------------------------

int MapSqlState(const std::string& sqlstate)
{
    if (sqlstate == "28P01" || sqlstate == "28000")
        return 501;
    if (sqlstate == "3D000")
        return 409;
    if (sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03")
        return 1100;
    if (sqlstate.rfind("XX", 0) == 0)
        return 601;
    return 0;
}

std::string QuoteIdentifier(const std::string& name)
{
    std::string quoted = "\"";
    for (char ch : name) {
        if (ch == '"')
            quoted += '"';
        quoted += ch;
    }
    return quoted + '"';
}

std::string ProcedureCallText(const std::string& name, const TProcParams& params)
{
    std::string sql = "SELECT * FROM " + QuoteIdentifier(name) + "(";
    int n = 0;
    for (const auto& p : params.Items()) {
        if (n)
            sql += ", ";
        sql += QuoteIdentifier(p.Name) + " => $" + std::to_string(++n);
    }
    return sql + ")";
}

// ---------------------------------------------------------------------------

struct TDatabaseSession::TImpl {
    PGconn* Conn = nullptr;
    int AnswerTimeoutSeconds = 0;  // of the open session; 0: calls wait as long as the server takes
    // A call sent without waiting (SendCommand): when its answer is due.
    std::optional<std::chrono::steady_clock::time_point> Pending;

    ~TImpl() { Close(); }

    void Close()
    {
        Pending.reset();
        if (Conn) {
            PQfinish(Conn);
            Conn = nullptr;
        }
    }

    // A call sent earlier waits for its answer: the session takes no other.
    void CheckNothingPending() const
    {
        if (Pending)
            throw EDatabaseError(0, "A call sent earlier is still waiting for its answer");
    }

    [[noreturn]] void FailConnect(std::string message, const TConnectionParams& p)
    {
        std::string state = TakeSqlState(message);
        Close();
        Mask(message, p.Password, "********");
        Mask(message, "\"" + p.User + "\"", "\"********\"");
        throw EDatabaseError(state.empty() ? 1100 : MapSqlState(state), OneLine(message));
    }

    void Connect(const TConnectionParams& p)
    {
        Close();
        std::string port = std::to_string(p.Port);
        TConnectionKeywords settings = ConnectionKeywords(p);
        std::vector<const char*> keys, values;
        for (const auto& [key, value] : settings) {
            keys.push_back(key.c_str());
            values.push_back(value.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        AnswerTimeoutSeconds = p.AnswerTimeoutSeconds;
        Conn = PQconnectStartParams(keys.data(), values.data(), 0);
        if (!Conn)
            throw EDatabaseError(1100, "out of memory while connecting to the database server");
        PQsetErrorVerbosity(Conn, PQERRORS_VERBOSE);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(p.ConnectTimeoutSeconds);
        PostgresPollingStatusType status = PGRES_POLLING_WRITING;
        while (PQstatus(Conn) != CONNECTION_BAD && status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
            if (!WaitForSocket(Conn, status, deadline))
                FailConnect("timeout expired while connecting to " + p.Host + ":" + port, p);
            status = PQconnectPoll(Conn);
        }
        if (PQstatus(Conn) != CONNECTION_OK)
            FailConnect(PQerrorMessage(Conn), p);
        PQsetErrorVerbosity(Conn, PQERRORS_DEFAULT);
    }

    // A call's SQL text and its parameter values (NULL as a null pointer,
    // the others pointing into params).
    struct TStatement {
        std::string Sql;
        std::vector<const char*> Values;
        int Count() const { return static_cast<int>(Values.size()); }
    };

    TStatement Statement(const std::string& name, const TProcParams& params) const
    {
        if (!Conn)
            throw EDatabaseError(1100, "Not connected to the database server");
        CheckNothingPending();
        TStatement statement{ProcedureCallText(name, params), {}};
        for (const auto& p : params.Items())
            statement.Values.push_back(p.Value ? p.Value->c_str() : nullptr);
        return statement;
    }

    TResultPtr Call(const std::string& name, const TProcParams& params)
    {
        const TStatement call = Statement(name, params);
        return Execute(call.Sql, call.Values);
    }

    TResultPtr Execute(const std::string& sql, const std::vector<const char*>& values)
    {
        if (!Conn)
            throw EDatabaseError(1100, "Not connected to the database server");
        CheckNothingPending();
        if (AnswerTimeoutSeconds > 0)
            return ExecuteWithinTime(sql, values);
        TResultPtr res(PQexecParams(Conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0),
                       &PQclear);
        auto st = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
            FailCall(res.get());
        return res;
    }

    // Execute for a session with an answer time-out: the same call, sent
    // without waiting, its results awaited until the deadline.
    TResultPtr ExecuteWithinTime(const std::string& sql, const std::vector<const char*>& values)
    {
        const auto deadline = AnswerDeadline();
        if (!PQsendQueryParams(Conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0))
            FailCall(nullptr);
        return Results(deadline);
    }

    // The results of the call sent, awaited until the deadline (with an
    // answer time-out): the last one, or a failure thrown.
    TResultPtr Results(std::chrono::steady_clock::time_point deadline)
    {
        TResultPtr kept(nullptr, &PQclear);  // the first failure, else the last result
        const auto failed = [](const PGresult* res) {
            return res && PQresultStatus(res) != PGRES_TUPLES_OK && PQresultStatus(res) != PGRES_COMMAND_OK;
        };
        for (;;) {
            AwaitResult(deadline);
            TResultPtr next(PQgetResult(Conn), &PQclear);
            if (!next)
                break;
            if (!failed(kept.get()))
                kept = std::move(next);
        }
        auto st = kept ? PQresultStatus(kept.get()) : PGRES_FATAL_ERROR;
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
            FailCall(kept.get());
        return kept;
    }

    // A call sent without waiting for its answer (at most one at a time).
    void Send(const std::string& name, const TProcParams& params)
    {
        const TStatement call = Statement(name, params);
        if (!PQsendQueryParams(Conn, call.Sql.c_str(), call.Count(), nullptr, call.Values.data(), nullptr, nullptr, 0))
            FailCall(nullptr);
        Pending = AnswerDeadline();
    }

    // Whether the answer to the call sent is in, without waiting; a
    // connection that failed counts as answered (Finish says how).
    bool Answered()
    {
        if (!Pending || !Conn)
            return true;
        if (!PQconsumeInput(Conn))
            return true;
        return !PQisBusy(Conn);
    }

    void Finish()
    {
        if (!Pending)
            return;
        const auto deadline = *Pending;
        Pending.reset();
        if (!Conn)
            throw EDatabaseError(1100, "Not connected to the database server");
        // An answer that came in while other work went on is read first: a
        // deadline that passed meanwhile ends only a wait that is needed.
        PQconsumeInput(Conn);
        Results(deadline);
    }

    std::chrono::steady_clock::time_point AnswerDeadline() const
    {
        return std::chrono::steady_clock::now() + std::chrono::seconds(AnswerTimeoutSeconds);
    }

    // With an answer time-out: waits until libpq holds the next result whole.
    // A server that stays silent past the deadline ends the session.
    void AwaitResult(std::chrono::steady_clock::time_point deadline)
    {
        if (AnswerTimeoutSeconds <= 0)
            return;
        while (PQisBusy(Conn)) {
            if (!WaitForSocket(Conn, PGRES_POLLING_READING, deadline)) {
                Close();
                throw EDatabaseTimeout(AnswerTimeoutSeconds);
            }
            if (!PQconsumeInput(Conn))
                return;  // the connection failed: PQgetResult says so
        }
    }

    // A result set read row by row (libpq's single-row mode) straight into
    // the data set: a long queue is not held twice, once by libpq and once by
    // us, while it is read.
    TDataSet Open(const std::string& name, const TProcParams& params)
    {
        const TStatement call = Statement(name, params);
        if (!PQsendQueryParams(Conn, call.Sql.c_str(), call.Count(), nullptr, call.Values.data(), nullptr, nullptr, 0))
            FailCall(nullptr);
        PQsetSingleRowMode(Conn);
        std::optional<TDataSet> rows;
        TResultPtr failure(nullptr, &PQclear);
        const auto deadline = AnswerDeadline();
        for (;;) {
            AwaitResult(deadline);
            PGresult* next = PQgetResult(Conn);
            if (!next)
                break;
            TResultPtr res(next, &PQclear);
            const auto st = PQresultStatus(res.get());
            if (failure || (st != PGRES_SINGLE_TUPLE && st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)) {
                if (!failure)
                    failure = std::move(res);
                continue;  // the rest of the results, so the session is ready for the next call
            }
            if (!rows)
                rows.emplace(ColumnNames(res.get()));
            AppendRows(*rows, res.get());
        }
        if (failure || !rows)
            FailCall(failure.get());
        rows->First();
        return std::move(*rows);
    }

    [[noreturn]] void FailCall(const PGresult* res)
    {
        const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const char* primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string message = OneLine(primary ? primary : PQerrorMessage(Conn));
        if (PQstatus(Conn) == CONNECTION_BAD) {
            Close();
            throw EDatabaseError(1100, message);
        }
        throw EDatabaseError(state ? MapSqlState(state) : 0, message);
    }
};

TDatabaseSession::TDatabaseSession() : FImpl(std::make_unique<TImpl>()) {}
TDatabaseSession::~TDatabaseSession() = default;
TDatabaseSession::TDatabaseSession(TDatabaseSession&&) noexcept = default;
TDatabaseSession& TDatabaseSession::operator=(TDatabaseSession&&) noexcept = default;

void TDatabaseSession::Connect(const TConnectionParams& params) { FImpl->Connect(params); }

void TDatabaseSession::Disconnect()
{
    if (FImpl)
        FImpl->Close();
}

bool TDatabaseSession::Connected() const { return FImpl && FImpl->Conn && PQstatus(FImpl->Conn) == CONNECTION_OK; }

bool TDatabaseSession::StillConnected()
{
    if (!Connected())
        return false;
    // A server that shut down (or ended the session) has closed its end of
    // the connection: poll says so at once, without waiting or reading.
    pollfd p{PQsocket(FImpl->Conn), POLLIN | POLLRDHUP, 0};
    if (p.fd < 0 || ::poll(&p, 1, 0) < 0)
        return true;  // cannot tell; the next call will
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

TDataSet TDatabaseSession::OpenProcedure(const std::string& name, const TProcParams& params)
{
    return FImpl->Open(name, params);
}

TOutputParams TDatabaseSession::ExecuteProcedure(const std::string& name, const TProcParams& params)
{
    TDataSet row = ToDataSet(FImpl->Call(name, params).get());
    if (row.Eof())
        throw EDatabaseError(0, "The procedure " + name + " returned no output values");
    return TOutputParams(std::move(row));
}

void TDatabaseSession::ExecuteCommand(const std::string& name, const TProcParams& params)
{
    FImpl->Call(name, params);
}

void TDatabaseSession::SendCommand(const std::string& name, const TProcParams& params) { FImpl->Send(name, params); }

bool TDatabaseSession::CommandPending() const { return FImpl && FImpl->Pending.has_value(); }

bool TDatabaseSession::CommandAnswered() { return FImpl->Answered(); }

void TDatabaseSession::FinishCommand() { FImpl->Finish(); }

std::string TDatabaseSession::AdvisoryLockHolder(int64_t key)
{
    // A bigint advisory key is kept as two 32-bit halves, classid and objid.
    const std::string value = std::to_string(key);
    TResultPtr res = FImpl->Execute(
        "SELECT COALESCE(a.application_name, ''), COALESCE(host(a.client_addr), '') "
        "FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1 "
        "AND ((l.classid::bigint << 32) | l.objid::bigint) = $1::bigint LIMIT 1",
        {value.c_str()});
    if (PQntuples(res.get()) != 1)
        return {};
    std::string name = PQgetvalue(res.get(), 0, 0);
    const std::string address = PQgetvalue(res.get(), 0, 1);
    if (!address.empty())
        name += (name.empty() ? "" : " ") + std::string("(") + address + ")";
    return name;
}

bool TDatabaseSession::Ping()
{
    if (!Connected())
        return false;
    try {
        FImpl->Execute("SELECT 1", {});
        return Connected();
    } catch (const EDatabaseError&) {
        return false;
    }
}

bool TDatabaseSession::TryAdvisoryLock(int64_t key)
{
    const std::string value = std::to_string(key);
    TResultPtr res = FImpl->Execute("SELECT pg_try_advisory_lock($1::bigint)", {value.c_str()});
    return PQntuples(res.get()) == 1 && std::string(PQgetvalue(res.get(), 0, 0)) == "t";
}

void TDatabaseSession::Listen(const std::string& channel)
{
    const bool plain = !channel.empty() && std::all_of(channel.begin(), channel.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!plain)
        throw EDatabaseError(0, "Not a notification channel name: " + channel);
    FImpl->Execute("LISTEN " + channel, {});
}

int TDatabaseSession::Socket() const { return Connected() ? PQsocket(FImpl->Conn) : -1; }

int TDatabaseSession::TakeNotifications()
{
    if (!Connected())
        throw EDatabaseError(1100, "Not connected to the database server");
    PGconn* conn = FImpl->Conn;
    if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) {
        std::string message = OneLine(PQerrorMessage(conn));
        FImpl->Close();
        throw EDatabaseError(1100, message.empty() ? "The connection to the database server was lost" : message);
    }
    int count = 0;
    while (PGnotify* notify = PQnotifies(conn)) {
        PQfreemem(notify);
        ++count;
    }
    return count;
}
