#include "service/sms/SMSModule.h"

#include <memory>
#include <stdexcept>

#include "service/Globals.h"
#include "service/TestMessageText.h"
#include "service/TranscriptMasking.h"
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
    std::vector<std::string> transcript;
    try {
        std::unique_ptr<TBaseSMSProvider> provider = CreateProvider(Global.SMSSettings.Provider);
        provider->Account = Global.SMSSettings;
        provider->TakeSettings(false);
        provider->Transcript = [&transcript](const std::string& line) { transcript.push_back(line); };
        const TAttempt attempt = provider->SendTestMessage(recipient, TestMessageText());
        TTestMessageReport report = ReportOfTestAttempt(attempt, "The SMS gateway", std::move(transcript));
        // A failed request's text may name the URL, and with it a credential.
        report.Summary = MaskCredentials(report.Summary, {Global.SMSSettings.Password, Global.SMSSettings.HTTPAPIID});
        return report;
    } catch (const std::exception& e) {
        return {test_message::kFailed,
                MaskCredentials(std::string("The test message could not be sent: ") + e.what(), {Global.SMSSettings.Password, Global.SMSSettings.HTTPAPIID}),
                std::move(transcript)};
    }
}
