/*
 * Wraps one SQLite connection, its statements and its transactions, turning error codes into
 * exceptions. Prepare compiles a text on first use, keeps it in a cache and lends it out; the
 * returned object is bound, stepped and read, and gives the statement back when it ends. Such an
 * object must therefore end before its database does. A transaction uses the same connection, so
 * statements run while it is open belong to it.
 */
#include "common/SqliteDatabase.h"

namespace {

[[noreturn]] void Fail(sqlite3* db, const std::string& what)
{
    throw ESqliteError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

namespace {

sqlite3_stmt* Compile(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
        Fail(db, "cannot prepare a statement");
    return statement;
}

}  // namespace

// FOwned is declared before FStatement, so it is already set when get() is called.
TSqliteStatement::TSqliteStatement(sqlite3* db, const std::string& sql)
    : FDb(db), FOwned(Compile(db, sql)), FStatement(FOwned.get())
{
}

TSqliteStatement::TSqliteStatement(sqlite3* db, sqlite3_stmt* lent, bool* lentFlag)
    : FDb(db), FStatement(lent), FLentFlag(lentFlag)
{
    *FLentFlag = true;
}

TSqliteStatement::TSqliteStatement(TSqliteStatement&& other) noexcept
    : FDb(other.FDb), FOwned(std::move(other.FOwned)), FStatement(other.FStatement), FLentFlag(other.FLentFlag)
{
    // The source loses its flag, so its destructor neither resets the statement nor marks it free
    // while the new object uses it.
    other.FStatement = nullptr;
    other.FLentFlag = nullptr;
}

TSqliteStatement::~TSqliteStatement()
{
    // Without a flag the statement is owned, and FOwned finalizes it, or the object was moved
    // from. A lent one is reset first, which ends its run and drops its values for the next user.
    if (!FLentFlag)
        return;
    Reset();
    *FLentFlag = false;
}

// Parameter indexes start at 1, while the column numbers of the readers start at 0.
TSqliteStatement& TSqliteStatement::Bind(int index, int64_t value)
{
    if (sqlite3_bind_int64(FStatement, index, value) != SQLITE_OK)
        Fail(FDb, "cannot bind a value");
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may be a temporary.
    if (sqlite3_bind_text(FStatement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        Fail(FDb, "cannot bind a value");
    return *this;
}

TSqliteStatement& TSqliteStatement::Bind(int index, const std::optional<int64_t>& value)
{
    if (value)
        return Bind(index, *value);
    if (sqlite3_bind_null(FStatement, index) != SQLITE_OK)
        Fail(FDb, "cannot bind a value");
    return *this;
}

void TSqliteStatement::Reset()
{
    sqlite3_reset(FStatement);
    sqlite3_clear_bindings(FStatement);
}

bool TSqliteStatement::Step()
{
    int rc = sqlite3_step(FStatement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other code throws, including SQLITE_BUSY once the busy timeout has run out.
    Fail(FDb, "statement failed");
}

void TSqliteStatement::Run()
{
    while (Step()) {
    }
}

int64_t TSqliteStatement::Integer(int column) const { return sqlite3_column_int64(FStatement, column); }

std::optional<int64_t> TSqliteStatement::OptionalInteger(int column) const
{
    // Integer would turn a null into 0. The type is asked first because it is undefined after a
    // conversion.
    if (sqlite3_column_type(FStatement, column) == SQLITE_NULL)
        return std::nullopt;
    return Integer(column);
}

std::string TSqliteStatement::Text(int column) const
{
    // Text is fetched before its size, as the conversion can change the byte count. A null column
    // becomes an empty string.
    const auto* text = sqlite3_column_text(FStatement, column);
    int size = sqlite3_column_bytes(FStatement, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
}

TSqliteDatabase::TSqliteDatabase(const std::string& path, int busyTimeoutMs)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    // SQLite usually hands out a connection even when opening fails; owning it before the check
    // gets it closed when Fail throws.
    FDb.reset(db);
    if (rc != SQLITE_OK)
        Fail(db, "cannot open " + path);
    sqlite3_busy_timeout(db, busyTimeoutMs);
}

TSqliteStatement TSqliteDatabase::Prepare(const std::string& sql)
{
    auto found = FCache.find(sql);
    // Entries are not removed here, so values should be bound rather than written into the text,
    // or each value adds a statement.
    if (found == FCache.end())
        found = FCache.emplace(sql, TCached{TSqliteStatement::TOwned(Compile(FDb.get(), sql)), false}).first;
    TCached& cached = found->second;
    if (cached.Lent)
        return TSqliteStatement(FDb.get(), sql);
    // The flag's address stays valid while the map grows, since unordered_map does not move its
    // elements.
    return TSqliteStatement(FDb.get(), cached.Statement.get(), &cached.Lent);
}

void TSqliteDatabase::Execute(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(FDb.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before sqlite3_free releases the message.
        std::string text = message ? message : sqlite3_errmsg(FDb.get());
        sqlite3_free(message);
        throw ESqliteError(text);
    }
}

// IMMEDIATE takes the write lock at once, so a wait for another writer happens here and not
// halfway through. If it throws, the destructor does not run and no ROLLBACK is sent.
TSqliteTransaction::TSqliteTransaction(TSqliteDatabase& db) : FDb(db) { FDb.Prepare("BEGIN IMMEDIATE").Run(); }

TSqliteTransaction::~TSqliteTransaction()
{
    if (!FDone) {
        // An exception leaving a destructor would end the program.
        try {
            FDb.Execute("ROLLBACK");
        } catch (...) {
            // Nothing was committed; SQLite rolls back on close as well.
        }
    }
}

void TSqliteTransaction::Commit()
{
    FDb.Prepare("COMMIT").Run();
    // Set only after COMMIT succeeds; if it throws, the destructor still rolls back.
    FDone = true;
}

void TSqliteDatabase::SyncWriteAheadLog()
{
    sqlite3_file* wal = nullptr;
    // A file without pMethods is not open, so there is nothing to sync.
    if (sqlite3_file_control(FDb.get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) != SQLITE_OK || !wal ||
        !wal->pMethods)
        return;
    const int rc = wal->pMethods->xSync(wal, SQLITE_SYNC_NORMAL);
    // xSync is called directly on the file, so the connection's own message would not describe
    // this error; the text comes from the code.
    if (rc != SQLITE_OK)
        throw ESqliteError(std::string("cannot sync the write-ahead log: ") + sqlite3_errstr(rc));
}
