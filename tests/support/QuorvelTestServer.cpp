/*
 * Runs a throwaway Quorvel 5 cluster for one test process and gives tests superuser access to it.
 * A template cluster is made under a file lock and reused while its sources stay the same;
 * Instance copies it to a folder of its own, starts the copy on a free loopback port, and stops
 * and deletes it at process exit. A shell script controls the server and its output collects in a
 * log beside the cluster folder. Sql and the procedure calls use two kept sessions behind one
 * mutex, so a test may stop and start the server between calls.
 */
#include "tests/support/QuorvelTestServer.h"

#include <libpq-fe.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "common/Credentials.h"
#include "common/LocalSettings.h"

namespace fs = std::filesystem;

namespace {

const std::string kSourceDir = ORVALET_SOURCE_DIR;
const std::string kBinaryDir = ORVALET_BINARY_DIR;

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, so that one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file that is missing or cannot be opened reads as an empty string, not as an error.
// PrepareTemplate and RemoveAbandonedClusters build on this: an absent stamp matches no real one,
// and an empty pid file gives 0.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port is free when asked for but not reserved: the socket is closed before the server binds,
// so another process can take the number in between. The constructor therefore tries its start
// again with a new port.
int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // sin_port is still 0 here, which lets the kernel choose a port; getsockname reads back which
    // one. If either call fails, port stays 0 and the error is thrown after the socket is closed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    if (!port)
        throw std::runtime_error("no free port on 127.0.0.1");
    return port;
}

// Runs scripts/quorvel-server with the given folder and port; output goes to
// <dir>.log so a failure can be shown.
void RunQuorvelScript(const std::string& dir, int port, const std::string& command)
{
    std::string log = dir + ".log";
    // The command goes into the line unquoted, so that it can carry arguments; a caller quotes
    // these itself, as PrepareTemplate does with the path for set-password. The log is appended
    // to, so the output of earlier commands stays in it.
    std::string line = "ORVALET6=" + ShellQuote(kBinaryDir + "/service/Orvalet6") +
                       " QUORVEL_THROWAWAY=1 QUORVEL_DIR=" + ShellQuote(dir) + " QUORVEL_PORT=" + std::to_string(port) + " " +
                       ShellQuote(kSourceDir + "/scripts/quorvel-server") + " " + command + " >>" +
                       ShellQuote(log) + " 2>&1";
    // This is the wait status of the shell, not the plain exit code: on Linux a script that exits
    // with 1 is reported as 256.
    int rc = std::system(line.c_str());
    if (rc != 0)
        throw std::runtime_error("scripts/quorvel-server " + command + " failed (" + std::to_string(rc) +
                                 "):\n" + ReadFile(log));
}

// Everything the template depends on: when it changes, the template is made again.
std::string TemplateStamp()
{
    std::string stamp = ReadFile(kSourceDir + "/scripts/quorvel-server");
    for (const char* f : {"10-schema.sql", "20-roles.sql", "30-procedures.sql"})
        stamp += ReadFile(kSourceDir + "/server/" + f);
    return std::to_string(std::hash<std::string>{}(stamp));
}

// Clusters live in memory (/dev/shm) when the machine has it, else under the
// temporary folder; either the server's user can reach wherever the build
// folder is. A throwaway cluster needs no disk: copying the template and the
// server's writes then cost no disk traffic. The folder's name carries the
// temporary folder's, so runs with different TMPDIRs keep apart as they do on
// disk. The template is kept there once per build folder.
fs::path RunRoot()
{
    // Worked out once and then kept, so each path built from it agrees for the life of the
    // process, even if TMPDIR changes later.
    static const fs::path root = [] {
        const fs::path temp = fs::temp_directory_path();
        std::error_code ec;
        if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0)
            return fs::path("/dev/shm") /
                   ("orvalet-quorvel-tests-" + std::to_string(std::hash<std::string>{}(temp.string())));
        return temp / "orvalet-quorvel-tests";
    }();
    return root;
}

fs::path TemplateDir() { return RunRoot() / ("template-" + std::to_string(std::hash<std::string>{}(kBinaryDir))); }

void MakeRunRoot()
{
    fs::create_directories(RunRoot());
    std::error_code ec;  // the server's user must reach the clusters inside
    // Set explicitly because the umask may have taken rights away when the folder was created. A
    // refusal is ignored, for instance when the folder belongs to another user.
    fs::permissions(RunRoot(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    ec);
}

// Clusters left behind by test processes that died without cleaning up.
void RemoveAbandonedClusters()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(RunRoot(), ec)) {
        fs::path owner = entry.path() / "owner.pid";
        // Cluster folders are told by their owner.pid. The template folder has none and is passed
        // over here, as are the lock and log files.
        if (!entry.is_directory() || !fs::exists(owner))
            continue;
        // The owner's file appears whole (it is renamed into place), so an
        // unreadable number means a folder being made, not an abandoned one.
        pid_t pid = std::atoi(ReadFile(owner).c_str());
        // Signal 0 is not delivered; it asks whether the process exists. ESRCH alone means it is
        // gone, while EPERM means it runs under another user, so that folder stays. Numbers of 0
        // or less are ruled out first because kill would take them for process groups.
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        // The server may have outlived its test process, so it is stopped before its files go. If
        // the stop fails, because nothing runs any more for instance, the folder is removed all
        // the same.
        try {
            RunQuorvelScript(entry.path().string(), 0, "stop");
        } catch (const std::exception&) {
        }
        fs::remove_all(entry.path(), ec);
        fs::remove(entry.path().string() + ".log", ec);
    }
}

// An exclusive lock between processes, held for the scope of the object. flock waits, so a second
// test process started at the same time blocks until the first has made the template, then finds
// the stamp matching and makes nothing.
struct TFileLock {
    explicit TFileLock(const fs::path& path)
    {
        Fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
        if (Fd < 0 || ::flock(Fd, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path.string());
    }
    ~TFileLock()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    int Fd = -1;
};

using TConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using TResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

}  // namespace

// Opening a session costs the server a process and the test tens of
// milliseconds, so the superuser's sessions on "Quorvel 5" are kept for the
// test process and opened again when the server ended them (a restart, a
// terminated backend). Anything done in another database (renaming "Quorvel
// 5", say) gets a session of its own, after the kept ones are closed: they
// would be in its way.
struct TQuorvelTestServer::TKeptSessions {
    // Guards both sessions below. Whoever uses one holds it for the whole call, since a session
    // serves one call at a time.
    std::mutex Lock;
    TConnPtr Sql{nullptr, &PQfinish};
    std::optional<TDatabaseSession> Calls;

    // Takes no lock itself: Sql and Stop call it with Lock held, and a std::mutex must not be
    // locked twice by one thread. The next use of a session opens it again.
    void Close()
    {
        Sql.reset();
        Calls.reset();
    }
};

namespace {

TConnPtr ConnectSuperuser(const TConnectionParams& p)
{
    std::string port = std::to_string(p.Port);
    const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", nullptr};
    const char* values[] = {p.Host.c_str(), port.c_str(), p.Database.c_str(), p.User.c_str(), "UTF8", nullptr};
    // The final 0 has dbname taken literally, not read as a connection string. A failed connection
    // still yields an object that holds the error text and must be freed, so it is owned before
    // its status is checked.
    TConnPtr conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("superuser connection failed: ") + PQerrorMessage(conn.get()));
    return conn;
}

// False when the server has ended the session, as far as what it sent so
// far tells (read without waiting).
bool StillOpen(PGconn* conn)
{
    // The status is looked at twice because libpq notices a closed connection when it reads: the
    // first look sees what is known already, the second what PQconsumeInput has just found.
    return conn && PQstatus(conn) == CONNECTION_OK && PQconsumeInput(conn) == 1 && PQstatus(conn) == CONNECTION_OK;
}

}  // namespace

void TQuorvelTestServer::PrepareTemplate()
{
    MakeRunRoot();
    // The lock file lies beside the template folder, not in it, because the folder is deleted and
    // made again while the lock is held.
    TFileLock lock(TemplateDir().string() + ".lock");
    std::string stamp = TemplateStamp();
    fs::path dir = TemplateDir();
    if (fs::exists(dir / "initialised") && ReadFile(dir / "template.stamp") == stamp)
        return;
    fs::remove_all(dir);
    fs::remove(dir.string() + ".log");
    RunQuorvelScript(dir.string(), FreePort(), "start");
    // The login gets a password of its own, as an installation's should: the
    // built-in one is for a first connection only (and is reported when used).
    RunQuorvelScript(dir.string(), 0, "set-password " + ShellQuote((dir / "login.conf").string()));
    // Stopped before anyone copies it: the files of a running cluster change during a copy and
    // would not fit together.
    RunQuorvelScript(dir.string(), 0, "stop");
    // Written last. If an earlier step throws or the process dies, there is no stamp, and the next
    // run makes the template from the start.
    std::ofstream(dir / "template.stamp") << stamp;
}

TQuorvelTestServer& TQuorvelTestServer::Instance()
{
    // Made at the first call, so a program that never asks for the server does not start one. If
    // the constructor throws, the next call tries again.
    static TQuorvelTestServer server;
    return server;
}

TQuorvelTestServer::TQuorvelTestServer() : FKept(std::make_unique<TKeptSessions>())
{
    // Comes first because it also creates the run root, which the scan for abandoned clusters and
    // mkdtemp below need.
    PrepareTemplate();
    RemoveAbandonedClusters();
    std::string pattern = (RunRoot() / "qXXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder in " + RunRoot().string());
    FDir = pattern;
    // The temporary stream is flushed and closed at the end of this statement, so the number is
    // complete before the rename makes it visible to other test processes.
    std::ofstream(FDir + "/owner.pid.new") << ::getpid();
    fs::rename(FDir + "/owner.pid.new", FDir + "/owner.pid");
    // A copy of the template keeps its owner (the server's user) and rights.
    const std::string login = ReadFile(TemplateDir() / "login.conf");
    for (const char* key : {"db_login_user", "db_login_password"}) {
        const auto at = login.find(std::string(key) + " = ");
        if (at == std::string::npos)
            throw std::runtime_error("no " + std::string(key) + " in " + (TemplateDir() / "login.conf").string());
        // Skips the key and the three characters of " = ". With "db_login_user = abc" at position
        // 0 the value starts at 0 + 13 + 3 = 16 and runs to the line's end. It is stored as it
        // stands, still encoded.
        const auto start = at + std::string(key).size() + 3;
        FLogin[key] = login.substr(start, login.find('\n', start) - start);
    }
    std::string copy = "cp -a " + ShellQuote((TemplateDir() / "data").string()) + " " + ShellQuote(FDir + "/data");
    for (const char* f : {".quorvel-server", "initialised", "procedures.sha256"})
        copy += " && cp " + ShellQuote((TemplateDir() / f).string()) + " " + ShellQuote(FDir + "/" + f);
    if (std::system(copy.c_str()) != 0)
        throw std::runtime_error("cannot copy the template cluster " + TemplateDir().string());
    // Three starts at most, each on a fresh port, in case another process took the last one. When
    // the third (attempt 2) fails too, its error goes to the caller.
    for (int attempt = 0;; ++attempt) {
        FPort = FreePort();
        try {
            RunScript("start");
            break;
        } catch (const std::exception&) {
            if (attempt == 2)
                throw;
        }
    }
}

TQuorvelTestServer::~TQuorvelTestServer()
{
    FKept->Close();
    // A destructor must not throw, so a failed stop is swallowed and the folder and its log are
    // still removed.
    try {
        RunScript("stop");
    } catch (const std::exception&) {
    }
    std::error_code ec;
    fs::remove_all(FDir, ec);
    fs::remove(FDir + ".log", ec);
}

void TQuorvelTestServer::RunScript(const std::string& command) const { RunQuorvelScript(FDir, FPort, command); }

void TQuorvelTestServer::Stop()
{
    {
        // The lock covers just the closing of the sessions and is released before the script runs.
        // Sessions are opened again on demand, so nothing has to be restored after Start.
        std::lock_guard guard(FKept->Lock);
        FKept->Close();
    }
    RunScript("stop");
}

void TQuorvelTestServer::Start() { RunScript("start"); }

void TQuorvelTestServer::UseInLocalSettings() const
{
    LocalSettings().Set("server_address", FHost);
    LocalSettings().Set("server_port", std::to_string(FPort));
    // The login goes in encoded, as login.conf holds it; LoginParams is where it is decoded.
    for (const auto& [key, value] : FLogin)
        LocalSettings().Set(key, value);
}

std::string TQuorvelTestServer::LocalSettingsText() const
{
    return "server_address = " + FHost + "\nserver_port = " + std::to_string(FPort) + "\n" + LoginSettingsText();
}

std::string TQuorvelTestServer::LoginSettingsText() const
{
    std::string text;
    for (const auto& [key, value] : FLogin)
        text += key + " = " + value + "\n";
    return text;
}

TConnectionParams TQuorvelTestServer::LoginParams() const
{
    // Decodes with the default key, not with one a test may have set in the local settings, so the
    // result does not depend on those.
    const std::string key = TLocalSettings::DefaultValue("credential_key");
    TConnectionParams p;
    p.Host = FHost;
    p.Port = FPort;
    p.User = DecodeCredential(FLogin.at("db_login_user"), key);
    p.Password = DecodeCredential(FLogin.at("db_login_password"), key);
    return p;
}

TConnectionParams TQuorvelTestServer::SuperuserParams(const std::string& database) const
{
    TConnectionParams p;
    // libpq takes a host that begins with a slash as the folder of a Unix-domain socket. The port
    // still matters, as it is part of the socket file's name.
    p.Host = FDir + "/sockets";
    p.Port = FPort;
    p.Database = database;
    const passwd* pw = ::getpwuid(::geteuid());
    // Root connects as "postgres", any other account under its own name. An account without a
    // passwd entry gives an empty user.
    p.User = ::geteuid() == 0 ? "postgres" : std::string(pw ? pw->pw_name : "");
    return p;
}

// The caller must hold FKept->Lock for as long as it uses the returned reference; a Close or a
// reconnect ends the session behind it.
TDatabaseSession& TQuorvelTestServer::KeptCallSession()
{
    if (!FKept->Calls || !FKept->Calls->StillConnected()) {
        FKept->Calls.emplace();
        FKept->Calls->Connect(SuperuserParams());
    }
    return *FKept->Calls;
}

TDataSet TQuorvelTestServer::Sql(const std::string& text, const std::vector<std::optional<std::string>>& params,
                                 const std::string& database)
{
    std::lock_guard guard(FKept->Lock);
    TConnPtr ownConn(nullptr, &PQfinish);
    PGconn* conn = nullptr;
    if (database == TConnectionParams().Database) {
        if (!StillOpen(FKept->Sql.get()))
            FKept->Sql = ConnectSuperuser(SuperuserParams(database));
        conn = FKept->Sql.get();
    } else {
        // Both kept sessions go, not just the one for Sql, since either would block a rename of
        // the default database. The session opened here ends when the call returns.
        FKept->Close();
        ownConn = ConnectSuperuser(SuperuserParams(database));
        conn = ownConn.get();
    }
    // Holds pointers into the strings of params, which outlive the call. A null pointer is how
    // libpq is told of an SQL NULL.
    std::vector<const char*> values2;
    for (const auto& v : params)
        values2.push_back(v ? v->c_str() : nullptr);
    // Without parameters PQexec is used, which accepts several statements separated by semicolons
    // and returns the result of the last; with parameters the text must be a single statement. The
    // closing 0 asks for values as text.
    TResultPtr res(params.empty() ? PQexec(conn, text.c_str())
                                  : PQexecParams(conn, text.c_str(), static_cast<int>(values2.size()), nullptr,
                                                 values2.data(), nullptr, nullptr, 0),
                   &PQclear);
    auto st = PQresultStatus(res.get());
    if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
        throw std::runtime_error("SQL failed: " + std::string(PQresultErrorMessage(res.get())) + text);
    std::vector<std::string> names;
    for (int c = 0; c < PQnfields(res.get()); ++c)
        names.emplace_back(PQfname(res.get(), c));
    TDataSet ds(names);
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        TDataSet::Row row;
        // PQgetvalue gives an empty string for NULL as well, so PQgetisnull has to tell the two
        // apart. A command without a result set has no fields or rows and ends as an empty data
        // set.
        for (int c = 0; c < PQnfields(res.get()); ++c)
            row.push_back(PQgetisnull(res.get(), r, c) ? std::nullopt
                                                       : std::optional<std::string>(PQgetvalue(res.get(), r, c)));
        ds.AddRow(std::move(row));
    }
    return ds;
}

void TQuorvelTestServer::ResetData()
{
    // RESTART IDENTITY sets the numbering back, so IDs in one test do not depend on the tests
    // before it. CASCADE also empties tables that refer to these.
    Sql("TRUNCATE \"AutoForwardQueue\", \"Messages\", \"OrvaletSettings\", \"SystemEmailSettings\", "
        "\"SystemSMSSettings\", \"SystemPushoverSettings\", \"Labels\" RESTART IDENTITY CASCADE");
}

int TQuorvelTestServer::CallReturningInt(const std::string& procedure, const TProcParams& params)
{
    std::lock_guard guard(FKept->Lock);
    TDataSet ds = KeptCallSession().OpenProcedure(procedure, params);
    // PostgreSQL names the result column of a function returning one value after the function, so
    // the procedure's name serves as the column name too.
    return ds.AsInteger(procedure);
}

void TQuorvelTestServer::CallCommand(const std::string& procedure, const TProcParams& params)
{
    std::lock_guard guard(FKept->Lock);
    KeptCallSession().ExecuteCommand(procedure, params);
}

int TQuorvelTestServer::AddPhoneMessage(const TProcParams& params) { return CallReturningInt("AddPhoneMessage", params); }

int TQuorvelTestServer::AddTextMessage(const TProcParams& params) { return CallReturningInt("AddTextMessage", params); }

int TQuorvelTestServer::QueueMessage(int messageID, int method, const std::string& addresses)
{
    // The method is the queue's own number for a channel: 0 for email, 1 for SMS, 4 for Pushover.
    return CallReturningInt("QueueMessage", TProcParams()
                                                .Add("PMessageID", messageID)
                                                .Add("PMethod", method)
                                                .Add("PAddresses", addresses));
}

std::vector<int> TQuorvelTestServer::QueuedIDs()
{
    std::vector<int> ids;
    // Sorted by the one selected column, so tests can compare the list directly; an empty queue
    // gives an empty list.
    for (TDataSet rows = Sql("SELECT \"AutoForwardID\" FROM \"GetAutoForwardQueue\"() ORDER BY 1"); !rows.Eof();
         rows.Next())
        ids.push_back(rows.AsInteger("AutoForwardID"));
    return ids;
}

void TQuorvelTestServer::SaveSystemEmailSettings(const TProcParams& params)
{
    // Like the other saves, this runs in the kept superuser session, not under the login that
    // LoginParams gives.
    CallCommand("SaveSystemEmailSettings", params);
}

void TQuorvelTestServer::SaveSystemSMSSettings(const TProcParams& params) { CallCommand("SaveSystemSMSSettings", params); }

void TQuorvelTestServer::SaveSystemPushoverSettings(const TProcParams& params)
{
    CallCommand("SaveSystemPushoverSettings", params);
}

void TQuorvelTestServer::SaveLabel(const std::string& name, const std::string& caption)
{
    CallCommand("SaveLabel", TProcParams().Add("PLabelName", name).Add("PCaption", caption));
}
