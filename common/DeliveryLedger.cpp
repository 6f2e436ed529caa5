#include "common/DeliveryLedger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <tuple>
#include <set>

#include "common/BwActivityLogs.h"
#include "common/LocalSettings.h"
#include "common/SafeFiles.h"
#include "common/SqliteDatabase.h"
#include "common/Text.h"

namespace {

// Recipient states as stored.
constexpr int kRetrying = 0;  // new, or waiting after temporary failures
constexpr int kDelivered = 1;
constexpr int kHeld = 2;

constexpr int kLedgerBusyTimeoutMs = 10000;
constexpr std::time_t kDay = 24 * 60 * 60;
constexpr std::time_t kKeepLeftEntries = 7 * kDay;
constexpr int kMarkOwed = 0;
constexpr int kMarkDropped = 2;

// A fingerprint of the current form; older ledgers kept "MessageID\nAddresses".
constexpr const char* kFingerprintPrefix = "v2:";
// The layout this code writes (PRAGMA user_version): 2 added gone_since and
// incremental vacuum; 3 keeps entries and recipients WITHOUT ROWID, in one
// b-tree ordered by their key instead of a rowid table beside a key index.
constexpr int kLayoutVersion = 3;

// Beside the ledger: a ledger was made in this folder.
std::string CreatedNoteName() { return "Deliveries.made"; }

// The tables whose key is the row's identity, by the name to make them under.
std::string EntriesTable(const std::string& name)
{
    return "CREATE TABLE IF NOT EXISTS " + name + R"SQL( (
    channel INTEGER NOT NULL,
    auto_forward_id INTEGER NOT NULL,
    fingerprint TEXT NOT NULL DEFAULT '',
    complete INTEGER NOT NULL DEFAULT 0,       -- every recipient has it
    mark_reached INTEGER NOT NULL DEFAULT 0,   -- 0 owed, 1 the database took it, 2 dropped (left the queue)
    last_seen INTEGER NOT NULL,                -- last planned (day granularity)
    gone_since INTEGER,                        -- a full read of the queue did not find it since then
    PRIMARY KEY (channel, auto_forward_id)
) WITHOUT ROWID;
)SQL";
}

std::string RecipientsTable(const std::string& name)
{
    return "CREATE TABLE IF NOT EXISTS " + name + R"SQL( (
    channel INTEGER NOT NULL,
    auto_forward_id INTEGER NOT NULL,
    recipient TEXT NOT NULL,
    position INTEGER NOT NULL,
    state INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    failures INTEGER NOT NULL DEFAULT 0,       -- temporary failures since the last release
    first_failure INTEGER,
    next_attempt INTEGER,
    last_attempt INTEGER,
    last_answer TEXT NOT NULL DEFAULT '',
    held_reason TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (channel, auto_forward_id, recipient)
) WITHOUT ROWID;
)SQL";
}

// The keyed tables as the layout makes them, by name.
struct TKeyedTable {
    const char* Name;
    std::string (*Create)(const std::string& name);
};
constexpr TKeyedTable kKeyedTables[] = {{"entries", EntriesTable}, {"recipients", RecipientsTable}};

// The other tables: attempts are a log (the rowid is their order), a pause's
// channel is its rowid already.
const char* const kOtherTables = R"SQL(
CREATE TABLE IF NOT EXISTS attempts (
    channel INTEGER NOT NULL,
    auto_forward_id INTEGER NOT NULL,
    recipient TEXT NOT NULL,
    time INTEGER NOT NULL,
    outcome TEXT NOT NULL,                     -- delivered, temporary, permanent
    answer TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS attempts_by_entry ON attempts (channel, auto_forward_id);
CREATE TABLE IF NOT EXISTS pauses (
    channel INTEGER PRIMARY KEY,
    until INTEGER NOT NULL
);
)SQL";

const char* OutcomeName(TDeliveryOutcome outcome)
{
    switch (outcome) {
    case TDeliveryOutcome::Delivered: return "delivered";
    case TDeliveryOutcome::TemporaryFailure: return "temporary";
    case TDeliveryOutcome::PermanentFailure: return "permanent";
    }
    return "?";
}

// The number the ledger file stores for a channel.
int64_t Code(TDeliveryChannel channel) { return static_cast<int64_t>(channel); }

// The ledger lives in the shared data folder, where members of the group
// may put links: the file is opened (or made) through the folder's
// descriptor without following a link and must be a plain file of its own
// with the expected owner (SafeFiles.h); SQLite's companion files must be so
// too, and SQLite itself then opens no link (SQLITE_OPEN_NOFOLLOW; its unix
// layer opens the -wal, -shm and -journal files with O_NOFOLLOW as well). A
// new file gets the process umask, not SQLite's own creation mode, which
// would leave the group without write access: the Manager (group orvalet)
// writes releases into it, and SQLite gives its companions this file's mode.
class TLedgerFile {
public:
    TLedgerFile(const std::string& path, bool create)
    {
        const auto [folderPath, name] = SplitFolderAndName(path);
        try {
            FFolder = OpenSafeFolder(folderPath);
        } catch (const ESafeFileError& e) {
            throw ESafeFileError(path + ": " + e.what());
        }
        FName = name;
        // Closed again before SQLite opens the file: closing a second
        // descriptor of it later would drop SQLite's POSIX locks.
        FInfo = OpenInFolder(FFolder, name, {.Access = O_RDWR, .Create = create, .Mode = 0666}).Info;
        for (const char* companion : {"-wal", "-shm", "-journal"}) {
            CheckFileInFolder(FFolder, name + companion);
            RestoreCompanionMode(name + companion);
        }
    }

    // Whether the ledger file is there (not following a link).
    static bool Exists(const std::string& path)
    {
        struct stat st{};
        return ::lstat(path.c_str(), &st) == 0;
    }

    // After SQLite has opened the path: it still names the file checked here.
    void CheckStillInPlace() const
    {
        struct stat st{};
        if (::fstatat(FFolder.Fd.Get(), FName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            st.st_dev != FInfo.st_dev || st.st_ino != FInfo.st_ino)
            throw ESafeFileError("\"" + FFolder.Path + "/" + FName + "\": it was replaced while it was opened");
    }

private:
    // SQLite gives a companion the ledger's mode when it makes it: an open
    // that failed while the ledger was read-only leaves a read-only -shm
    // behind, which would fail every later open. A companion of this process's
    // own that cannot be written gets the ledger's mode back.
    void RestoreCompanionMode(const std::string& name) const
    {
        const int fd = ::openat(FFolder.Fd.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        TFileHandle handle(fd);
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) == 0)
            (void)::fchmod(fd, FInfo.st_mode & 0666);
    }

    TSafeFolder FFolder;
    std::string FName;
    struct stat FInfo {};
};

// A peer's answer as the ledger keeps it (and the Manager shows it): control
// characters escaped, and no longer than a screen line or two.
constexpr std::size_t kMaxAnswerBytes = 1000;

std::string StoredAnswer(const std::string& answer) { return EscapeAndShorten(answer, kMaxAnswerBytes); }

template <class TFunction>
auto Guarded(const char* what, TFunction&& f)
{
    try {
        return f();
    } catch (const ESqliteError& e) {
        throw EDeliveryLedgerError(std::string("The delivery ledger could not ") + what + ": " + e.what());
    } catch (const ESafeFileError& e) {
        throw EDeliveryLedgerError(std::string("The delivery ledger could not ") + what + ": " + e.what());
    }
}


// One row of the recipients query in EntryStates: recipient, state,
// attempts, failures, next_attempt, last_answer, held_reason in columns 2-8.
TLedgerRecipientState RecipientState(const TSqliteStatement& row)
{
    using TState = TLedgerRecipientState::TState;
    TLedgerRecipientState r;
    r.Recipient = row.Text(2);
    r.Attempts = static_cast<int>(row.Integer(4));
    r.LastAnswer = row.Text(7);
    const int64_t state = row.Integer(3);
    if (state == kDelivered) {
        r.State = TState::Delivered;
    } else if (state == kHeld) {
        r.State = TState::Held;
        r.HeldReason = row.Text(8);
    } else if (row.Integer(5) > 0) {
        r.State = TState::Retrying;
        if (auto next = row.OptionalInteger(6))
            r.NextAttempt = static_cast<std::time_t>(*next);
    }
    return r;
}

// A recipient's row as planning reads it: state, next_attempt, first_failure.
struct TPlannedRecipient {
    int64_t State = kRetrying;
    std::optional<int64_t> NextAttempt, FirstFailure;

    // A retry scheduled past the longest back-off (the clock was ahead, or a
    // peer asked for a far one) or a give-up postponed: to be brought back.
    bool NeedsBringingBack(int64_t latestRetry, std::time_t now) const
    {
        return State == kRetrying && ((NextAttempt && *NextAttempt > latestRetry) || (FirstFailure && *FirstFailure > now));
    }

    // Counts the recipient into the plan: held, waiting for its back-off, or due.
    void CountInto(TEntryPlan& plan, std::time_t now, const std::string& recipient) const
    {
        if (State == kHeld)
            ++plan.Held;
        else if (State == kRetrying && NextAttempt && *NextAttempt > now)
            ++plan.Waiting;
        else if (State == kRetrying)
            plan.Due.push_back(recipient);
    }
};

constexpr const char* kPlannedRecipientQuery =
    "SELECT state, next_attempt, first_failure FROM recipients "
    "WHERE channel = ?1 AND auto_forward_id = ?2 AND recipient = ?3";

TPlannedRecipient PlannedRecipient(const TSqliteStatement& row)
{
    return {row.Integer(0), row.OptionalInteger(1), row.OptionalInteger(2)};
}

}  // namespace

// ---------------------------------------------------------------------------
// TRetryPolicy

TRetryPolicy TRetryPolicy::FromLocalSettings()
{
    TRetryPolicy p;
    p.InitialDelay = std::max(1, LocalSettings().Integer("retry_initial_delay"));
    p.MaxDelay = std::max(p.InitialDelay, LocalSettings().Integer("retry_max_delay"));
    p.GiveUpHours = std::max(0, LocalSettings().Integer("retry_give_up_hours"));
    return p;
}

std::time_t TRetryPolicy::Delay(int failures) const
{
    std::time_t delay = std::max(1, InitialDelay);
    for (int i = 1; i < failures && delay < MaxDelay; ++i)
        delay *= 2;
    return std::min<std::time_t>(delay, std::max(MaxDelay, InitialDelay));
}

// ---------------------------------------------------------------------------
// TDeliveryLedger

TDeliveryLedger::TDeliveryLedger(const std::string& path, TLedgerCreation creation)
    : Policy(TRetryPolicy::FromLocalSettings())
{
    Guarded("be opened", [&] {
        std::optional<TLedgerFile> file;
        bool made = false;
        if (path != kInMemory) {
            const auto [folder, name] = SplitFolderAndName(path);
            const std::string note = CreatedNotePathIn(folder);
            made = !TLedgerFile::Exists(path);
            if (made && creation == TLedgerCreation::FirstOnly && TLedgerFile::Exists(note))
                throw EDeliveryLedgerMissing("The delivery ledger " + path +
                                             " is missing, though one was made in this folder before");
            file.emplace(path, true);
            if (!TLedgerFile::Exists(note))
                OpenInFolder(OpenSafeFolder(folder), CreatedNoteName(), {.Access = O_WRONLY, .Mode = 0666});
        }
        FDb = std::make_unique<TSqliteDatabase>(path, kLedgerBusyTimeoutMs);
        if (file)
            file->CheckStillInPlace();
        // A new file gives freed pages back after pruning; it must be set
        // before the first table is made (an old file is converted below).
        if (made || path == kInMemory)
            FDb->Execute("PRAGMA auto_vacuum=INCREMENTAL");
        // A commit reaches the write-ahead log at once (a killed process
        // loses nothing) and the disk at the next Sync, which comes before
        // the database hears of what was recorded.
        FDb->Execute("PRAGMA journal_mode=WAL");
        FDb->Execute("PRAGMA synchronous=NORMAL");
        // A cycle touches each entry's rows once or twice: a small page cache
        // serves it as well as SQLite's default 2 MB would.
        FDb->Execute("PRAGMA cache_size=-256");
        CreateSchema();
        return 0;
    });
}

TDeliveryLedger::~TDeliveryLedger() = default;

const char* const TDeliveryLedger::kInMemory = ":memory:";

std::string TDeliveryLedger::PathIn(const std::string& dataFolder)
{
    if (!dataFolder.empty() && dataFolder.back() == '/')
        return dataFolder + "Deliveries.db";
    return dataFolder + "/Deliveries.db";
}

std::string TDeliveryLedger::CreatedNotePathIn(const std::string& dataFolder)
{
    if (!dataFolder.empty() && dataFolder.back() == '/')
        return dataFolder + CreatedNoteName();
    return dataFolder + "/" + CreatedNoteName();
}

namespace {

// A recipient as the ledger stores it: without white space around it.
std::string TrimmedRecipient(const std::string& recipient)
{
    const auto first = recipient.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return recipient.substr(first, recipient.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string TDeliveryLedger::RecipientKey(const std::string& recipient)
{
    std::string key = TrimmedRecipient(recipient);
    const auto at = key.rfind('@');
    if (at != std::string::npos)
        for (std::size_t i = at + 1; i < key.size(); ++i)
            key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
    return key;
}

namespace {

// The columns of a table, in their order.
std::vector<std::string> ColumnsOf(TSqliteDatabase& db, const std::string& table)
{
    std::vector<std::string> columns;
    auto info = db.Prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    info.Bind(1, table);
    while (info.Step())
        columns.push_back(info.Text(0));
    return columns;
}

// The statement that made a table; empty when there is no such table.
std::string TableStatement(TSqliteDatabase& db, const std::string& table)
{
    auto s = db.Prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    s.Bind(1, table);
    return s.Step() ? s.Text(0) : std::string();
}

// A keyed table of an earlier layout made anew in this one: the new table
// made beside it, every row copied (a column the old one lacks takes its
// default), the old one dropped and the new one renamed into its place.
void RebuildKeyedTable(TSqliteDatabase& db, const TKeyedTable& table)
{
    const std::string name = table.Name, fresh = name + "_new";
    db.Execute(table.Create(fresh));
    const std::vector<std::string> old = ColumnsOf(db, name);
    std::string columns;
    for (const std::string& column : ColumnsOf(db, fresh)) {
        if (std::find(old.begin(), old.end(), column) == old.end())
            continue;
        columns += (columns.empty() ? "" : ", ") + column;
    }
    db.Execute("INSERT INTO " + fresh + " (" + columns + ") SELECT " + columns + " FROM " + name);
    db.Execute("DROP TABLE " + name);
    db.Execute("ALTER TABLE " + fresh + " RENAME TO " + name);
}

}  // namespace

// Makes the tables of a new file, and brings an older file to this layout in
// place, in one transaction: the keyed tables made anew WITHOUT ROWID with
// their rows (entries get the gone_since column that way), and incremental
// vacuum (which an existing file takes on only through one VACUUM).
void TDeliveryLedger::CreateSchema()
{
    if (PragmaValue("user_version") >= kLayoutVersion)
        return;
    {
        TSqliteTransaction t(*FDb);
        // Another program (the Manager, the service) may have done it while
        // this one waited for the transaction.
        if (PragmaValue("user_version") < kLayoutVersion) {
            for (const TKeyedTable& table : kKeyedTables) {
                const std::string made = TableStatement(*FDb, table.Name);
                if (made.empty())
                    FDb->Execute(table.Create(table.Name));
                else if (made.find("WITHOUT ROWID") == std::string::npos)
                    RebuildKeyedTable(*FDb, table);
            }
            FDb->Execute(kOtherTables);
            FDb->Execute("PRAGMA user_version=" + std::to_string(kLayoutVersion));
            t.Commit();
        }
    }
    if (PragmaValue("auto_vacuum") != 2) {  // 2: incremental
        FDb->Execute("PRAGMA auto_vacuum=INCREMENTAL");
        FDb->Execute("VACUUM");
    }
}

int64_t TDeliveryLedger::PragmaValue(const char* name)
{
    auto s = FDb->Prepare(std::string("PRAGMA ") + name);
    return s.Step() ? s.Integer(0) : 0;
}

std::pair<bool, bool> TDeliveryLedger::ResetIfAnotherMessage(const TLedgerKey& entry, const std::string& fingerprint,
                                                             const std::string& legacyFingerprint)
{
    if (fingerprint.empty())
        return {false, false};
    auto q = FDb->Prepare("SELECT fingerprint, complete, mark_reached FROM entries "
                          "WHERE channel = ?1 AND auto_forward_id = ?2");
    q.Bind(1, Code(entry.first)).Bind(2, entry.second);
    if (!q.Step())
        return {false, false};
    const std::string stored = q.Text(0);
    const bool owed = q.Integer(1) == 1 && q.Integer(2) == kMarkOwed;
    const bool sameMessage =
        stored == fingerprint ||
        (stored.rfind(kFingerprintPrefix, 0) != 0 && (stored.empty() || stored == legacyFingerprint));
    if (sameMessage) {
        if (stored != fingerprint)  // an older record takes the current fingerprint
            FDb->Prepare("UPDATE entries SET fingerprint = ?3 WHERE channel = ?1 AND auto_forward_id = ?2")
                .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, fingerprint).Run();
        return {false, false};
    }
    for (const char* table : {"entries", "recipients", "attempts"}) {
        FDb->Prepare(std::string("DELETE FROM ") + table + " WHERE channel = ?1 AND auto_forward_id = ?2")
            .Bind(1, Code(entry.first))
            .Bind(2, entry.second)
            .Run();
    }
    return {true, owed};
}

TEntryPlan TDeliveryLedger::Plan(const TLedgerKey& entry, const std::vector<std::string>& recipients,
                                 std::time_t now, const std::string& fingerprint, const std::string& legacyFingerprint)
{
    return Guarded("plan an entry", [&] {
        FPending.reset();
        if (std::optional<TEntryPlan> fresh = PlanNewEntry(entry, recipients, now, fingerprint))
            return *fresh;
        if (std::optional<TEntryPlan> known = PlanKnownEntry(entry, recipients, now, fingerprint))
            return *known;
        TSqliteTransaction t(*FDb);
        TEntryPlan plan;
        std::tie(plan.Replaced, plan.OwedMarkDropped) = ResetIfAnotherMessage(entry, fingerprint, legacyFingerprint);
        FDb->Prepare("INSERT OR IGNORE INTO entries (channel, auto_forward_id, fingerprint, last_seen) "
                     "VALUES (?1, ?2, ?3, ?4)")
            .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, fingerprint).Bind(4, int64_t{now})
            .Run();
        FDb->Prepare("UPDATE entries SET last_seen = ?3, gone_since = NULL WHERE channel = ?1 AND auto_forward_id = ?2 "
                     "AND (last_seen < ?3 - ?4 OR gone_since IS NOT NULL)")
            .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, int64_t{now}).Bind(4, int64_t{kDay})
            .Run();
        std::set<std::string> seen;
        auto insert = FDb->Prepare("INSERT OR IGNORE INTO recipients (channel, auto_forward_id, recipient, position) "
                                   "VALUES (?1, ?2, ?3, ?4)");
        auto state = FDb->Prepare(kPlannedRecipientQuery);
        // A clock that was ahead when a retry was scheduled (or a peer that
        // asked for a far one) must not keep a recipient waiting longer than
        // the longest back-off, nor postpone its give-up.
        auto bringBack = FDb->Prepare("UPDATE recipients SET next_attempt = MIN(next_attempt, ?4), "
                                      "first_failure = MIN(first_failure, ?5) "
                                      "WHERE channel = ?1 AND auto_forward_id = ?2 AND recipient = ?3");
        const int64_t latestRetry = int64_t{now} + std::max(Policy.MaxDelay, Policy.InitialDelay);
        for (const auto& given : recipients) {
            const std::string key = RecipientKey(given);
            if (key.empty() || !seen.insert(key).second)
                continue;
            const std::string r = TrimmedRecipient(given);
            insert.Reset();
            insert.Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, r)
                .Bind(4, static_cast<int64_t>(seen.size())).Run();
            state.Reset();
            state.Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, r);
            state.Step();
            TPlannedRecipient planned = PlannedRecipient(state);
            if (planned.NeedsBringingBack(latestRetry, now)) {
                bringBack.Reset();
                bringBack.Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, r).Bind(4, latestRetry)
                    .Bind(5, int64_t{now}).Run();
                if (planned.NextAttempt)
                    planned.NextAttempt = std::min(*planned.NextAttempt, latestRetry);
            }
            planned.CountInto(plan, now, r);
        }
        plan.Complete = plan.Due.empty() && plan.Held == 0 && plan.Waiting == 0;
        if (plan.Complete)
            FDb->Prepare("UPDATE entries SET complete = 1 WHERE channel = ?1 AND auto_forward_id = ?2")
                .Bind(1, Code(entry.first)).Bind(2, entry.second).Run();
        t.Commit();
        return plan;
    });
}

// The write path below changes nothing for an entry of the same message
// (or planned without a fingerprint), seen within the day and not gone,
// whose recipients are all registered, with no retry to bring back and the
// complete flag as the plan finds it. Such a plan (a retry, an entry waiting
// for its back-off, an owed mark) is read without the write lock, so it
// neither waits for nor holds up the Manager's writes.
std::optional<TEntryPlan> TDeliveryLedger::PlanKnownEntry(const TLedgerKey& entry,
                                                          const std::vector<std::string>& recipients,
                                                          std::time_t now, const std::string& fingerprint)
{
    auto known = FDb->Prepare("SELECT fingerprint, last_seen, gone_since, complete FROM entries "
                              "WHERE channel = ?1 AND auto_forward_id = ?2");
    known.Bind(1, Code(entry.first)).Bind(2, entry.second);
    if (!known.Step())
        return std::nullopt;
    if ((!fingerprint.empty() && known.Text(0) != fingerprint) || known.Integer(1) < int64_t{now} - kDay ||
        known.OptionalInteger(2))
        return std::nullopt;
    const bool markedComplete = known.Integer(3) == 1;
    TEntryPlan plan;
    std::set<std::string> seen;
    auto state = FDb->Prepare(kPlannedRecipientQuery);
    const int64_t latestRetry = int64_t{now} + std::max(Policy.MaxDelay, Policy.InitialDelay);
    for (const auto& given : recipients) {
        const std::string key = RecipientKey(given);
        if (key.empty() || !seen.insert(key).second)
            continue;
        state.Reset();
        state.Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, TrimmedRecipient(given));
        if (!state.Step())
            return std::nullopt;  // a recipient to register
        const TPlannedRecipient planned = PlannedRecipient(state);
        if (planned.NeedsBringingBack(latestRetry, now))
            return std::nullopt;  // a retry to bring back
        planned.CountInto(plan, now, TrimmedRecipient(given));
    }
    plan.Complete = plan.Due.empty() && plan.Held == 0 && plan.Waiting == 0;
    if (plan.Complete && !markedComplete)
        return std::nullopt;  // the flag to set
    return plan;
}

// An entry the ledger has no row of, with recipients: every one is due, and
// nothing is written yet (see TPendingPlan). Empty for any other entry.
std::optional<TEntryPlan> TDeliveryLedger::PlanNewEntry(const TLedgerKey& entry,
                                                        const std::vector<std::string>& recipients, std::time_t now,
                                                        const std::string& fingerprint)
{
    auto known = FDb->Prepare("SELECT 1 FROM entries WHERE channel = ?1 AND auto_forward_id = ?2");
    known.Bind(1, Code(entry.first)).Bind(2, entry.second);
    if (known.Step())
        return std::nullopt;
    TEntryPlan plan;
    std::set<std::string> seen;
    for (const auto& given : recipients) {
        const std::string key = RecipientKey(given);
        if (!key.empty() && seen.insert(key).second)
            plan.Due.push_back(TrimmedRecipient(given));
    }
    if (plan.Due.empty())
        return std::nullopt;  // complete at once: recorded now, for its mark
    FPending = TPendingPlan{entry, fingerprint, plan.Due, now};
    return plan;
}

// The rows of the pending plan, when it is this entry's: written inside the
// transaction that records its first outcome.
void TDeliveryLedger::WritePendingPlan(const TLedgerKey& entry)
{
    if (!FPending || FPending->Entry != entry)
        return;
    const TPendingPlan pending = std::move(*FPending);
    FPending.reset();
    FDb->Prepare("INSERT OR IGNORE INTO entries (channel, auto_forward_id, fingerprint, last_seen) "
                 "VALUES (?1, ?2, ?3, ?4)")
        .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, pending.Fingerprint)
        .Bind(4, int64_t{pending.Seen})
        .Run();
    auto insert = FDb->Prepare("INSERT OR IGNORE INTO recipients (channel, auto_forward_id, recipient, position) "
                               "VALUES (?1, ?2, ?3, ?4)");
    int64_t position = 0;
    for (const auto& r : pending.Recipients) {
        insert.Reset();
        insert.Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, r).Bind(4, ++position).Run();
    }
}

std::optional<THeldRecipient> TDeliveryLedger::RecordOne(const TLedgerKey& entry, const TAttempt& attempt,
                                                         std::time_t now)
{
    TAttempt a = attempt;
    a.Answer = StoredAnswer(attempt.Answer);
    FDb->Prepare("INSERT INTO attempts (channel, auto_forward_id, recipient, time, outcome, answer) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, a.Recipient).Bind(4, int64_t{now})
        .Bind(5, std::string(OutcomeName(a.Outcome))).Bind(6, a.Answer)
        .Run();
    FDb->Prepare("INSERT OR IGNORE INTO recipients (channel, auto_forward_id, recipient, position) "
                 "VALUES (?1, ?2, ?3, 1 + (SELECT COUNT(*) FROM recipients WHERE channel = ?1 AND auto_forward_id = ?2))")
        .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, a.Recipient)
        .Run();
    auto s = FDb->Prepare("SELECT state, failures, first_failure FROM recipients "
                          "WHERE channel = ?1 AND auto_forward_id = ?2 AND recipient = ?3");
    s.Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, a.Recipient);
    s.Step();
    const int64_t state = s.Integer(0);
    const int failures = static_cast<int>(s.Integer(1)) + 1;
    const std::time_t firstFailure = static_cast<std::time_t>(s.OptionalInteger(2).value_or(now));

    int64_t newState = state;
    std::optional<int64_t> next;
    std::string reason;
    if (state == kDelivered) {
        newState = kDelivered;  // what went out stays out
    } else if (a.Outcome == TDeliveryOutcome::Delivered) {
        newState = kDelivered;
    } else if (a.Outcome == TDeliveryOutcome::PermanentFailure) {
        newState = kHeld;
        reason = a.Answer.empty() ? "refused" : a.Answer;
    } else if (now - firstFailure >= static_cast<std::time_t>(Policy.GiveUpHours) * 3600) {
        newState = kHeld;
        reason = "no delivery " + std::to_string(Policy.GiveUpHours) + " hours after the first failure; last answer: " +
                 (a.Answer.empty() ? "none" : a.Answer);
    } else {
        const std::time_t latest = now + std::max(Policy.MaxDelay, Policy.InitialDelay);
        next = a.RetryAt ? std::clamp<std::time_t>(*a.RetryAt, now, latest) : now + Policy.Delay(failures);
    }
    const bool failed = a.Outcome != TDeliveryOutcome::Delivered && state != kDelivered;
    FDb->Prepare("UPDATE recipients SET state = ?4, attempts = attempts + 1, last_attempt = ?5, last_answer = ?6, "
                 "failures = CASE WHEN ?7 THEN failures + 1 ELSE failures END, "
                 "first_failure = CASE WHEN ?7 THEN COALESCE(first_failure, ?5) ELSE first_failure END, "
                 "next_attempt = ?8, held_reason = CASE WHEN ?4 = 2 AND state <> 2 THEN ?9 ELSE held_reason END "
                 "WHERE channel = ?1 AND auto_forward_id = ?2 AND recipient = ?3")
        .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, a.Recipient).Bind(4, newState)
        .Bind(5, int64_t{now}).Bind(6, a.Answer).Bind(7, int64_t{failed ? 1 : 0}).Bind(8, next).Bind(9, reason)
        .Run();
    if (newState == kHeld && state != kHeld)
        return THeldRecipient{a.Recipient, reason};
    return std::nullopt;
}

bool TDeliveryLedger::IsComplete(const TLedgerKey& entry)
{
    auto s = FDb->Prepare("SELECT COUNT(*) FROM recipients WHERE channel = ?1 AND auto_forward_id = ?2 AND state <> 1");
    s.Bind(1, Code(entry.first)).Bind(2, entry.second);
    s.Step();
    return s.Integer(0) == 0;
}

TRecordResult TDeliveryLedger::Record(const TLedgerKey& entry, const std::vector<TAttempt>& attempts,
                                      std::time_t now)
{
    return Guarded("record an attempt", [&] {
        TSqliteTransaction t(*FDb);
        WritePendingPlan(entry);
        FDb->Prepare("INSERT OR IGNORE INTO entries (channel, auto_forward_id, last_seen) VALUES (?1, ?2, ?3)")
            .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, int64_t{now})
            .Run();
        TRecordResult result;
        for (const auto& a : attempts)
            if (auto held = RecordOne(entry, a, now))
                result.NewlyHeld.push_back(*held);
        result.EntryComplete = IsComplete(entry);
        if (result.EntryComplete)
            FDb->Prepare("UPDATE entries SET complete = 1 WHERE channel = ?1 AND auto_forward_id = ?2")
                .Bind(1, Code(entry.first)).Bind(2, entry.second).Run();
        t.Commit();
        return result;
    });
}

TRecordResult TDeliveryLedger::Record(const TLedgerKey& entry, const TAttempt& attempt, std::time_t now)
{
    return Record(entry, std::vector<TAttempt>{attempt}, now);
}

std::vector<THeldRecipient> TDeliveryLedger::HoldOverdue(const TLedgerKey& entry,
                                                         const std::vector<std::string>& recipients, std::time_t now)
{
    return Guarded("hold a recipient", [&] {
        TSqliteTransaction t(*FDb);
        std::vector<THeldRecipient> held;
        const int64_t before = int64_t{now} - int64_t{Policy.GiveUpHours} * 3600;
        auto s = FDb->Prepare("SELECT last_answer FROM recipients WHERE channel = ?1 AND auto_forward_id = ?2 "
                              "AND recipient = ?3 AND state = 0 AND first_failure IS NOT NULL AND first_failure <= ?4");
        for (const auto& r : recipients) {
            s.Reset();
            s.Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, r).Bind(4, before);
            if (!s.Step())
                continue;
            const std::string answer = s.Text(0);
            const std::string reason = "no delivery " + std::to_string(Policy.GiveUpHours) +
                                       " hours after the first failure; last answer: " +
                                       (answer.empty() ? "none" : answer);
            FDb->Prepare("UPDATE recipients SET state = 2, next_attempt = NULL, held_reason = ?4 "
                         "WHERE channel = ?1 AND auto_forward_id = ?2 AND recipient = ?3")
                .Bind(1, Code(entry.first)).Bind(2, entry.second).Bind(3, r).Bind(4, reason).Run();
            held.push_back({r, reason});
        }
        t.Commit();
        return held;
    });
}

std::vector<TLedgerKey> TDeliveryLedger::MarksOwed()
{
    return Guarded("list the marks owed", [&] {
        std::vector<TLedgerKey> keys;
        auto s = FDb->Prepare("SELECT channel, auto_forward_id FROM entries WHERE complete = 1 AND mark_reached = 0 "
                              "ORDER BY channel, auto_forward_id");
        while (s.Step())
            keys.emplace_back(static_cast<TDeliveryChannel>(s.Integer(0)), s.Integer(1));
        return keys;
    });
}

void TDeliveryLedger::MarkReached(const TLedgerKey& entry) { MarkReached(std::vector<TLedgerKey>{entry}); }

void TDeliveryLedger::MarkReached(const std::vector<TLedgerKey>& entries)
{
    Guarded("record a mark", [&] {
        TSqliteTransaction t(*FDb);
        auto update = FDb->Prepare("UPDATE entries SET mark_reached = 1 WHERE channel = ?1 AND auto_forward_id = ?2");
        for (const auto& entry : entries) {
            update.Bind(1, Code(entry.first)).Bind(2, entry.second).Run();
            update.Reset();
        }
        t.Commit();
        return 0;
    });
}

void TDeliveryLedger::Sync()
{
    Guarded("write to the disk", [&] {
        FDb->SyncWriteAheadLog();
        return 0;
    });
}

void TDeliveryLedger::PauseChannel(TDeliveryChannel channel, std::time_t until)
{
    Guarded("record a pause", [&] {
        FDb->Prepare("INSERT INTO pauses (channel, until) VALUES (?1, ?2) "
                     "ON CONFLICT (channel) DO UPDATE SET until = excluded.until")
            .Bind(1, Code(channel)).Bind(2, int64_t{until}).Run();
        return 0;
    });
}

std::optional<std::time_t> TDeliveryLedger::ChannelPausedUntil(TDeliveryChannel channel, std::time_t now)
{
    return Guarded("read a pause", [&]() -> std::optional<std::time_t> {
        auto s = FDb->Prepare("SELECT until FROM pauses WHERE channel = ?1 AND until > ?2");
        s.Bind(1, Code(channel)).Bind(2, int64_t{now});
        if (s.Step())
            return static_cast<std::time_t>(s.Integer(0));
        return std::nullopt;
    });
}

std::vector<TLedgerKey> TDeliveryLedger::QueueRead(TDeliveryChannel channel, const std::vector<int64_t>& queued,
                                                   std::time_t now)
{
    return Guarded("note the queue", [&] {
        TSqliteTransaction t(*FDb);
        FDb->Execute("CREATE TEMP TABLE IF NOT EXISTS queued (auto_forward_id INTEGER PRIMARY KEY)");
        FDb->Execute("DELETE FROM queued");
        auto insert = FDb->Prepare("INSERT OR IGNORE INTO queued (auto_forward_id) VALUES (?1)");
        for (int64_t id : queued) {
            insert.Reset();
            insert.Bind(1, id).Run();
        }
        FDb->Prepare("UPDATE entries SET gone_since = NULL WHERE channel = ?1 AND gone_since IS NOT NULL "
                     "AND auto_forward_id IN (SELECT auto_forward_id FROM queued)")
            .Bind(1, Code(channel)).Run();
        const char* const gone = " WHERE channel = ?1 AND auto_forward_id NOT IN (SELECT auto_forward_id FROM queued)";
        std::vector<TLedgerKey> dropped;
        auto owed = FDb->Prepare(std::string("SELECT auto_forward_id FROM entries") + gone +
                                 " AND complete = 1 AND mark_reached = 0 ORDER BY auto_forward_id");
        owed.Bind(1, Code(channel));
        while (owed.Step())
            dropped.emplace_back(channel, owed.Integer(0));
        FDb->Prepare(std::string("UPDATE entries SET mark_reached = ?2") + gone + " AND complete = 1 AND mark_reached = 0")
            .Bind(1, Code(channel)).Bind(2, int64_t{kMarkDropped}).Run();
        FDb->Prepare(std::string("UPDATE entries SET gone_since = ?2") + gone + " AND gone_since IS NULL")
            .Bind(1, Code(channel)).Bind(2, int64_t{now}).Run();
        FDb->Execute("DELETE FROM queued");
        t.Commit();
        return dropped;
    });
}

int TDeliveryLedger::Prune(std::time_t now)
{
    return Guarded("remove old entries", [&] {
        TSqliteTransaction t(*FDb);
        const int64_t before = now - kKeepLeftEntries;
        const char* const gone = "gone_since IS NOT NULL AND gone_since < ?1";
        for (const char* table : {"recipients", "attempts"})
            FDb->Prepare(std::string("DELETE FROM ") + table +
                         " WHERE (channel, auto_forward_id) IN "
                         "(SELECT channel, auto_forward_id FROM entries WHERE " + gone + ")")
                .Bind(1, before).Run();
        FDb->Prepare(std::string("DELETE FROM entries WHERE ") + gone).Bind(1, before).Run();
        const int removed = FDb->Changes();
        FDb->Prepare("DELETE FROM pauses WHERE until < ?1").Bind(1, int64_t{now}).Run();
        t.Commit();
        if (removed > 0) {
            auto vacuum = FDb->Prepare("PRAGMA incremental_vacuum");
            while (vacuum.Step()) {
            }
        }
        return removed;
    });
}

std::map<TLedgerKey, TLedgerEntryState> TDeliveryLedger::EntryStates()
{
    return Guarded("read its entries", [&] {
        std::map<TLedgerKey, TLedgerEntryState> states;
        auto entries = FDb->Prepare("SELECT channel, auto_forward_id FROM entries");
        while (entries.Step())
            states[{static_cast<TDeliveryChannel>(entries.Integer(0)), entries.Integer(1)}];
        auto s = FDb->Prepare("SELECT channel, auto_forward_id, recipient, state, attempts, failures, next_attempt, "
                              "last_answer, held_reason, position FROM recipients "
                              "ORDER BY COALESCE(last_attempt, 0), channel, auto_forward_id, position");
        std::map<TLedgerKey, std::map<int64_t, TLedgerRecipientState>> byPosition;
        while (s.Step()) {
            TLedgerEntryState& e = states[{static_cast<TDeliveryChannel>(s.Integer(0)), s.Integer(1)}];
            const int64_t state = s.Integer(3);
            byPosition[{static_cast<TDeliveryChannel>(s.Integer(0)), s.Integer(1)}][s.Integer(9)] = RecipientState(s);
            ++e.Recipients;
            e.Attempts += static_cast<int>(s.Integer(4));
            if (s.Integer(4) > 0)
                e.LastAnswer = s.Text(7);  // rows come in the order of their last attempt
            if (state == kDelivered)
                ++e.Delivered;
            if (state == kHeld && e.Held++ == 0)
                e.HeldReason = s.Text(2) + ": " + s.Text(8);
            if (state == kRetrying && s.Integer(5) > 0) {
                ++e.Retrying;
                if (auto next = s.OptionalInteger(6); next && (!e.NextAttempt || *next < *e.NextAttempt))
                    e.NextAttempt = static_cast<std::time_t>(*next);
            }
        }
        for (auto& [key, recipients] : byPosition)
            for (auto& [position, recipient] : recipients)
                states[key].RecipientStates.push_back(std::move(recipient));
        return states;
    });
}

int TDeliveryLedger::ReleaseHeld(const std::vector<TLedgerKey>& entries)
{
    return Guarded("release held recipients", [&] {
        TSqliteTransaction t(*FDb);
        const std::string release = "UPDATE recipients SET state = 0, failures = 0, first_failure = NULL, "
                                    "next_attempt = NULL, held_reason = '' WHERE state = 2";
        int released = 0;
        if (entries.empty()) {
            FDb->Execute(release);
            released = FDb->Changes();
        }
        for (const auto& key : entries) {
            FDb->Prepare(release + " AND channel = ?1 AND auto_forward_id = ?2")
                .Bind(1, Code(key.first)).Bind(2, key.second).Run();
            released += FDb->Changes();
        }
        t.Commit();
        return released;
    });
}
