/*
 * Creates and equips a Pushover provider, either for a batch, through the factory handed to
 * TBatchChannelModule, or for a single test message. Both paths set the account keys and call
 * TakeSettings before the provider is used.
 */
#include "service/pushover/PushoverModule.h"

#include <memory>

#include "service/Globals.h"
#include "service/TestMessageText.h"
#include "service/pushover/BwPushoverMessages.h"

namespace {

std::unique_ptr<TBatchProcessor> CreatePushoverProcessor(bool phoneMessages)
{
    auto provider = std::make_unique<TPushoverProvider>();
    provider->Account = Global.PushoverSettings;
    provider->TakeSettings(phoneMessages);
    return provider;
}

}  // namespace

TdmPushover::TdmPushover(TdmMain& dataModule)
    : TBatchChannelModule(dataModule, kPushoverBatches, &CreatePushoverProcessor)
{
}

TTestMessageReport TdmPushover::SendTestMessage(const std::string& recipient)
{
    const TPushoverSettings& account = Global.PushoverSettings;
    return RunShortMessageTest("Pushover", {account.ApplicationKey, account.UserKey}, [&](auto transcript) {
        auto provider = std::make_unique<TPushoverProvider>();
        provider->Account = account;
        // The test runs with the text message settings, the same choice the factory makes for
        // phoneMessages false.
        provider->TakeSettings(false);
        provider->Transcript = transcript;
        return provider->SendTestMessage(kTestMessageSubject, TestMessageText(), recipient);
    });
}
