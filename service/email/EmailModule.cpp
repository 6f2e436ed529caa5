/*
 * Supplies the batch module with email processors set up from Global, and sends the test message
 * with the same settings. The constructor hands CreateEmailProcessor to the base class as the
 * factory; it picks the phone or text processor, fills it and turns its log on. SendTestMessage
 * goes through the same settings functions, so a test uses the account that queued messages use.
 */
#include "service/email/EmailModule.h"

#include <memory>

#include "service/email/BwEmailMessages.h"
#include "service/FieldRelay.h"
#include "service/Globals.h"
#include "service/TestMessageText.h"
#include "service/email/EmailTestMessage.h"

namespace {

// What the processors take from Global besides the engine settings (the
// AuthenticationMethods record, taken whole): the account and sender, the
// subject rule, the detailed-log switch.
using TGlobalToProcessor = TFieldRelays<TGlobal, TBaseEmailMessages>;
const TGlobalToProcessor kAccountFields = {
    TGlobalToProcessor::Field(&TGlobal::SMTPServer, &TBaseEmailMessages::SMTPServer),
    TGlobalToProcessor::Field(&TGlobal::SMTPPort, &TBaseEmailMessages::SMTPPort),
    TGlobalToProcessor::Field(&TGlobal::SMTPUsername, &TBaseEmailMessages::SMTPUsername),
    TGlobalToProcessor::Field(&TGlobal::SMTPPassword, &TBaseEmailMessages::SMTPPassword),
    TGlobalToProcessor::Field(&TGlobal::EmailSubject, &TBaseEmailMessages::EmailSubject),
    TGlobalToProcessor::Field(&TGlobal::EmailSubjectFormat, &TBaseEmailMessages::EmailSubjectFormat),
    TGlobalToProcessor::Field(&TGlobal::EmailSubjectField, &TBaseEmailMessages::EmailSubjectField),
    TGlobalToProcessor::Field(&TGlobal::SenderEmail, &TBaseEmailMessages::FromEmailAddress),
    TGlobalToProcessor::Field(&TGlobal::SenderName, &TBaseEmailMessages::FromName),
    TGlobalToProcessor::Field(&TGlobal::DetailedLog, &TBaseEmailMessages::DetailedLog),
};

void SetAccountSettings(TBaseEmailMessages& p)
{
    kAccountFields.Copy(Global, p);
    // The cast picks out the TAuthenticationMethods part of the processor, so the whole record is
    // assigned at once and the account fields copied above stay as they are.
    static_cast<TAuthenticationMethods&>(p) = Global.AuthenticationMethods;
}

void SetProcessorSettings(TEmailPhoneMessages& p)
{
    SetAccountSettings(p);
    p.Labels = Global.MessageLabels;
}

void SetProcessorSettings(TEmailTextMessages& p) { SetAccountSettings(p); }

std::unique_ptr<TBatchProcessor> CreateEmailProcessor(bool phoneMessages)
{
    std::unique_ptr<TBaseEmailMessages> processor;
    if (phoneMessages) {
        // The settings go in while the pointer still has the concrete type, because the
        // SetProcessorSettings overload is chosen at compile time and only the phone one copies
        // the labels.
        auto phone = std::make_unique<TEmailPhoneMessages>();
        SetProcessorSettings(*phone);
        processor = std::move(phone);
    } else {
        auto text = std::make_unique<TEmailTextMessages>();
        SetProcessorSettings(*text);
        processor = std::move(text);
    }
    processor->SetLogActive(true);
    return processor;
}

}  // namespace

TdmEmail::TdmEmail(TdmMain& dataModule) : TBatchChannelModule(dataModule, kEmailBatches, &CreateEmailProcessor) {}

TTestMessageReport TdmEmail::SendTestMessage(const std::string& recipient)
{
    // This processor only carries the account settings into the test and is not run as a batch.
    TEmailTextMessages settings;
    SetProcessorSettings(settings);
    try {
        return SendEmailTestMessage(settings, recipient);
    } catch (const std::exception& e) {
        // Errors during sending are already reported inside SendEmailTestMessage with their
        // transcript; this catches what is thrown outside that step, so the transcript is empty.
        return {test_message::kFailed, std::string("The test message could not be sent: ") + e.what(), {}};
    }
}
