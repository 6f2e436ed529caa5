#include "service/QueueRows.h"

#include <nettle/sha2.h>

#include <ctime>
#include <optional>

#include "service/DeliveryOutcomes.h"
#include "common/WallClock.h"
#include "service/ServiceLog.h"

namespace {

// A column of the current row as stored; empty when it cannot be read.
std::string RawField(const TDataSet& rows, const char* column)
{
    try {
        return rows.AsString(column);
    } catch (const std::exception&) {
        return {};
    }
}

bool ParseID(const std::string& text, int64_t& id)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    id = std::stoll(text);
    return true;
}

TStringList NonBlank(const TStringList& lines)
{
    TStringList kept;
    for (const auto& line : lines)
        if (line.find_first_not_of(" \t") != std::string::npos)
            kept.push_back(line);
    return kept;
}

std::string Sha256Hex(const std::string& text)
{
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// What makes a queued message this message: its channel and kind, the
// MessageID, the addresses, the date and time, the subject and the text. A
// database restored from a backup gives its identities out again; a new
// message under a known AutoForwardID then differs here. Each field goes in
// with its length, so no two rows share a fingerprint by a shifted boundary.
std::string RowFingerprint(const TDataSet& rows, TDeliveryChannel channel, bool phoneMessages)
{
    std::string content = std::to_string(static_cast<int>(channel)) + (phoneMessages ? "P" : "T");
    for (const char* column : {"MessageID", "Addresses", "MessageDateTime", "Subject"}) {
        const std::string value = RawField(rows, column);
        content += std::to_string(value.size()) + ":" + value;
    }
    content += Sha256Hex(RawField(rows, "PlainText"));
    return "v2:" + Sha256Hex(content);
}

std::vector<TAttempt> Refusals(const TStringList& recipients, const std::string& reason)
{
    std::vector<TAttempt> attempts;
    for (const auto& r : recipients)
        attempts.push_back({r, TDeliveryOutcome::PermanentFailure, reason, {}});
    return attempts;
}

class TRowWalk {
public:
    TRowWalk(TBatchProcessor& processor, bool phoneMessages, TDeliveryCycle& cycle, std::vector<int64_t>& done)
        : FProcessor(processor), FPhoneMessages(phoneMessages), FRules(processor.Rules(phoneMessages)),
          FCycle(cycle), FLedger(cycle.Ledger()), FDone(done)
    {
    }

    int Handled = 0;  // rows taken: sent to (or tried), or without recipients
    bool Failed = false;

    void Run(const TDataSet& rows);
    bool EmptyBatchSucceeds() const { return FRules.EmptyBatchSucceeds; }

private:
    // The channel's pause, read from the ledger once per batch: within the
    // batch only this walk pauses the channel (Record), and it notes so here.
    bool Paused()
    {
        const std::time_t now = WallClockTime();
        if (!FPauseRead) {
            FPausedUntil = FLedger.ChannelPausedUntil(FRules.Channel, now);
            FPauseRead = true;
        }
        return FPausedUntil && *FPausedUntil > now;
    }
    void HoldOverdue(const TLedgerKey& key, const TStringList& due);
    // False when nothing more may go out (the session is gone).
    bool SendTo(const TLedgerKey& key, const TStringList& recipients);
    void NotePause(std::time_t until);
    void Record(const TLedgerKey& key, const std::vector<TAttempt>& attempts);
    void Done(const TLedgerKey& key);
    void RowErrorLine(const std::string& id, const std::string& message);

    TBatchProcessor& FProcessor;
    const bool FPhoneMessages;
    const TRowRules FRules;
    TDeliveryCycle& FCycle;
    TDeliveryLedger& FLedger;
    std::vector<int64_t>& FDone;
    bool FPauseRead = false;
    std::optional<std::time_t> FPausedUntil;
};

void TRowWalk::Run(const TDataSet& rows)
{
    const std::string rawID = RawField(rows, "AutoForwardID");
    int64_t id = 0;
    if (!ParseID(rawID, id)) {
        Failed = true;
        RowErrorLine(rawID.empty() ? "?" : rawID, "The queue entry has no AutoForwardID that can be read.");
        return;
    }
    if (!FCycle.Takes(id))
        return;  // an older entry, left to the timer's cycle
    const TLedgerKey key{FRules.Channel, id};
    std::string addresses;
    TStringList recipients;
    std::string unreadable;
    try {
        addresses = rows.AsString("Addresses");
        recipients = NonBlank(FRules.SplitRecipients(addresses));
    } catch (const std::exception& e) {
        unreadable = e.what();
        recipients = {"(addresses not readable)"};
    }
    const TEntryPlan plan = FLedger.Plan(key, recipients, WallClockTime(),
                                         RowFingerprint(rows, FRules.Channel, FPhoneMessages),
                                         RawField(rows, "MessageID") + "\n" + addresses);
    if (plan.OwedMarkDropped)
        LogEntry("AutoForwardID: " + rawID + " - another message now has this ID (was the database restored?): "
                 "the mark owed for the earlier one is dropped, and this one is delivered afresh.");
    else if (plan.Replaced)
        LogEntry("AutoForwardID: " + rawID + " - another message now has this ID (was the database restored?): "
                 "it is delivered afresh.");
    if (recipients.empty()) {
        FProcessor.ProcessorLog().AddLogEntry(FRules.NoRecipients);
        if (FRules.NoRecipientsToErrorLog)
            WriteErrorLog(FRules.NoRecipients);
        ++Handled;
        Done(key);
        return;
    }
    if (plan.Complete) {  // every recipient has it already; the mark is owed
        Done(key);
        return;
    }
    if (plan.Due.empty())  // held, or waiting for its next attempt
        return;
    if (Paused()) {
        HoldOverdue(key, plan.Due);
        return;
    }
    ++Handled;
    try {
        if (!unreadable.empty())
            throw std::runtime_error(unreadable);
        FProcessor.ReadMessage(FPhoneMessages, rows);
    } catch (const std::exception& e) {
        RowErrorLine(rawID, e.what());
        Record(key, Refusals(plan.Due, std::string("the queued message cannot be read: ") + e.what()));
        return;
    }
    if (!FRules.OneRequestPerRecipient) {
        SendTo(key, plan.Due);
        return;
    }
    for (std::size_t i = 0; i < plan.Due.size(); ++i) {
        if (i > 0 && (FCycle.StopBeforeNextMessage() || Paused()))
            break;
        if (!SendTo(key, {plan.Due[i]}))
            break;
    }
}

// The channel is paused (a peer's rate limit) past some recipients' give-up
// time: they are held like any other that waited that long.
void TRowWalk::HoldOverdue(const TLedgerKey& key, const TStringList& due)
{
    for (const auto& held : FLedger.HoldOverdue(key, due, WallClockTime())) {
        Failed = true;
        LogError(HeldRecipientLine(key.second, FRules.Channel, held.Recipient, held.Reason));
    }
}

bool TRowWalk::SendTo(const TLedgerKey& key, const TStringList& recipients)
{
    if (FCycle.PeerDown(FRules.Channel)) {
        std::vector<TAttempt> deferred;
        for (const auto& r : recipients)
            deferred.push_back({r, TDeliveryOutcome::TemporaryFailure,
                                "not tried: the peer did not answer earlier in this cycle", {}});
        Record(key, deferred);
        return true;
    }
    if (!FCycle.BeforeRequest())
        return false;
    std::vector<TAttempt> attempts;
    try {
        // Marks that wait their time go out while the peer works on this.
        struct TRequest {
            TDeliveryCycle& Cycle;
            explicit TRequest(TDeliveryCycle& cycle) : Cycle(cycle) { Cycle.BeginRequest(); }
            ~TRequest() { Cycle.EndRequest(); }
        } request(FCycle);
        attempts = FProcessor.Send(recipients);
    } catch (const std::exception& e) {
        RowErrorLine(std::to_string(key.second), e.what());
        attempts = Refusals(recipients, std::string("the message cannot be rendered: ") + e.what());
    }
    Record(key, attempts);
    for (const auto& a : attempts) {
        if (a.PeerDown && !FCycle.PeerDown(FRules.Channel)) {
            FCycle.SetPeerDown(FRules.Channel);
            LogError(std::string(ChannelName(FRules.Channel)) + ": the peer could not be reached or did not answer (" +
                     EscapeControlCharacters(a.Answer) +
                     "); the channel's other messages wait for the next cycle.");
        }
    }
    return true;
}

// A peer asked for no requests until `until`: a pause longer than the longest
// back-off is told once (the recipients waiting are held after their give-up
// time as usual).
void TRowWalk::NotePause(std::time_t until)
{
    const std::time_t now = WallClockTime();
    if (until - now <= static_cast<std::time_t>(FLedger.Policy.MaxDelay))
        return;
    LogEntry(std::string(ChannelName(FRules.Channel)) + " asks for no requests until " + FormatLocalTime(until) +
             ", longer than retry_max_delay (" + std::to_string(FLedger.Policy.MaxDelay) +
             " seconds); its recipients are held " + std::to_string(FLedger.Policy.GiveUpHours) +
             " hours after their first failure.");
}

// Records the attempts (before anything else is told of them), holds and
// reports what the peers refused for good, pauses the channel when a peer
// asks for it, and reports the entry done once every recipient has it.
void TRowWalk::Record(const TLedgerKey& key, const std::vector<TAttempt>& attempts)
{
    const TRecordResult result = FLedger.Record(key, attempts, WallClockTime());
    for (const auto& a : attempts) {
        if (a.Outcome != TDeliveryOutcome::Delivered)
            Failed = true;
        if (a.Outcome == TDeliveryOutcome::TemporaryFailure && a.RetryAt) {
            FLedger.PauseChannel(FRules.Channel, *a.RetryAt);
            NotePause(*a.RetryAt);
            FPausedUntil = *a.RetryAt;
            FPauseRead = true;
        }
    }
    for (const auto& held : result.NewlyHeld)
        LogError(HeldRecipientLine(key.second, FRules.Channel, held.Recipient, held.Reason));
    if (result.EntryComplete)
        Done(key);
}

// The entry is done with; the cycle marks it (see TDeliveryCycle). A mark
// the database does not take halts the cycle: the next message is not sent.
void TRowWalk::Done(const TLedgerKey& key)
{
    FDone.push_back(key.second);
    FCycle.EntryDone(key.first, key.second);
}

void TRowWalk::RowErrorLine(const std::string& id, const std::string& message)
{
    const std::string line = FRules.RowErrorNamesEntry ? FRules.RowError + id + " - " + message
                                                       : FRules.RowError + message;
    FProcessor.ProcessorLog().AddLogEntry(line);
    WriteErrorLog(line);
    if (FRules.RowErrorNamesEntry)
        FProcessor.ProcessorLog().AddLogEntry(message);
}

}  // namespace

TRowsOutcome RunQueueRows(TDataSet& rows, TBatchProcessor& processor, bool phoneMessages, TDeliveryCycle& cycle)
{
    TRowsOutcome outcome;
    if (!processor.ReadyToSend())
        return outcome;
    outcome.Started = true;
    const int count = rows.RecordCount();
    processor.ProcessorLog().AddLogEntry("Sending " + std::to_string(count) +
                                         (count == 1 ? " message..." : " messages..."));
    processor.LogBatchStart();
    TRowWalk walk(processor, phoneMessages, cycle, outcome.Done);
    for (; !rows.Eof() && !cycle.StopBeforeNextMessage(); rows.Next()) {
        try {
            walk.Run(rows);
        } catch (const EDeliveryLedgerError& e) {
            // Without the ledger nothing can be sent safely.
            LogError(std::string("ERROR (E901): ") + e.what() + "; nothing more is sent in this cycle.");
            cycle.HaltDelivery();
        }
    }
    outcome.ProcessingSuccessful = !walk.Failed && (walk.Handled > 0 || walk.EmptyBatchSucceeds());
    return outcome;
}

void RunQueueRows(TDataSet& rows, TBatchProcessor& processor, bool phoneMessages)
{
    TDeliveryCycle own;
    TRowsOutcome outcome = RunQueueRows(rows, processor, phoneMessages, own);
    if (outcome.Started)
        processor.KeepOutcome(std::move(outcome));
}
