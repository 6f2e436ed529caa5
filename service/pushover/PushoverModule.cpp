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
    std::vector<std::string> transcript;
    try {
        auto provider = std::make_unique<TPushoverProvider>();
        provider->Account = Global.PushoverSettings;
        provider->TakeSettings(false);
        provider->Transcript = [&transcript](const std::string& line) { transcript.push_back(line); };
        const TAttempt attempt = provider->SendTestMessage(kTestMessageSubject, TestMessageText(), recipient);
        return ReportOfTestAttempt(attempt, "Pushover", std::move(transcript));
    } catch (const std::exception& e) {
        return {test_message::kFailed, std::string("The test message could not be sent: ") + e.what(),
                std::move(transcript)};
    }
}
