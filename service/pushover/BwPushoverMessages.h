#pragma once
// The Pushover provider: one object per batch renders every queued row of the
// batch through the Pushover template and pushes it with our push client.
#include <string>

#include "service/pushover/PushoverClient.h"
#include "service/ShortMessageProvider.h"

class TPushoverProvider : public TShortMessageProvider {
public:
    // The keys (ApplicationKey, UserKey), set by the Pushover module before the batch.
    TPushoverSettings Account;

    // True when the template file can be used; logs E700/E701 otherwise.
    bool ParameterCheck() override;

    // The batch over DataSource, from its current row.
    void ProcessPhoneMessages();
    void ProcessTextMessages();

    // Push one message to one device (the "device" value is the name alone)
    // and tell how Pushover answered: delivered; temporary (no connection, a
    // time-out, 5xx, 408, 429 with the time its X-Limit-App-Reset gives, an
    // answer that is not Pushover's); permanent (any other 4xx, a refusal).
    // A device name that is not 1 to 25 characters of A-Z a-z 0-9 _ - is
    // refused without a request. Throw when the template cannot be read.
    TAttempt SendPhoneMessage(const TPhoneMessageData& Data, const std::string& Device) override;
    TAttempt SendTextMessage(const TTextMessageData& Data, const std::string& Device) override;

    // Pushes text as it stands (no template) to one device through the same
    // request as a queued message: the test message.
    TAttempt SendTestMessage(const std::string& Title, const std::string& Text, const std::string& Device);

    // The push client (tests point it at a local server).
    TPushoverClient& Pushover() { return FPushover; }

protected:
    std::string NoAddressesLine(bool phoneMessages) const override;
    std::string RowErrorPrefix(bool phoneMessages) const override;
    TDeliveryChannel Channel() const override { return TDeliveryChannel::Pushover; }

private:
    // Pushes one notification to one device. Logs a refusal and a failure.
    TAttempt Push(const std::string& Title, const std::string& Text, const std::string& Device);
    TAttempt Refused(const std::string& Device) const;

    TPushoverClient FPushover;
};
