#include "EmailModule.h"

#include <memory>

#include "BwEmailMessages.h"
#include "FieldRelay.h"
#include "ChannelModules.h"
#include "Globals.h"

namespace {

// What the processors take from Global: the account and sender, the subject
// rule, and the engine settings from AuthenticationMethods.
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

using TMethodsToProcessor = TFieldRelays<TAuthenticationMethods, TBaseEmailMessages>;
const TMethodsToProcessor kEngineFields = {
    TMethodsToProcessor::Field(&TAuthenticationMethods::SSLConnection, &TBaseEmailMessages::SSLConnection),
    TMethodsToProcessor::Field(&TAuthenticationMethods::ESMTP, &TBaseEmailMessages::ESMTP),
    TMethodsToProcessor::Field(&TAuthenticationMethods::Authentication, &TBaseEmailMessages::Authentication),
    TMethodsToProcessor::Field(&TAuthenticationMethods::AuthenticationMethod,
                               &TBaseEmailMessages::AuthenticationMethod),
    TMethodsToProcessor::Field(&TAuthenticationMethods::EHLO, &TBaseEmailMessages::EHLO),
    TMethodsToProcessor::Field(&TAuthenticationMethods::SASL, &TBaseEmailMessages::SASL),
    TMethodsToProcessor::Field(&TAuthenticationMethods::SASLOnly, &TBaseEmailMessages::SASLOnly),
    TMethodsToProcessor::Field(&TAuthenticationMethods::UseTLS, &TBaseEmailMessages::UseTLS),
    TMethodsToProcessor::Field(&TAuthenticationMethods::TLS, &TBaseEmailMessages::TLS),
    TMethodsToProcessor::Field(&TAuthenticationMethods::TLS11, &TBaseEmailMessages::TLS11),
    TMethodsToProcessor::Field(&TAuthenticationMethods::TLS12, &TBaseEmailMessages::TLS12),
    TMethodsToProcessor::Field(&TAuthenticationMethods::SSL2, &TBaseEmailMessages::SSL2),
    TMethodsToProcessor::Field(&TAuthenticationMethods::SSL3, &TBaseEmailMessages::SSL3),
};

void SetAccountSettings(TBaseEmailMessages& p)
{
    kAccountFields.Copy(Global, p);
    kEngineFields.Copy(Global.AuthenticationMethods, p);
}

void SetProcessorSettings(TEmailPhoneMessages& p)
{
    SetAccountSettings(p);
    const TMessageLabels& l = Global.MessageLabels;
    p.LabelMessageTitle = l.MessageTitle;
    p.LabelCameToSeeYou = l.CameToSeeYou;
    p.LabelNoActionReq = l.NoActionReq;
    p.LabelPhoned = l.Phoned;
    p.LabelPleasePhone = l.PleasePhone;
    p.LabelReturnedCall = l.ReturnedCall;
    p.LabelWantsToSeeYou = l.WantsToSeeYou;
    p.LabelWillBeInAt = l.WillBeInAt;
    p.LabelWillDropBy = l.WillDropBy;
    p.LabelWillPhoneAgain = l.WillPhoneAgain;
    p.LabelTo = l.ToLabel;
    p.LabelCaller = l.CallerLabel;
    p.LabelFrom = l.FromLabel;
}

void SetProcessorSettings(TEmailTextMessages& p) { SetAccountSettings(p); }

std::unique_ptr<TBatchProcessor> CreateEmailProcessor(bool phoneMessages)
{
    std::unique_ptr<TBaseEmailMessages> processor;
    if (phoneMessages) {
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

std::unique_ptr<TChannelModule> CreateEmailModule(TdmMain& dataModule)
{
    return std::make_unique<TdmEmail>(dataModule);
}
