#include "service/pushover/PushoverModule.h"

#include <memory>

#include "service/Globals.h"
#include "service/TestMessageText.h"
#include "service/TranscriptMasking.h"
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
        TTestMessageReport report = ReportOfTestAttempt(attempt, "Pushover", std::move(transcript));
        // A failed request's text may name the URL, and with it a credential.
        report.Summary = MaskCredentials(report.Summary, {Global.PushoverSettings.ApplicationKey, Global.PushoverSettings.UserKey});
        return report;
    } catch (const std::exception& e) {
        return {test_message::kFailed,
                MaskCredentials(std::string("The test message could not be sent: ") + e.what(), {Global.PushoverSettings.ApplicationKey, Global.PushoverSettings.UserKey}),
                std::move(transcript)};
    }
}
