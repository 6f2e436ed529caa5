/*
 * Makes the mail client for the engine number in the account settings. Each engine has a table
 * that pairs a settings field with the client member taking its value; Make creates the client and
 * copies through the table, and CreateMailClient picks the table by engine. A new account setting
 * reaches a client only when it gets a row in that client's table, or is part of the engine block
 * that MakeClever hands over.
 */
#include "service/email/MailClientFactory.h"

#include "service/email/CleverEmail.h"
#include "service/FieldRelay.h"
#include "service/email/SMTPEmail.h"
#include "service/email/SSLEmail.h"

namespace {

// What each engine's client takes from the processor's settings, under its own names.
using TToSSLEmail = TFieldRelays<TEmailAccountSettings, TSSLEmail>;
// The only table with rows for SSLConnection and EHLO; they reach this client as single fields.
const TToSSLEmail kSSLEmailFields = {
    TToSSLEmail::Field(&TEmailAccountSettings::SMTPServer, &TSSLEmail::SMTPServer),
    TToSSLEmail::Field(&TEmailAccountSettings::SMTPPort, &TSSLEmail::SMTPPort),
    TToSSLEmail::Field(&TEmailAccountSettings::SMTPUsername, &TSSLEmail::UserName),
    TToSSLEmail::Field(&TEmailAccountSettings::SMTPPassword, &TSSLEmail::UserPassword),
    TToSSLEmail::Field(&TEmailAccountSettings::SSLConnection, &TSSLEmail::SSLConnection),
    TToSSLEmail::Field(&TEmailAccountSettings::EHLO, &TSSLEmail::UseEHLO),
    TToSSLEmail::Field(&TEmailAccountSettings::FromEmailAddress, &TSSLEmail::SenderEmail),
    TToSSLEmail::Field(&TEmailAccountSettings::FromName, &TSSLEmail::SenderName),
    TToSSLEmail::Field(&TEmailAccountSettings::AuthenticationMethod, &TSSLEmail::AuthenticationMethod),
};

using TToSMTPEmail = TFieldRelays<TEmailAccountSettings, TSMTPEmail>;
// FromName has no row here, so this client is filled without the account's display name.
const TToSMTPEmail kSMTPEmailFields = {
    TToSMTPEmail::Field(&TEmailAccountSettings::SMTPServer, &TSMTPEmail::MailServer),
    TToSMTPEmail::Field(&TEmailAccountSettings::SMTPPort, &TSMTPEmail::MailPort),
    TToSMTPEmail::Field(&TEmailAccountSettings::SMTPUsername, &TSMTPEmail::Username),
    TToSMTPEmail::Field(&TEmailAccountSettings::SMTPPassword, &TSMTPEmail::Password),
    TToSMTPEmail::Field(&TEmailAccountSettings::ESMTP, &TSMTPEmail::UseESMTP),
    TToSMTPEmail::Field(&TEmailAccountSettings::AuthenticationMethod, &TSMTPEmail::AuthenticationMethod),
    TToSMTPEmail::Field(&TEmailAccountSettings::FromEmailAddress, &TSMTPEmail::Sender),
};

using TToCleverEmail = TFieldRelays<TEmailAccountSettings, TCleverEmail>;
// The security switches have no rows because MakeClever passes them on in the engine block.
const TToCleverEmail kCleverEmailFields = {
    TToCleverEmail::Field(&TEmailAccountSettings::SMTPServer, &TCleverEmail::MailServer),
    TToCleverEmail::Field(&TEmailAccountSettings::SMTPPort, &TCleverEmail::MailPort),
    TToCleverEmail::Field(&TEmailAccountSettings::SMTPUsername, &TCleverEmail::Username),
    TToCleverEmail::Field(&TEmailAccountSettings::SMTPPassword, &TCleverEmail::Password),
    TToCleverEmail::Field(&TEmailAccountSettings::FromEmailAddress, &TCleverEmail::SenderEmail),
    TToCleverEmail::Field(&TEmailAccountSettings::FromName, &TCleverEmail::SenderName),
    TToCleverEmail::Field(&TEmailAccountSettings::AuthenticationMethod, &TCleverEmail::AuthenticationMethod),
};

template <class TClient, class TRelays>
std::unique_ptr<TClient> Make(const TRelays& fields, const TEmailAccountSettings& settings)
{
    auto client = std::make_unique<TClient>();
    fields.Copy(settings, *client);
    return client;
}

// The Clever client takes the engine block whole.
std::unique_ptr<TMailClient> MakeClever(const TEmailAccountSettings& settings)
{
    auto client = Make<TCleverEmail>(kCleverEmailFields, settings);
    // Settings derives from the engine record, so it can be assigned here directly; server, login
    // and sender have already come through the table.
    client->AuthenticationMethods = settings;
    return client;
}

}  // namespace

std::unique_ptr<TMailClient> CreateMailClient(const TEmailAccountSettings& settings)
{
    // The setting is a plain number, so it may match no enumerator: 7, for example, passes every
    // case and ends in the null return. Callers must test the pointer before use.
    switch (static_cast<TEmailEngine>(settings.Authentication)) {
    case TEmailEngine::SSLEmail: return Make<TSSLEmail>(kSSLEmailFields, settings);
    case TEmailEngine::SMTPEmail: return Make<TSMTPEmail>(kSMTPEmailFields, settings);
    case TEmailEngine::CleverEmail: return MakeClever(settings);
    }
    return nullptr;
}
