#pragma once
// The Pushover provider: one object per batch renders every queued row of the
// batch through the Pushover template and pushes it with our push client.
#include <string>

#include "PushoverClient.h"
#include "ShortMessageProvider.h"

class TPushoverProvider : public TShortMessageProvider {
public:
    // Set by the Pushover module before the batch.
    std::string ApplicationKey;
    std::string UserKey;

    // True when the template file can be used; logs E700/E701 otherwise.
    bool ParameterCheck() override;

    // The batch over DataSource, from its current row.
    void ProcessPhoneMessages();
    void ProcessTextMessages();

    // Push one message; true when it was delivered. A phone message goes to
    // each device on its own and counts as delivered when one device took
    // it; a text message goes once to all devices. Throw when the template
    // cannot be read.
    bool SendPhoneMessage(const TPhoneMessageData& Data, const TStrings& Devices) override;
    bool SendTextMessage(const TTextMessageData& Data, const TStrings& Devices) override;

    // The push client (tests point it at a local server).
    TPushoverClient& Pushover() { return FPushover; }

protected:
    std::string NoAddressesLine(bool phoneMessages) const override;
    std::string RowErrorPrefix(bool phoneMessages) const override;

private:
    // Pushes one notification; true when accepted. Logs a refusal and a failure.
    bool Push(const std::string& Title, const std::string& Text, const std::string& Device, bool logRefusalAsError);

    TPushoverClient FPushover;
    std::string FMobileDevices;  // the devices of the text message being sent, each followed by CR LF
};
