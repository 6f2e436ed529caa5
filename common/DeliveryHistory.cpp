/*
 * Answers history questions by reading the delivery ledger's SQLite tables. The constructor checks
 * the folder and files before it opens the database; when it finds no ledger, FDb stays null and
 * both queries return an empty list. A query first collects the channel and ID keys it wants, then
 * Load fills one entry per key from entries, recipients and attempts. Columns that an older ledger
 * may lack are looked up first, because the ledger is read in the layout it has. SQLite and file
 * errors leave as EDeliveryLedgerError.
 */
#include "common/DeliveryHistory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "common/SafeFiles.h"
#include "common/SqliteDatabase.h"

namespace {

constexpr int kHistoryBusyTimeoutMs = 5000;

// Runs f and turns the two lower-level exceptions into the one type the header promises. HasColumn
// and Load do not translate errors themselves, so they are called from inside it.
template <class TFunction>
auto Guarded(TFunction&& f)
{
    try {
        return f();
    } catch (const ESqliteError& e) {
        throw EDeliveryLedgerError(std::string("The delivery history could not be read: ") + e.what());
    } catch (const ESafeFileError& e) {
        throw EDeliveryLedgerError(std::string("The delivery history could not be read: ") + e.what());
    }
}

// Recipient states as the ledger stores them.
std::string StateName(int64_t state, int64_t failures)
{
    switch (state) {
    case 1: return "delivered";
    case 2: return "held";
    // Releasing a held recipient sets failures back to 0, so it reads as "queued" again; state 0
    // with 2 failures is "retrying".
    default: return failures > 0 ? "retrying" : "queued";
    }
}

// A LIKE pattern that finds part anywhere, its own % and _ taken literally.
std::string ContainsPattern(const std::string& part)
{
    // "a_b%" becomes "%a\_b\%%"; the backslash works only because the query in FindByRecipient
    // names it with ESCAPE.
    std::string pattern = "%";
    for (char c : part) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

}  // namespace

std::string HistoryChannelName(TDeliveryChannel channel)
{
    switch (channel) {
    case TDeliveryChannel::Email: return "Email";
    case TDeliveryChannel::SMS: return "SMS";
    case TDeliveryChannel::Pushover: return "Pushover";
    }
    // Reached by a stored number outside the enum, which is shown as its digits.
    return std::to_string(static_cast<int>(channel));
}

TDeliveryHistory::TDeliveryHistory(const std::string& path)
{
    Guarded([&] {
        const auto [folderPath, name] = SplitFolderAndName(path);
        const TSafeFolder folder = OpenSafeFolder(folderPath);
        struct stat st{};
        if (::fstatat(folder.Fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return 0;  // no ledger yet: nothing was ever tried
        // SQLite opens the companion files by itself, so they are checked along with the ledger
        // before it gets the path.
        for (const std::string& file : {name, name + "-wal", name + "-shm", name + "-journal"})
            CheckFileInFolder(folder, file);
        FDb = std::make_unique<TSqliteDatabase>(path, kHistoryBusyTimeoutMs);
        // A setting of this connection, not of the file: from here on SQLite refuses statements
        // that would change the database.
        FDb->Execute("PRAGMA query_only = 1");
        return 0;
    });
}

// Defined here, where TSqliteDatabase is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
TDeliveryHistory::~TDeliveryHistory() = default;

bool TDeliveryHistory::HasColumn(const std::string& table, const std::string& column)
{
    // An unknown table has no columns, so the count is 0 and the answer false. FDb must not be
    // null here.
    auto s = FDb->Prepare("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2");
    s.Bind(1, table).Bind(2, column);
    return s.Step() && s.Integer(0) > 0;
}

std::vector<THistoryEntry> TDeliveryHistory::EntriesOf(int64_t autoForwardID, std::optional<TDeliveryChannel> channel)
{
    if (!FDb)
        return {};
    return Guarded([&] {
        std::vector<TLedgerKey> keys;
        // Both tables are asked, so an entry without recipient rows is found too; UNION drops the
        // duplicates.
        auto s = FDb->Prepare("SELECT DISTINCT channel, auto_forward_id FROM recipients WHERE auto_forward_id = ?1 "
                              "UNION SELECT channel, auto_forward_id FROM entries WHERE auto_forward_id = ?1 "
                              "ORDER BY 1");
        s.Bind(1, autoForwardID);
        while (s.Step())
            if (!channel || static_cast<TDeliveryChannel>(s.Integer(0)) == *channel)
                keys.push_back({static_cast<TDeliveryChannel>(s.Integer(0)), s.Integer(1)});
        return Load(keys);
    });
}

std::vector<THistoryEntry> TDeliveryHistory::FindByRecipient(const std::string& part, std::time_t since,
                                                             std::size_t limit)
{
    if (!FDb || part.empty())
        return {};
    return Guarded([&] {
        // An entry counts as of the last week when it was tried or seen in
        // the queue since then (last_seen has day granularity).
        const std::string seen = HasColumn("entries", "last_seen")
                                     ? "OR EXISTS (SELECT 1 FROM entries e WHERE e.channel = r.channel AND "
                                       "e.auto_forward_id = r.auto_forward_id AND e.last_seen >= ?2) "
                                     : "";
        // Grouping gives an entry one row even when several of its recipients match. The attempt
        // that counts may belong to any recipient of the entry, not just the matching one. Entries
        // without attempts get 0 and sort last, and the limit cuts after sorting.
        auto s = FDb->Prepare(
            "SELECT r.channel, r.auto_forward_id, MAX(COALESCE((SELECT MAX(a.time) FROM attempts a WHERE "
            "a.channel = r.channel AND a.auto_forward_id = r.auto_forward_id), 0)) AS latest "
            "FROM recipients r WHERE r.recipient LIKE ?1 ESCAPE '\\' AND ("
            "EXISTS (SELECT 1 FROM attempts a WHERE a.channel = r.channel AND a.auto_forward_id = r.auto_forward_id "
            "AND a.time >= ?2) " + seen + ") "
            "GROUP BY r.channel, r.auto_forward_id ORDER BY latest DESC, r.auto_forward_id DESC LIMIT ?3");
        s.Bind(1, ContainsPattern(part)).Bind(2, int64_t{since}).Bind(3, static_cast<int64_t>(limit));
        std::vector<TLedgerKey> keys;
        while (s.Step())
            keys.push_back({static_cast<TDeliveryChannel>(s.Integer(0)), s.Integer(1)});
        return Load(keys);
    });
}

// The entries in the order of keys. Columns are named one by one: a ledger
// written by another version may have more of them, and the optional ones it
// lacks read as empty.
std::vector<THistoryEntry> TDeliveryHistory::Load(const std::vector<TLedgerKey>& keys)
{
    // One statement reads both flags, so both columns must exist; otherwise the flags stay false.
    const bool hasMarks = HasColumn("entries", "mark_reached") && HasColumn("entries", "complete");
    // A missing column is replaced by a constant, which keeps the column numbers used below the
    // same for every layout.
    const std::string next = HasColumn("recipients", "next_attempt") ? "next_attempt" : "NULL";
    const std::string held = HasColumn("recipients", "held_reason") ? "held_reason" : "''";
    const std::string failures = HasColumn("recipients", "failures") ? "failures" : "0";
    std::vector<THistoryEntry> entries;
    for (const auto& key : keys) {
        THistoryEntry entry;
        entry.Key = key;
        const int64_t code = static_cast<int64_t>(key.first);
        if (hasMarks) {
            auto e = FDb->Prepare("SELECT complete, mark_reached FROM entries WHERE channel = ?1 AND auto_forward_id = ?2");
            e.Bind(1, code).Bind(2, key.second);
            if (e.Step()) {
                entry.Complete = e.Integer(0) != 0;
                // Both 1 (taken) and 2 (dropped when the entry left the queue) read as true.
                entry.MarkReached = e.Integer(1) != 0;
            }
        }
        auto r = FDb->Prepare("SELECT recipient, state, " + failures + ", " + next + ", " + held +
                              " FROM recipients WHERE channel = ?1 AND auto_forward_id = ?2 ORDER BY position, recipient");
        r.Bind(1, code).Bind(2, key.second);
        while (r.Step()) {
            THistoryRecipient recipient;
            recipient.Recipient = r.Text(0);
            recipient.State = StateName(r.Integer(1), r.Integer(2));
            if (recipient.State == "retrying")
                if (auto at = r.OptionalInteger(3))
                    recipient.NextAttempt = static_cast<std::time_t>(*at);
            // The ledger keeps the old reason when a held recipient is later delivered, so it is
            // shown for held ones only.
            if (recipient.State == "held")
                recipient.HeldReason = r.Text(4);
            entry.Recipients.push_back(std::move(recipient));
        }
        // The rowid keeps attempts of the same second in the order they were recorded.
        auto a = FDb->Prepare("SELECT recipient, time, outcome, answer FROM attempts "
                              "WHERE channel = ?1 AND auto_forward_id = ?2 ORDER BY time, rowid");
        a.Bind(1, code).Bind(2, key.second);
        while (a.Step()) {
            const std::string who = a.Text(0);
            auto it = std::find_if(entry.Recipients.begin(), entry.Recipients.end(),
                                   [&](const THistoryRecipient& x) { return x.Recipient == who; });
            // An attempt whose recipient has no row is kept under an added "queued" recipient,
            // after those in address order. The iterator is taken anew because push_back may move
            // the vector's elements.
            if (it == entry.Recipients.end()) {
                entry.Recipients.push_back({who, "queued", std::nullopt, {}, {}});
                it = std::prev(entry.Recipients.end());
            }
            const auto time = static_cast<std::time_t>(a.Integer(1));
            it->Attempts.push_back({time, a.Text(2), a.Text(3)});
            if (!entry.LastActivity || time > *entry.LastActivity)
                entry.LastActivity = time;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}
