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
#include <unordered_map>

class ESqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSqliteStatement {
public:
    // A statement of its own, finalized with this object.
    TSqliteStatement(sqlite3* db, const std::string& sql);
    // A statement lent by its connection's cache: reset and given back when
    // this object ends.
    TSqliteStatement(sqlite3* db, sqlite3_stmt* lent, bool* lentFlag);
    ~TSqliteStatement();
    TSqliteStatement(TSqliteStatement&& other) noexcept;
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(TSqliteStatement&&) = delete;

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
    friend class TSqliteDatabase;
    using TOwned = std::unique_ptr<sqlite3_stmt, TFinalize>;

    sqlite3* FDb;
    TOwned FOwned;
    sqlite3_stmt* FStatement;       // FOwned's, or the lent one
    bool* FLentFlag = nullptr;       // set while the cache's statement is lent out
};

class TSqliteDatabase {
public:
    // Opens (creating when missing) the database file, never through a
    // symbolic link (SQLITE_OPEN_NOFOLLOW); waits up to busyTimeoutMs for
    // another connection's lock.
    TSqliteDatabase(const std::string& path, int busyTimeoutMs);

    void Execute(const std::string& sql);
    // One statement. Each text is compiled once per connection and kept: a
    // statement that runs once per message must not be parsed once per
    // message. A text already lent out (nested use) gets a statement of its own.
    TSqliteStatement Prepare(const std::string& sql);
    int Changes() const { return sqlite3_changes(FDb.get()); }
    // Syncs the write-ahead log to the disk: every commit so far becomes
    // durable, whatever the synchronous setting. Nothing for a database
    // without one (in memory, or nothing written yet).
    void SyncWriteAheadLog();

private:
    struct TClose {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    struct TCached {
        TSqliteStatement::TOwned Statement;
        bool Lent = false;
    };
    std::unique_ptr<sqlite3, TClose> FDb;
    std::unordered_map<std::string, TCached> FCache;  // ended before FDb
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
