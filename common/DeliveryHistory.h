#pragma once
// Read-only questions to the delivery ledger (DeliveryLedger.h): every
// attempt of an entry's recipients, and the entries of the last week whose
// recipient matches a typed part. For the Manager's "Delivery History" and
// `Orvalet6 --history`. Nothing is written: the ledger is opened for queries
// only, and a missing ledger is an empty history.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/DeliveryLedger.h"

struct THistoryAttempt {
    std::time_t Time = 0;
    std::string Outcome;  // "delivered", "temporary", "permanent" (as stored)
    std::string Answer;   // the peer's answer, as the ledger keeps it
};

struct THistoryRecipient {
    std::string Recipient;
    std::string State;  // "queued" (not tried yet, or released), "delivered", "retrying", "held"
    std::optional<std::time_t> NextAttempt;  // retrying: when it is tried again
    std::string HeldReason;                  // held: why
    std::vector<THistoryAttempt> Attempts;   // oldest first
};

struct THistoryEntry {
    TLedgerKey Key;
    bool Complete = false;     // every recipient has it
    bool MarkReached = false;  // the Quorvel 5 Server took its mark (it left the queue)
    std::optional<std::time_t> LastActivity;  // the latest attempt
    std::vector<THistoryRecipient> Recipients;  // in address order
};

// The text of a channel ("Email", "SMS", "Pushover", or the code).
std::string HistoryChannelName(TDeliveryChannel channel);

class TSqliteDatabase;

class TDeliveryHistory {
public:
    // Opens the ledger file at path for reading, through its folder and
    // never through a link (SafeFiles.h). A missing file gives an empty
    // history. Throws EDeliveryLedgerError saying why it cannot be read.
    explicit TDeliveryHistory(const std::string& path);
    ~TDeliveryHistory();
    TDeliveryHistory(const TDeliveryHistory&) = delete;
    TDeliveryHistory& operator=(const TDeliveryHistory&) = delete;

    // The entries with this AutoForwardID (on one channel, or on any).
    std::vector<THistoryEntry> EntriesOf(int64_t autoForwardID,
                                         std::optional<TDeliveryChannel> channel = std::nullopt);
    // The entries seen or tried since `since` with a recipient that holds
    // `part` (letter case aside for ASCII letters), latest first, at most
    // `limit` of them.
    std::vector<THistoryEntry> FindByRecipient(const std::string& part, std::time_t since, std::size_t limit = 200);

    // A week before now: how far a search looks back.
    static std::time_t SearchStart(std::time_t now) { return now - 7 * 24 * 60 * 60; }

private:
    std::vector<THistoryEntry> Load(const std::vector<TLedgerKey>& keys);
    bool HasColumn(const std::string& table, const std::string& column);

    std::unique_ptr<TSqliteDatabase> FDb;  // null: no ledger
};
