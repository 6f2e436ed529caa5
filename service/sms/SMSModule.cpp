/*
 * Turns the provider name in the settings into a gateway object and feeds it to the two ways of
 * sending: the batch runner, through the factory handed to the base class, and the test message.
 * Either way the account and the settings go into the provider before anything is sent, and an
 * unknown name ends in an exception.
 */
#include "service/sms/SMSModule.h"

#include <memory>
#include <stdexcept>

#include "service/Globals.h"
#include "service/TestMessageText.h"
#include "service/sms/BwSMSMessages.h"

namespace {

class ESMSProviderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The provider the settings name (exact spelling; "Clickatel" is accepted too).
std::unique_ptr<TBaseSMSProvider> CreateProvider(const std::string& name)
{
    if (name == "Clickatell" || name == "Clickatel")
        return std::make_unique<TClickatell>();
    if (name == "SMS Global")
        return std::make_unique<TSMSGlobal>();
    throw ESMSProviderError("The SMS provider \"" + name + "\" is not supported; no SMS messages were sent.");
}

std::unique_ptr<TBatchProcessor> CreateSMSProcessor(bool phoneMessages)
{
    std::unique_ptr<TBaseSMSProvider> provider = CreateProvider(Global.SMSSettings.Provider);
    provider->Account = Global.SMSSettings;
    provider->TakeSettings(phoneMessages);
    return provider;
}

}  // namespace

TdmSMS::TdmSMS(TdmMain& dataModule) : TBatchChannelModule(dataModule, kSMSBatches, &CreateSMSProcessor) {}

TTestMessageReport TdmSMS::SendTestMessage(const std::string& recipient)
{
    const TSMSSettings& account = Global.SMSSettings;
    // The provider is created inside the callback, so an unsupported name throws while the test
    // run is under way, not before it starts.
    return RunShortMessageTest("The SMS gateway", {account.Password, account.HTTPAPIID}, [&](auto transcript) {
        std::unique_ptr<TBaseSMSProvider> provider = CreateProvider(account.Provider);
        provider->Account = account;
        provider->TakeSettings(false);
        provider->Transcript = transcript;
        return provider->SendTestMessage(recipient, TestMessageText());
    });
}
