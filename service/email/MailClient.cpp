/*
 * Runs the sending side that the mail clients share. SendEmail turns the adapter's message into
 * text, settles how to log in, runs the SMTP session and leaves the outcome in SessionResult,
 * ProcessingSuccessful and PasswordSentInClear. An account with an OAuth client goes through
 * RunTokenSession, which may call RunLoggedSession twice; other accounts call it once. The session
 * itself goes through a runner held once for the whole process. RecipientAttempts works on a
 * finished result and splits it into one outcome for each address line.
 */
#include "service/email/MailClient.h"

#include <optional>
#include <string>

#include "common/BwActivityLogs.h"
#include "service/DeliveryOutcomes.h"
#include "common/LocalSettings.h"
#include "common/WallClock.h"
#include "service/ServiceLog.h"
#include "service/email/OAuthTokenSource.h"

namespace {

TSmtpSessionRunner& SessionRunner()
{
    // Built on first use, so a runner can be set even while other files' globals are still being
    // constructed.
    static TSmtpSessionRunner runner;
    return runner;
}

}  // namespace

TSmtpSessionRunner SetSmtpSessionRunner(TSmtpSessionRunner runner)
{
    TSmtpSessionRunner previous = std::move(SessionRunner());
    // A moved-from std::function holds an unspecified value, so the slot must be assigned again
    // even when runner is empty.
    SessionRunner() = std::move(runner);
    return previous;
}

TSmtpSessionResult TMailClient::RunSession(const TSmtpSessionSettings& settings,
                                           const TSmtpSessionEvents& events) const
{
    const TSmtpSessionRunner& runner = SessionRunner();
    return runner ? runner(*this, settings, events) : RunSmtpSession(settings, events);
}

void TMailClient::WriteLogLine(const std::string& text) const
{
    if (LogActive && !LogFilename.empty())
        AppendLogLine(LogFilename, FormatLogTimestamp() + " - " + text);
}

void TMailClient::AddLogLine(const std::string& text)
{
    Log.push_back(text);
    WriteLogLine(text);
}

void TMailClient::ApplyLocalSessionSettings(TSmtpSessionSettings& settings)
{
    const TLocalSettings& local = LocalSettings();
    // A session is always bounded: a value below one second means the default.
    settings.TimeoutMs = static_cast<long>(local.PositiveInteger("smtp_timeout")) * 1000;
    settings.GreetingName = local.Text("smtp_helo_name");
    settings.CAFile = local.Text("smtp_ca_file");
    settings.AllowUntrustedCertificate = local.Boolean("smtp_allow_untrusted_certificate");
    if (settings.AllowUntrustedCertificate && settings.TlsMode != TSmtpTlsMode::None)
        AddLogLine("The mail server's certificate is not checked (smtp_allow_untrusted_certificate is on).");
}

TSmtpSessionResult TMailClient::RunLoggedSession(const TSmtpSessionSettings& settings)
{
    // Set through a captured reference while the session runs, so a session that never connected
    // gets no closing line after its outcome.
    bool connected = false;
    TSmtpSessionEvents events;
    events.OnConnected = [&] {
        connected = true;
        LogConnected();
    };
    events.OnReply = [this](const TSmtpReply& reply) {
        if (Transcript)
            for (const auto& line : reply.Lines)
                Transcript("S: " + line);
        LogReply(reply);
    };
    if (Transcript)
        events.OnCommand = [this](const std::string& line) { Transcript("C: " + line); };
    events.OnEhloReply = [this](const TSmtpReply& reply) { LogEhloReply(reply); };

    LogConnecting();
    TSmtpSessionResult result = RunSession(settings, events);
    LogOutcome(result);
    if (connected)
        LogDisconnected();
    return result;
}

TSmtpSessionResult TMailClient::NoTokenResult(const std::string& reason)
{
    const std::string line = std::string(kNoAccessTokenError) + reason;
    AddLogLine(line);
    WriteErrorLog(line);
    // No server replies are filled in, so RecipientAttempts reports a temporary failure for each
    // address, with this line as its answer.
    TSmtpSessionResult result;
    result.ErrorMessage = line;
    return result;
}

TSmtpSessionResult TMailClient::RunTokenSession(TSmtpSessionSettings s, const TOAuthClient& oauth)
{
    TOAuthTokenSource& tokens = TOAuthTokenSource::Shared();
    TSmtpSessionResult result;
    // Only a refused login leads to a second round; any other result ends the loop, so a message
    // that failed for another reason is not sent again here. A second refusal is returned as it
    // is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            s.Password = tokens.AccessToken(oauth);
        } catch (const EOAuthTokenError& e) {
            return NoTokenResult(e.what());
        }
        result = RunLoggedSession(s);
        if (!result.AuthenticationRefused)
            break;
        // The token is reported as refused after either round, but the line below is logged only
        // when another round follows.
        tokens.Refused(s.Password);
        if (attempt == 0)
            AddLogLine("The mail server refused the access token; asking the token endpoint for a new one.");
    }
    return result;
}

void TMailClient::SendEmail()
{
    TSmtpSessionSettings s = SessionSettings();
    s.Message = BuildMailMessage(Message(), WallClockTime());  // a refused address throws here, before connecting
    std::optional<TOAuthClient> oauth;
    std::string unusableClient;
    try {
        oauth = LocalOAuthClient(AuthenticationMethod);
    } catch (const EOAuthTokenError& e) {
        // Kept until the local settings are applied; the failure then becomes a session result
        // instead of an exception leaving SendEmail.
        unusableClient = e.what();
    }
    if (oauth) {
        // XOAUTH2 alone, and a bearer token goes out only encrypted.
        s.Mechanisms = {"XOAUTH2"};
        if (s.TlsMode == TSmtpTlsMode::None || s.TlsMode == TSmtpTlsMode::StartTlsIfOffered)
            s.TlsMode = TSmtpTlsMode::StartTls;
    }
    // Has to follow the TLS change above, because the certificate warning depends on the final
    // TlsMode.
    ApplyLocalSessionSettings(s);

    if (!unusableClient.empty())
        SessionResult = NoTokenResult(unusableClient);
    else if (oauth)
        SessionResult = RunTokenSession(std::move(s), *oauth);
    else
        SessionResult = RunLoggedSession(s);
    ProcessingSuccessful = SessionResult.Success;
    PasswordSentInClear = SessionResult.PasswordSentInClear;
}

std::vector<std::string> TMailClient::EnvelopeOf(std::initializer_list<const std::string*> lists)
{
    std::vector<std::string> recipients;
    for (const std::string* list : lists)
        for (auto& address : EnvelopeAddresses(ParseRecipientText(*list)))
            recipients.push_back(std::move(address));
    return recipients;
}

namespace {

// The replies that answer one address line: the one in its place when each
// reply so far answers the address in its place (one RCPT per line), else
// those naming it.
std::vector<const TSmtpReply*> RepliesFor(const TStringList& addresses, std::size_t index,
                                          const TSmtpSessionResult& session)
{
    const auto& replies = session.RecipientReplies;
    bool inPlace = replies.size() <= addresses.size();
    for (std::size_t i = 0; inPlace && i < replies.size(); ++i)
        inPlace = addresses[i].find(replies[i].Recipient) != std::string::npos;
    std::vector<const TSmtpReply*> found;
    if (inPlace) {
        if (index < replies.size())
            found.push_back(&replies[index].Reply);
        return found;
    }
    for (const auto& r : replies)
        if (!r.Recipient.empty() && addresses[index].find(r.Recipient) != std::string::npos)
            found.push_back(&r.Reply);
    return found;
}

std::string OneLine(const TSmtpReply& reply)
{
    std::string text;
    for (const auto& line : reply.Lines)
        text += (text.empty() ? "" : " ") + line;
    return text;
}

}  // namespace

std::vector<TAttempt> RecipientAttempts(const TStringList& addresses, const TSmtpSessionResult& session)
{
    std::vector<TAttempt> attempts;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        TAttempt a{addresses[i], TDeliveryOutcome::TemporaryFailure, session.ErrorMessage, {}};
        const std::vector<const TSmtpReply*> replies = RepliesFor(addresses, i, session);
        const TSmtpReply* refusal = nullptr;
        // The first refusal stands unless a later one is 5xx: 250, 450, 550 for one line picks
        // 550, while 450, 451 keeps 450. One refused address thus decides the whole line, even if
        // others on it were accepted.
        for (const TSmtpReply* r : replies)
            if (r->Code / 100 != 2 && (!refusal || r->Code / 100 == 5))
                refusal = r;
        if (refusal) {
            a.Outcome = OutcomeOfSmtpReply(refusal->Code);
            a.Answer = OneLine(*refusal);
        } else if (!replies.empty() && session.Success) {
            a.Outcome = TDeliveryOutcome::Delivered;
            a.Answer = OneLine(session.MessageReply);
        } else if (!replies.empty() && session.MessageReply.Code / 100 == 5) {
            a.Outcome = TDeliveryOutcome::PermanentFailure;
            a.Answer = OneLine(session.MessageReply);
        }
        if (a.Answer.empty())
            a.Answer = "no answer from the mail server";
        // Passed on for temporary failures alone, so a delivered or permanently refused address
        // never carries it.
        a.PeerDown = a.Outcome == TDeliveryOutcome::TemporaryFailure && session.PeerDown;
        attempts.push_back(std::move(a));
    }
    return attempts;
}
