#pragma once
// The delivery ledger: what went out to whom. One SQLite file, Deliveries.db
// in the data folder, written by the service before it tells the Quorvel 5
// Server anything, and read (and released from) by the Manager.
//
// For each queue entry (keyed by its queue message type code, 0 email, 1 SMS,
// 4 Pushover, and its AutoForwardID) and each of its recipients (an email
// address, a phone number, a Pushover device) it keeps every attempt (time,
// outcome, the peer's answer), the attempt count, when the next attempt is
// due, whether the recipient is held and why, and when it first failed. For
// the entry it keeps whether every recipient has it and whether the entry's
// mark has reached the database.
//
// An entry is known by its key and a fingerprint of the queued message's
// content: a queue row under a known AutoForwardID whose fingerprint differs
// (the queue was restored or re-created and its identities restarted) is
// another message and starts afresh.
//
// The ledger is the truth about what went out: a recipient recorded as
// delivered is never sent that entry again. Each call commits at once into
// the write-ahead log (journal_mode=WAL, synchronous=NORMAL: a killed process
// loses nothing); Sync() brings what was committed to the disk (one fsync of
// the log), and the service calls it before the database hears of a delivery,
// so a power cut cannot lose a delivery the database was told of.
//
// An entry's record is removed a week after a full read of its channel's
// queue no longer found it (QueueRead, Prune); an entry still queued keeps its
// record however long no cycle ran. The file gives freed pages back after
// pruning (auto_vacuum=INCREMENTAL).
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class EDeliveryLedgerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The delivery channels, by their queue message type codes: the numbers the
// queue and the ledger file store.
enum class TDeliveryChannel : int { Email = 0, SMS = 1, Pushover = 4 };

// {channel, AutoForwardID}
using TLedgerKey = std::pair<TDeliveryChannel, int64_t>;

// One recipient of an entry as the Manager shows it.
struct TLedgerRecipientState {
    enum class TState { Due, Delivered, Retrying, Held };  // Due: not tried yet, or released
    std::string Recipient;
    TState State = TState::Due;
    int Attempts = 0;
    std::optional<std::time_t> NextAttempt;  // retrying: when it is tried again
    std::string LastAnswer;                  // the peer's answer to the latest attempt
    std::string HeldReason;
};

// One entry as the Manager shows it.
struct TLedgerEntryState {
    int Recipients = 0, Delivered = 0, Held = 0, Retrying = 0, Attempts = 0;
    std::optional<std::time_t> NextAttempt;  // the earliest retry due among retrying recipients
    std::string LastAnswer, HeldReason;      // the latest attempt's answer; the first held recipient's reason
    std::vector<TLedgerRecipientState> RecipientStates;  // in address order
};

enum class TDeliveryOutcome { Delivered, TemporaryFailure, PermanentFailure };

// How long a recipient waits after a temporary failure, and when it is held.
// The values come from the local settings (FromLocalSettings).
struct TRetryPolicy {
    int InitialDelay = 0;  // seconds after the first failure
    int MaxDelay = 0;      // the doubling stops here
    int GiveUpHours = 0;   // held this long after the first failure

    // retry_initial_delay, retry_max_delay, retry_give_up_hours.
    static TRetryPolicy FromLocalSettings();
    // The wait after the n-th consecutive failure (n >= 1).
    std::time_t Delay(int failures) const;
};

// What one queue entry needs in this cycle.
struct TEntryPlan {
    std::vector<std::string> Due;  // recipients to try now, in address order
    int Held = 0;                  // recipients held (never tried on their own)
    int Waiting = 0;               // recipients whose next attempt is not due yet
    bool Complete = false;         // every recipient has it: the entry is to be marked
    bool Replaced = false;         // the ledger knew another message under this key: its record was dropped
    bool OwedMarkDropped = false;  // ... and that record owed a mark, which is never made now
};

// How a ledger file comes to be.
enum class TLedgerCreation {
    FirstOnly,  // made only where no ledger was ever made in the folder; a missing one is an error
    Allowed,    // made when missing (a new ledger asked for, or one that lives in memory)
};

// The ledger file is missing where one was made before.
class EDeliveryLedgerMissing : public EDeliveryLedgerError {
public:
    using EDeliveryLedgerError::EDeliveryLedgerError;
};

// One recipient's attempt.
struct TAttempt {
    std::string Recipient;
    TDeliveryOutcome Outcome = TDeliveryOutcome::Delivered;
    std::string Answer;                    // the peer's answer, or ours; kept escaped and shortened
    std::optional<std::time_t> RetryAt;    // a temporary failure's retry time given by the peer
    bool PeerDown = false;                 // the peer could not be reached or did not answer in time
};

struct THeldRecipient {
    std::string Recipient;
    std::string Reason;
};

struct TRecordResult {
    std::vector<THeldRecipient> NewlyHeld;  // held by this record: report them now, once
    bool EntryComplete = false;             // every recipient has it: mark the entry
};

class TSqliteDatabase;

class TDeliveryLedger {
public:
    // Opens the ledger file through its folder and never through a link
    // (SafeFiles.h): a link, a hard link or a foreign file in its place or its
    // companions' is refused. A missing file is made (with the process umask)
    // as `creation` allows; making one leaves a note beside it
    // (CreatedNotePathIn), so a ledger that goes missing later is told, not
    // silently made again (EDeliveryLedgerMissing). A companion left
    // read-only by an earlier failed open gets the ledger's mode back. An old
    // file is brought to the current layout. Throws EDeliveryLedgerError
    // saying why.
    explicit TDeliveryLedger(const std::string& path, TLedgerCreation creation = TLedgerCreation::Allowed);
    ~TDeliveryLedger();
    TDeliveryLedger(const TDeliveryLedger&) = delete;
    TDeliveryLedger& operator=(const TDeliveryLedger&) = delete;

    // <dataFolder>/Deliveries.db
    static std::string PathIn(const std::string& dataFolder);
    // The path of a ledger that lives in memory only, for as long as its object.
    static const char* const kInMemory;
    // The note in the folder that a ledger was made there.
    static std::string CreatedNotePathIn(const std::string& dataFolder);
    // The form of a recipient that two spellings of one recipient share:
    // white space around it dropped, an email address's domain in lower case.
    static std::string RecipientKey(const std::string& recipient);

    // Back-off and give-up; from the local settings at construction.
    TRetryPolicy Policy;

    // --- Service ---------------------------------------------------------

    // Registers the entry's recipients (trimmed; blank ones and repeats by
    // RecipientKey left out) and says which are due at `now`. `fingerprint`
    // identifies the queued message's content: a record made under another
    // one belongs to another message and is replaced (TEntryPlan::Replaced).
    // A record from a ledger that kept only the message ID and addresses is
    // compared by `legacyFingerprint` (that form) and then takes the new
    // one. An empty fingerprint is not compared. A retry further ahead than
    // the policy's MaxDelay (a clock that was ahead) is brought back to now +
    // MaxDelay. An entry without recipients is complete.
    TEntryPlan Plan(const TLedgerKey& entry, const std::vector<std::string>& recipients, std::time_t now,
                    const std::string& fingerprint = {}, const std::string& legacyFingerprint = {});

    // Records the attempts of one message, in one commit (durable at the next
    // Sync). A permanent failure holds the recipient; a temporary one waits
    // for the back-off (or RetryAt, at most MaxDelay ahead) and holds it after
    // GiveUpHours since its first failure.
    TRecordResult Record(const TLedgerKey& entry, const std::vector<TAttempt>& attempts, std::time_t now);
    TRecordResult Record(const TLedgerKey& entry, const TAttempt& attempt, std::time_t now);

    // Holds those of `recipients` that failed before and whose first failure
    // is GiveUpHours ago (they could not be tried again: their channel is
    // paused); returns them, to be reported once.
    std::vector<THeldRecipient> HoldOverdue(const TLedgerKey& entry, const std::vector<std::string>& recipients,
                                            std::time_t now);

    // Complete entries whose mark has not reached the database yet. Such a
    // mark is made only for a row still queued with the fingerprint it was
    // delivered under (Plan says Complete then).
    std::vector<TLedgerKey> MarksOwed();
    // The database took the entry's mark.
    void MarkReached(const TLedgerKey& entry);
    void MarkReached(const std::vector<TLedgerKey>& entries);

    // Everything committed so far reaches the disk (one fsync of the
    // write-ahead log): called before the database is told of it.
    void Sync();

    // No request on the channel before `until` (a peer's rate limit).
    void PauseChannel(TDeliveryChannel channel, std::time_t until);
    // When the channel's pause ends; nothing when it is not paused at `now`.
    std::optional<std::time_t> ChannelPausedUntil(TDeliveryChannel channel, std::time_t now);

    // A cycle read the whole queue of the channel (its phone and text rows)
    // and found these entries in it: they are queued; every other entry of the
    // channel is gone from `now` on (kept until Prune). An owed mark of an
    // entry gone is dropped (nobody may mark that ID now); those entries are
    // returned, to be reported.
    std::vector<TLedgerKey> QueueRead(TDeliveryChannel channel, const std::vector<int64_t>& queued, std::time_t now);

    // Removes the entries gone from the queue for a week, and gives the freed
    // pages back to the file system; returns how many entries went.
    int Prune(std::time_t now);

    // --- Manager ---------------------------------------------------------

    std::map<TLedgerKey, TLedgerEntryState> EntryStates();
    // Releases the held recipients of these entries (empty: of every entry)
    // and clears their back-off, so the next cycle tries them. Returns how
    // many recipients were released.
    int ReleaseHeld(const std::vector<TLedgerKey>& entries);

private:
    void CreateSchema();
    int64_t PragmaValue(const char* name);
    // Drops the entry's record when it was made for another message; says
    // whether it did, and whether that record owed its mark.
    std::pair<bool, bool> ResetIfAnotherMessage(const TLedgerKey& entry, const std::string& fingerprint,
                                                const std::string& legacyFingerprint);
    bool IsComplete(const TLedgerKey& entry);
    std::optional<THeldRecipient> RecordOne(const TLedgerKey& entry, const TAttempt& attempt, std::time_t now);

    // A plan for an entry the ledger does not know yet only reads: its rows
    // are written with the entry's first outcome, in the same commit, so a
    // message costs one commit. Until an outcome there is nothing to keep;
    // an entry planned and never tried is planned afresh next time.
    struct TPendingPlan {
        TLedgerKey Entry;
        std::string Fingerprint;
        std::vector<std::string> Recipients;
        std::time_t Seen = 0;
    };
    // A plan for an entry the ledger knows, when planning it changes
    // nothing in the file: read only, without the write lock. Empty when
    // something is to be written (the write path then).
    std::optional<TEntryPlan> PlanKnownEntry(const TLedgerKey& entry, const std::vector<std::string>& recipients,
                                             std::time_t now, const std::string& fingerprint);
    std::optional<TEntryPlan> PlanNewEntry(const TLedgerKey& entry, const std::vector<std::string>& recipients,
                                           std::time_t now, const std::string& fingerprint);
    void WritePendingPlan(const TLedgerKey& entry);

    std::unique_ptr<TSqliteDatabase> FDb;
    std::optional<TPendingPlan> FPending;
};
