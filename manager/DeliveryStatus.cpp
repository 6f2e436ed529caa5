/*
 * Puts the ledger's view of queue entries into words for the queue view, and opens the ledger to
 * read states or release held recipients. LedgerKey builds keys of the kind that index the map
 * from EntryStates; a value of that map, or nullptr, goes to DeliveryCell, which makes a summary
 * and one tooltip line per recipient. TDeliveryStatus keeps just the data folder: each call looks
 * for the file again and opens the ledger only for its own duration.
 */
#include "manager/DeliveryStatus.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "manager/ManagerGlobals.h"

namespace manager {

namespace {

using TRecipient = TLedgerRecipientState;

// "14:05" today, "2024-03-10 14:05" on another day.
QString AtText(std::time_t when)
{
    // Both dates are local, so a retry at 00:10 seen at 23:55 already shows its date.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(when);
    return at.date() == QDate::currentDate() ? at.toString("HH:mm") : at.toString("yyyy-MM-dd HH:mm");
}

QString Attempts(int count)
{
    return count == 1 ? QStringLiteral("1 attempt") : QStringLiteral("%1 attempts").arg(count);
}

// One recipient's line for the tooltip.
QString RecipientLine(const TRecipient& r)
{
    QString line = ToQ(r.Recipient) + ": ";
    switch (r.State) {
    case TRecipient::TState::Delivered: line += "delivered"; break;
    case TRecipient::TState::Held: line += "held: " + ToQ(r.HeldReason); break;
    case TRecipient::TState::Retrying:
        line += r.NextAttempt ? "retrying at " + AtText(*r.NextAttempt) : QStringLiteral("retrying");
        break;
    case TRecipient::TState::Due:
        line += r.Attempts > 0 ? QStringLiteral("queued again") : QStringLiteral("queued, not tried yet");
        break;
    }
    // The attempt count is left out once the recipient is delivered.
    if (r.Attempts > 0 && r.State != TRecipient::TState::Delivered)
        line += " (" + Attempts(r.Attempts) + ")";
    // A held recipient's line already gives the reason, so the answer is added for the other
    // states only, as in "bob: retrying at 14:05 (2 attempts); last answer: busy".
    if (r.Attempts > 0 && !r.LastAnswer.empty() && r.State != TRecipient::TState::Held)
        line += "; last answer: " + ToQ(r.LastAnswer);
    return line;
}

// The summary of an entry with one recipient: its state in full.
QString SingleSummary(const TRecipient& r)
{
    switch (r.State) {
    case TRecipient::TState::Delivered: return "Delivered";
    case TRecipient::TState::Held: return "Held: " + ToQ(r.HeldReason);
    case TRecipient::TState::Retrying: {
        QString text = r.NextAttempt ? "Retrying at " + AtText(*r.NextAttempt) : QStringLiteral("Retrying");
        return r.LastAnswer.empty() ? text : text + ": " + ToQ(r.LastAnswer);
    }
    case TRecipient::TState::Due: break;
    }
    return "Queued";
}

// The summary of an entry with several recipients: how many are in which state.
QString CountedSummary(const TLedgerEntryState& state)
{
    // What no counter covers is due: 5 recipients with 2 delivered, 1 held and 1 retrying leave 1.
    // This needs each recipient counted in one state only.
    const int due = state.Recipients - state.Delivered - state.Held - state.Retrying;
    QStringList parts;
    if (state.Delivered > 0)
        parts << QString("%1 delivered").arg(state.Delivered);
    if (state.Retrying > 0)
        parts << (state.NextAttempt ? QString("%1 retrying at %2").arg(state.Retrying).arg(AtText(*state.NextAttempt))
                                    : QString("%1 retrying").arg(state.Retrying));
    // The queued count is given only beside another state; when every recipient is due, parts
    // stays empty and the result is plain "Queued".
    if (due > 0 && (!parts.isEmpty() || state.Held > 0))
        parts << QString("%1 queued").arg(due);
    if (state.Held > 0) {
        // Held recipients come first because they need someone to act; the other counts follow in
        // brackets, as in "Held: 1 of 3 (2 delivered)".
        const QString held = QString("Held: %1 of %2").arg(state.Held).arg(state.Recipients);
        return parts.isEmpty() ? held : held + " (" + parts.join(", ") + ")";
    }
    return parts.isEmpty() ? QStringLiteral("Queued") : parts.join(", ");
}

}  // namespace

TLedgerKey LedgerKey(const QString& sendMethod, int32_t autoForwardID)
{
    // The comparison is case-sensitive, and any text other than these two, even an empty one,
    // gives the Email channel.
    const TDeliveryChannel channel = sendMethod == QLatin1String("SMS")        ? TDeliveryChannel::SMS
                                     : sendMethod == QLatin1String("Pushover") ? TDeliveryChannel::Pushover
                                                                               : TDeliveryChannel::Email;
    return {channel, autoForwardID};
}

TDeliveryCell DeliveryCell(const TLedgerEntryState* state)
{
    if (!state || state->Recipients == 0)
        return {"Queued", "Not tried yet."};
    TDeliveryCell cell;
    // The choice goes by the number of listed states, not by the Recipients counter, so front()
    // has an element to return.
    cell.Summary = state->RecipientStates.size() == 1 ? SingleSummary(state->RecipientStates.front())
                                                      : CountedSummary(*state);
    QStringList lines;
    for (const TRecipient& r : state->RecipientStates)
        lines << RecipientLine(r);
    cell.Details = lines.join('\n');
    return cell;
}

TDeliveryCell NotKnownHereCell(const QString& ledgerPath)
{
    return {"Not known on this computer",
            "The delivery ledger " + QDir::toNativeSeparators(ledgerPath)
                + " is not on this computer: what was delivered is known only where the Orvalet 6 service runs."};
}

QString TDeliveryStatus::LedgerPath() const { return ToQ(TDeliveryLedger::PathIn(ToStd(FDataFolder))); }

bool TDeliveryStatus::LedgerHere() const { return QFileInfo(LedgerPath()).isFile(); }

std::map<TLedgerKey, TLedgerEntryState> TDeliveryStatus::EntryStates() const
{
    // Without the file the ledger is not opened at all; the caller gets an empty map, which looks
    // the same as a ledger without entries, so LedgerHere must tell them apart.
    if (!LedgerHere())
        return {};
    TDeliveryLedger ledger(ToStd(LedgerPath()));
    return ledger.EntryStates();
}

int TDeliveryStatus::ReleaseHeld(const std::vector<TLedgerKey>& entries) const
{
    if (!LedgerHere())
        return 0;
    TDeliveryLedger ledger(ToStd(LedgerPath()));
    // An empty list means all entries, so a caller with nothing selected must not pass its empty
    // selection on.
    return ledger.ReleaseHeld(entries);
}

}  // namespace manager
