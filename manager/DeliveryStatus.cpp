#include "manager/DeliveryStatus.h"

#include <QDateTime>
#include <QFileInfo>

#include "manager/ManagerGlobals.h"

namespace manager {

TLedgerKey LedgerKey(const QString& sendMethod, int32_t autoForwardID)
{
    const TDeliveryChannel channel = sendMethod == QLatin1String("SMS")        ? TDeliveryChannel::SMS
                                     : sendMethod == QLatin1String("Pushover") ? TDeliveryChannel::Pushover
                                                                               : TDeliveryChannel::Email;
    return {channel, autoForwardID};
}

QString StatusText(const TLedgerEntryState* state)
{
    if (!state)
        return QStringLiteral("Queued");
    if (state->Held > 0)
        return QStringLiteral("Held: ") + ToQ(state->HeldReason);
    if (state->Retrying > 0 && state->NextAttempt) {
        const QString at = QDateTime::fromSecsSinceEpoch(*state->NextAttempt).toString(QStringLiteral("HH:mm"));
        const QString attempts = state->Attempts == 1 ? QStringLiteral("1 attempt")
                                                      : QStringLiteral("%1 attempts").arg(state->Attempts);
        return QStringLiteral("Retrying at %1 (%2): %3").arg(at, attempts, ToQ(state->LastAnswer));
    }
    if (state->Delivered > 0)
        return QStringLiteral("Delivered to %1 of %2").arg(state->Delivered).arg(state->Recipients);
    return QStringLiteral("Queued");
}

QString TDeliveryStatus::LedgerPath() const
{
    return ToQ(TDeliveryLedger::PathIn(ToStd(FDataFolder)));
}

std::map<TLedgerKey, TLedgerEntryState> TDeliveryStatus::EntryStates() const
{
    if (!QFileInfo(LedgerPath()).isFile())
        return {};
    TDeliveryLedger ledger(ToStd(LedgerPath()));
    return ledger.EntryStates();
}

int TDeliveryStatus::ReleaseHeld(const std::vector<TLedgerKey>& entries) const
{
    if (!QFileInfo(LedgerPath()).isFile())
        return 0;
    TDeliveryLedger ledger(ToStd(LedgerPath()));
    return ledger.ReleaseHeld(entries);
}

}  // namespace manager
