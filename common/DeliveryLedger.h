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
// The ledger is the truth about what went out: a recipient recorded as
// delivered is never sent that entry again. Commits are durable (WAL,
// synchronous=FULL) before the call returns.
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
};

// One recipient's attempt.
struct TAttempt {
    std::string Recipient;
    TDeliveryOutcome Outcome = TDeliveryOutcome::Delivered;
    std::string Answer;                    // the peer's answer, or ours; kept escaped and shortened
    std::optional<std::time_t> RetryAt;    // a temporary failure's retry time given by the peer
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
    // Opens (creating when missing, with the process umask) the ledger file,
    // through its folder and never through a link (SafeFiles.h): a link, a
    // hard link or a foreign file in its place or its companions' is refused.
    // Throws EDeliveryLedgerError saying why.
    explicit TDeliveryLedger(const std::string& path);
    ~TDeliveryLedger();
    TDeliveryLedger(const TDeliveryLedger&) = delete;
    TDeliveryLedger& operator=(const TDeliveryLedger&) = delete;

    // <dataFolder>/Deliveries.db
    static std::string PathIn(const std::string& dataFolder);
    // The path of a ledger that lives in memory only, for as long as its object.
    static const char* const kInMemory;

    // Back-off and give-up; from the local settings at construction.
    TRetryPolicy Policy;

    // --- Service ---------------------------------------------------------

    // Registers the entry's recipients (blank and repeated ones left out) and
    // says which are due at `now`. `fingerprint` identifies the queued message
    // (an AutoForwardID given again to another message starts afresh); an
    // empty one is not compared. An entry without recipients is complete.
    TEntryPlan Plan(const TLedgerKey& entry, const std::vector<std::string>& recipients, std::time_t now,
                    const std::string& fingerprint = {});

    // Records the attempts of one message, in one commit (durable at the next
    // Sync). A permanent
    // failure holds the recipient; a temporary one waits for the back-off (or
    // RetryAt) and holds it after GiveUpHours since its first failure.
    TRecordResult Record(const TLedgerKey& entry, const std::vector<TAttempt>& attempts, std::time_t now);
    TRecordResult Record(const TLedgerKey& entry, const TAttempt& attempt, std::time_t now);

    // Complete entries whose mark has not reached the database yet.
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

    // Removes the entries not seen in the queue for a week (those that left
    // it); returns how many.
    int Prune(std::time_t now);

    // --- Manager ---------------------------------------------------------

    std::map<TLedgerKey, TLedgerEntryState> EntryStates();
    // Releases the held recipients of these entries (empty: of every entry)
    // and clears their back-off, so the next cycle tries them. Returns how
    // many recipients were released.
    int ReleaseHeld(const std::vector<TLedgerKey>& entries);

private:
    void CreateSchema();
    void ResetIfAnotherMessage(const TLedgerKey& entry, const std::string& fingerprint);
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
    std::optional<TEntryPlan> PlanNewEntry(const TLedgerKey& entry, const std::vector<std::string>& recipients,
                                           std::time_t now, const std::string& fingerprint);
    void WritePendingPlan(const TLedgerKey& entry);

    std::unique_ptr<TSqliteDatabase> FDb;
    std::optional<TPendingPlan> FPending;
};
