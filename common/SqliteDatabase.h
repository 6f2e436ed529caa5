#pragma once
// A small RAII layer over one SQLite connection: statements with bound
// values, transactions that roll back unless committed. Every failure throws
// ESqliteError with SQLite's own message.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class ESqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSqliteStatement {
public:
    TSqliteStatement(sqlite3* db, const std::string& sql);

    TSqliteStatement& Bind(int index, int64_t value);
    TSqliteStatement& Bind(int index, const std::string& value);
    TSqliteStatement& Bind(int index, const std::optional<int64_t>& value);

    // Ready to run again with new values.
    void Reset();
    // Runs to the next row: true while there is one.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();

    int64_t Integer(int column) const;
    std::optional<int64_t> OptionalInteger(int column) const;
    std::string Text(int column) const;

private:
    struct TFinalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    sqlite3* FDb;
    std::unique_ptr<sqlite3_stmt, TFinalize> FStatement;
};

class TSqliteDatabase {
public:
    // Opens (creating when missing) the database file; waits up to
    // busyTimeoutMs for another connection's lock.
    TSqliteDatabase(const std::string& path, int busyTimeoutMs);

    void Execute(const std::string& sql);
    TSqliteStatement Prepare(const std::string& sql) { return TSqliteStatement(FDb.get(), sql); }
    int Changes() const { return sqlite3_changes(FDb.get()); }
    // Syncs the write-ahead log to the disk: every commit so far becomes
    // durable, whatever the synchronous setting. Nothing for a database
    // without one (in memory, or nothing written yet).
    void SyncWriteAheadLog();

private:
    struct TClose {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, TClose> FDb;
};

// BEGIN IMMEDIATE on construction; ROLLBACK at destruction unless Commit ran.
class TSqliteTransaction {
public:
    explicit TSqliteTransaction(TSqliteDatabase& db);
    ~TSqliteTransaction();
    TSqliteTransaction(const TSqliteTransaction&) = delete;
    TSqliteTransaction& operator=(const TSqliteTransaction&) = delete;
    void Commit();

private:
    TSqliteDatabase& FDb;
    bool FDone = false;
};
