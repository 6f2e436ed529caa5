#pragma once
// A delivery ledger with a small history, for the tests of the history
// queries, `Orvalet6 --history` and the Manager's dialog:
//
//   Email entry 1001, tried at kHistoryT0 and again 10 minutes later:
//     bob@example.test    451, then delivered (250)
//     carol@example.test  refused (550): held
//     dave@example.test   451 twice: retrying
//   SMS entry 2002: +15551234 delivered
//   Email entry 3003, ten days before kHistoryT0: bob@example.test delivered
#include <ctime>
#include <string>

#include "common/DeliveryLedger.h"

inline constexpr std::time_t kHistoryT0 = 1'800'000'000;
inline constexpr TLedgerKey kHistoryEmailEntry{TDeliveryChannel::Email, 1001};
inline constexpr TLedgerKey kHistorySMSEntry{TDeliveryChannel::SMS, 2002};
inline constexpr TLedgerKey kHistoryOldEntry{TDeliveryChannel::Email, 3003};

inline void WriteHistoryLedger(const std::string& path)
{
    TDeliveryLedger ledger(path);
    ledger.Policy = TRetryPolicy{60, 3600, 48};
    const std::time_t old = kHistoryT0 - 10 * 24 * 60 * 60;
    ledger.Plan(kHistoryOldEntry, {"bob@example.test"}, old);
    ledger.Record(kHistoryOldEntry, {"bob@example.test", TDeliveryOutcome::Delivered, "250 old", {}}, old);

    const std::vector<std::string> recipients = {"bob@example.test", "carol@example.test", "dave@example.test"};
    ledger.Plan(kHistoryEmailEntry, recipients, kHistoryT0);
    ledger.Record(kHistoryEmailEntry,
                  {{"bob@example.test", TDeliveryOutcome::TemporaryFailure, "451 try later", {}},
                   {"carol@example.test", TDeliveryOutcome::PermanentFailure, "550 no such user", {}},
                   {"dave@example.test", TDeliveryOutcome::TemporaryFailure, "451 try later", {}}},
                  kHistoryT0);
    ledger.Plan(kHistoryEmailEntry, recipients, kHistoryT0 + 600);
    ledger.Record(kHistoryEmailEntry,
                  {{"bob@example.test", TDeliveryOutcome::Delivered, "250 queued as 17", {}},
                   {"dave@example.test", TDeliveryOutcome::TemporaryFailure, "452 mailbox full", {}}},
                  kHistoryT0 + 600);

    ledger.Plan(kHistorySMSEntry, {"+15551234"}, kHistoryT0);
    ledger.Record(kHistorySMSEntry, {"+15551234", TDeliveryOutcome::Delivered, "HTTP/1.1 200 OK", {}}, kHistoryT0);
    ledger.Sync();
}
