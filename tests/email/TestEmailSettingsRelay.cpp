// Every mail-account setting, stored with a value of its own, reaches the mail
// client of each engine and the SMTP session it opens: settings record ->
// Global -> processor -> mail client -> session. A copy left out anywhere on
// the way shows up here as a field with the wrong value.
#include <gtest/gtest.h>

#include <map>

#include "tests/email/NamedCases.h"

#include "service/email/CleverEmail.h"
#include "service/email/EmailModule.h"
#include "tests/support/MemoryDataModule.h"
#include "tests/support/ServiceEnvironment.h"
#include "tests/support/QueueRows.h"
#include "service/email/MailClientFactory.h"
#include "service/email/SMTPEmail.h"
#include "service/email/SSLEmail.h"

namespace {

using TFields = std::map<std::string, std::string>;

// Follows one stored mail account through the phone-message path and compares what arrives at both
// ends as maps of field name to text. SetUp swaps the SMTP session runner for one that records the
// mail client and the session settings and then reports success, so no network is used. The test
// stores the account, runs the email module on queue data held in memory, and checks the recorded
// fields against tables for the engine. The Text overloads turn values into strings, so that a
// mismatch shows which field is wrong. TearDown puts the earlier runner back.
std::string Text(bool value) { return value ? "true" : "false"; }
// The field's type selects the overload: a number 1 becomes "1", a flag becomes "true". The
// expected side must therefore pass the same type as the recorded side.
std::string Text(int value) { return std::to_string(value); }
std::string Text(TSmtpTlsMode mode) { return std::to_string(static_cast<int>(mode)); }
std::string Text(TTlsMinimum minimum) { return std::to_string(static_cast<int>(minimum)); }

std::string CommaList(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

// A header of the message text ("From", "Subject").
std::string Header(const std::string& message, const std::string& name)
{
    // For "Subject" this is "Subject: ", 9 characters, which are skipped below, so a line
    // "Subject: Acme Ltd" yields "Acme Ltd".
    const std::string start = name + ": ";
    std::size_t at = message.find(start);
    // A missing header becomes an empty text and so shows up as a wrong field in the compared map,
    // not as a crash.
    if (at == std::string::npos)
        return {};
    at += start.size();
    // If no line end follows, find returns npos; the length is then larger than what is left, and
    // substr stops at the end of the message.
    return message.substr(at, message.find("\r\n", at) - at);
}

// What a mail client holds, by the names of its own fields.
TFields ClientFields(const TMailClient& client)
{
    // The pointer form of dynamic_cast gives null for another type, so the client types can be
    // tried one after the other.
    if (auto* a = dynamic_cast<const TSSLEmail*>(&client))
        return {{"SMTPServer", a->SMTPServer},     {"SMTPPort", Text(a->SMTPPort)},
                {"UserName", a->UserName},         {"UserPassword", a->UserPassword},
                {"SSLConnection", Text(a->SSLConnection)}, {"UseEHLO", Text(a->UseEHLO)},
                {"SenderEmail", a->SenderEmail},   {"SenderName", a->SenderName}};
    if (auto* a = dynamic_cast<const TSMTPEmail*>(&client))
        return {{"MailServer", a->MailServer}, {"MailPort", Text(a->MailPort)},
                {"Username", a->Username},     {"Password", a->Password},
                {"UseESMTP", Text(a->UseESMTP)}, {"AuthenticationMethod", Text(a->AuthenticationMethod)},
                {"Sender", a->Sender}};
    // The reference form throws std::bad_cast when the type does not fit, so a client of a fourth
    // type fails the test and is not silently misread.
    auto& a = dynamic_cast<const TCleverEmail&>(client);
    // This client keeps the whole record of authentication methods, where the other two have
    // separate fields for the few settings they use.
    const TAuthenticationMethods& m = a.AuthenticationMethods;
    return {{"MailServer", a.MailServer},   {"MailPort", Text(a.MailPort)}, {"Username", a.Username},
            {"Password", a.Password},       {"EHLO", Text(m.EHLO)},         {"SASL", Text(m.SASL)},
            {"SASLOnly", Text(m.SASLOnly)}, {"UseTLS", Text(m.UseTLS)},     {"TLS", Text(m.TLS)},
            {"TLS11", Text(m.TLS11)},       {"TLS12", Text(m.TLS12)},       {"SSL2", Text(m.SSL2)},
            {"SSL3", Text(m.SSL3)},         {"SenderEmail", a.SenderEmail}, {"SenderName", a.SenderName}};
}

TFields SessionFields(const TSmtpSessionSettings& s)
{
    return {{"Host", s.Host},
            {"Port", Text(s.Port)},
            {"Username", s.Username},
            {"Password", s.Password},
            {"TlsMode", Text(s.TlsMode)},
            {"MinimumTls", Text(s.MinimumTls)},
            {"Mechanisms", CommaList(s.Mechanisms)},
            {"MailFrom", s.MailFrom},
            {"From", Header(s.Message, "From")},
            {"Subject", Header(s.Message, "Subject")}};
}

// Every field of the stored account with a value of its own; flags all on or
// all off (so that a flag left at its default shows in one of the two).
TEmailSettings StoredAccount(TEmailEngine engine, bool flags)
{
    TEmailSettings e;
    e.MailServer = "relay.mail.test";
    // The port changes with the flags, so a fixed or left-over port cannot pass both runs.
    e.MailPort = flags ? 2526 : 2527;
    e.AccountUsername = "relay-user";
    e.AccountPassword = "relay-password";
    e.SenderEmail = "desk@relay.test";
    e.SenderName = "Relay Desk";
    TAuthenticationMethods& m = e.AuthenticationMethods;
    m.Authentication = static_cast<int32_t>(engine);
    // These numbers are chosen for their visible effect on the session: method 3 leads to GSSAPI
    // and 2 to NTLM for the SMTPEmail engine. UseTLS 3 leads to implicit TLS and 2 to STARTTLS for
    // CleverEmail.
    m.AuthenticationMethod = flags ? 3 : 2;
    m.UseTLS = flags ? 3 : 2;
    // A loop over pointers sets the ten flags alike. A flag added to the record has to be added
    // here, or it keeps its default in both runs.
    for (bool* flag : {&m.SSLConnection, &m.ESMTP, &m.EHLO, &m.SASL, &m.SASLOnly, &m.TLS, &m.TLS11, &m.TLS12,
                       &m.SSL2, &m.SSL3})
        *flag = flags;
    return e;
}

// The mail client's fields as the engine table says they follow the account.
TFields ExpectedClient(TEmailEngine engine, const TEmailSettings& e)
{
    // The keys must be the same as in ClientFields, because the maps are compared whole: a missing
    // or extra key fails the test just like a wrong value.
    const TAuthenticationMethods& m = e.AuthenticationMethods;
    switch (engine) {
    // This client's UseEHLO follows the account's EHLO flag; the next engine's UseESMTP follows
    // the separate ESMTP flag.
    case TEmailEngine::SSLEmail:
        return {{"SMTPServer", e.MailServer},     {"SMTPPort", Text(e.MailPort)},
                {"UserName", e.AccountUsername},  {"UserPassword", e.AccountPassword},
                {"SSLConnection", Text(m.SSLConnection)}, {"UseEHLO", Text(m.EHLO)},
                {"SenderEmail", e.SenderEmail},   {"SenderName", e.SenderName}};
    // There is no sender name in this table, as the client has just a Sender address. That is also
    // why its From header is expected without a name.
    case TEmailEngine::SMTPEmail:
        return {{"MailServer", e.MailServer},  {"MailPort", Text(e.MailPort)},
                {"Username", e.AccountUsername}, {"Password", e.AccountPassword},
                {"UseESMTP", Text(m.ESMTP)},   {"AuthenticationMethod", Text(m.AuthenticationMethod)},
                {"Sender", e.SenderEmail}};
    case TEmailEngine::CleverEmail:
        return {{"MailServer", e.MailServer},   {"MailPort", Text(e.MailPort)}, {"Username", e.AccountUsername},
                {"Password", e.AccountPassword}, {"EHLO", Text(m.EHLO)},        {"SASL", Text(m.SASL)},
                {"SASLOnly", Text(m.SASLOnly)}, {"UseTLS", Text(m.UseTLS)},     {"TLS", Text(m.TLS)},
                {"TLS11", Text(m.TLS11)},       {"TLS12", Text(m.TLS12)},       {"SSL2", Text(m.SSL2)},
                {"SSL3", Text(m.SSL3)},         {"SenderEmail", e.SenderEmail}, {"SenderName", e.SenderName}};
    }
    // Reached for a value outside the three engines; the empty map then matches no client.
    return {};
}

// The session map lists only departures from the values common to the engines. The test lays it
// over the common map, so an empty one means no difference.
struct RelayCase {
    const char* name;
    TEmailEngine engine;
    bool flags;
    TFields session;  // what the session differs in from engine to engine
};

class EmailSettingsRelay : public ::testing::TestWithParam<RelayCase> {
protected:
    void SetUp() override
    {
        // The call returns the runner that was active before, which is kept for TearDown. The
        // lambda uses the fixture through this, so it must not stay installed after the test.
        FPrevious = SetSmtpSessionRunner(
            [this](const TMailClient& client, const TSmtpSessionSettings& s, const TSmtpSessionEvents&) {
                // Another session would overwrite these maps. The test queues one row with one
                // message, so they describe that one session.
                FClient = ClientFields(client);
                FSession = SessionFields(s);
                // As a server that takes every recipient and the message.
                TSmtpSessionResult result;
                result.Success = true;
                result.LastReplyCode = 250;
                result.LastReplyText = "OK";
                // Every recipient gets a reply of its own with code 250, accepted, so that the
                // processor counts the row as delivered and marks it.
                for (const auto& r : s.Recipients)
                    result.RecipientReplies.push_back({r, {250, {"OK"}}});
                result.MessageReply = {250, {"OK"}};
                return result;
            });
    }
    // Restores the earlier runner even when the test body stopped at a failed check, so later
    // tests do not call into a destroyed fixture.
    void TearDown() override { SetSmtpSessionRunner(std::move(FPrevious)); }

    TServiceEnvironment FEnvironment;
    TMemoryDataModule FData;
    TSmtpSessionRunner FPrevious;
    // This map and FSession stay empty if no session was started, so the comparisons then fail
    // instead of passing unnoticed.
    TFields FClient;
    TFields FSession;
};

TEST_P(EmailSettingsRelay, EveryStoredSettingReachesTheClientAndTheSession)
{
    const RelayCase& c = GetParam();
    TOrvaletSettings own = ClearedOrvaletSettings();
    own.EmailPhoneMessageTemplate = FEnvironment.WriteTemplate("phone.template", "<caller>\r\n");
    // Flags on: the subject from the Company field; off: the custom subject.
    own.EmailSubjectFormat = c.flags ? 2 : 1;
    // Field 1 stands for the Company field. It matters when the format is 2, and the default row
    // then gives the subject "Acme Ltd".
    own.EmailSubjectField = 1;
    own.EmailSubject = "Relayed subject";
    own.DetailedLog = c.flags;
    const TEmailSettings account = StoredAccount(c.engine, c.flags);
    // Has to come before the module is used: TdmEmail is given only the data module, so the
    // settings reach it through the global copy made here.
    CopyLoadedSettings(own, account, {}, {});
    // The key is the name under which ProcessPhoneEmails asks for its queue.
    FData.Queues["GetAutoForwardEmailPhoneMessages"] = PhoneQueue({TQueueRow{}});

    TdmEmail module(FData);
    module.ProcessPhoneEmails();

    EXPECT_EQ(FClient, ExpectedClient(c.engine, account));
    // The values shared by the engines, with no TLS, the default minimum and no mechanism. For
    // SSLEmailFlagsOn the loop below replaces TlsMode by Implicit and leaves the rest.
    TFields session = {{"Host", "relay.mail.test"},         {"Port", Text(account.MailPort)},
                       {"Username", "relay-user"},          {"Password", "relay-password"},
                       {"MailFrom", "desk@relay.test"},     {"MinimumTls", Text(TTlsMinimum::Default)},
                       {"Mechanisms", ""},                  {"TlsMode", Text(TSmtpTlsMode::None)},
                       {"From", "Relay Desk <desk@relay.test>"},
                       {"Subject", c.flags ? "Acme Ltd" : "Relayed subject"}};
    for (const auto& [field, value] : c.session)
        session[field] = value;
    EXPECT_EQ(FSession, session);
    // Expects one marking call for the email channel, with row 1 in it, so the delivery was also
    // reported back to the data module.
    EXPECT_EQ(FData.Marks[TDeliveryChannel::Email], std::vector<TMessageList>{{"1"}});
    // Compares presence with the flag, so the heading must be there with DetailedLog on and must
    // be absent with it off.
    EXPECT_EQ(FEnvironment.ProcessorLog().find("*** Authentication Settings ***") != std::string::npos, c.flags)
        << "DetailedLog";
}

// Each engine runs with all flags on and all off. The minimum TLS differs from the default just
// for CleverEmail with its flags on, where it drops to TLS 1.0.
INSTANTIATE_TEST_SUITE_P(
    Engines, EmailSettingsRelay,
    ::testing::Values(
        RelayCase{"SSLEmailFlagsOn", TEmailEngine::SSLEmail, true, {{"TlsMode", Text(TSmtpTlsMode::Implicit)}}},
        RelayCase{"SSLEmailFlagsOff", TEmailEngine::SSLEmail, false, {}},
        RelayCase{"SMTPEmailFlagsOn", TEmailEngine::SMTPEmail, true,
                  {{"Mechanisms", "GSSAPI"}, {"From", "<desk@relay.test>"}}},
        RelayCase{"SMTPEmailFlagsOff", TEmailEngine::SMTPEmail, false,
                  {{"Mechanisms", "NTLM"}, {"From", "<desk@relay.test>"}}},
        RelayCase{"CleverEmailFlagsOn", TEmailEngine::CleverEmail, true,
                  {{"TlsMode", Text(TSmtpTlsMode::Implicit)}, {"MinimumTls", Text(TTlsMinimum::TLS1_0)}}},
        RelayCase{"CleverEmailFlagsOff", TEmailEngine::CleverEmail, false,
                  {{"TlsMode", Text(TSmtpTlsMode::StartTls)}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
