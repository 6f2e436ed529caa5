#pragma once
// What the three mail client adapters share: SendEmail itself (one SMTP
// session for one message), the Log list that the processor copies into its
// own log, the optional log file (the main activity log), the outcome, the
// recipients and the subject, and the session limits and TLS trust taken from
// the local settings. An adapter adds its settings, its message and its log
// lines.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/DeliveryLedger.h"
#include "common/Text.h"
#include "service/email/MailMessageBuilder.h"
#include "service/email/SmtpSession.h"

class TMailClient;
struct TOAuthClient;

// What runs the SMTP session of a client: RunSmtpSession, or a recorder that
// a test puts in its place to see what reaches the session.
using TSmtpSessionRunner = std::function<TSmtpSessionResult(const TMailClient& client,
                                                            const TSmtpSessionSettings& settings,
                                                            const TSmtpSessionEvents& events)>;

// Puts runner in the place of RunSmtpSession (empty: RunSmtpSession again)
// and returns the one that was in place.
TSmtpSessionRunner SetSmtpSessionRunner(TSmtpSessionRunner runner);

class TMailClient {
public:
    virtual ~TMailClient() = default;

    // Opens one SMTP session, sends one message, closes the session. Failures
    // of the session are reported through ProcessingSuccessful and the logs;
    // a message that cannot be built (a refused address) throws before any
    // connection is made.
    void SendEmail();
    // The message text: the rendered template lines.
    virtual void SetBody(const TStringList& lines) = 0;
    // The session this client would open (tests look at it).
    virtual TSmtpSessionSettings SessionSettings() const = 0;

    // The account's authentication method: 0 user and password, 1 CRAM-MD5,
    // 2 NTLM, 3 Kerberos, 4 XOAUTH2 (kXOAuth2AuthenticationMethod). Engine 1
    // chooses its mechanism by it. With 4 and a token endpoint in the local
    // settings (smtp_oauth_token_url) every engine logs in by XOAUTH2 with an
    // access token from that endpoint in place of the password, and only over
    // TLS (STARTTLS where the engine would speak plain SMTP); a token the
    // server refuses is replaced once and the session tried once more.
    int32_t AuthenticationMethod = 0;

    TStringList Log;
    bool LogActive = false;
    std::string LogFilename;
    bool ProcessingSuccessful = false;
    // The last session sent the account password before encrypting the connection.
    bool PasswordSentInClear = false;
    // The recipients in comma-text form (CommaText, MailAddress.h); each entry
    // is an address list: "Jo Baker <jo@example.test>", "a@x.test, b@x.test".
    std::string SendTo;
    std::string Subject;
    // What the last session told: each recipient's reply, the verdict on the message.
    TSmtpSessionResult SessionResult;
    // When set, receives the session's dialogue line by line: "S: " and each
    // server reply line, "C: " and each client line before the message text
    // (credentials masked, SmtpSession.h). For the test message.
    std::function<void(const std::string&)> Transcript;

protected:
    // The message this client sends (its headers and body).
    virtual TMailMessage Message() const = 0;
    // The adapter's own lines around and during the session, in Log and the
    // log file as each adapter writes them: before connecting, on the
    // server's greeting, on each reply and on the EHLO reply, the outcome,
    // and (when the greeting came) after the session.
    virtual void LogConnecting() {}
    virtual void LogConnected() {}
    virtual void LogReply(const TSmtpReply&) {}
    virtual void LogEhloReply(const TSmtpReply&) {}
    virtual void LogOutcome(const TSmtpSessionResult& result) = 0;
    virtual void LogDisconnected() {}

    // "yyyy-mm-dd  hh:mm:ss - " + text in LogFilename when LogActive is set
    // and the name is not empty.
    void WriteLogLine(const std::string& text) const;
    // The line in Log and in the log file.
    void AddLogLine(const std::string& text);

    // The session, through the runner in place.
    TSmtpSessionResult RunSession(const TSmtpSessionSettings& settings, const TSmtpSessionEvents& events) const;
    // The envelope recipients of the given recipient texts (comma text), in order.
    static std::vector<std::string> EnvelopeOf(std::initializer_list<const std::string*> lists);

private:
    // smtp_timeout, smtp_helo_name, smtp_ca_file and
    // smtp_allow_untrusted_certificate; when a TLS session will not check the
    // certificate, says so in both logs.
    void ApplyLocalSessionSettings(TSmtpSessionSettings& settings);
    // One session with the adapter's log lines around it.
    TSmtpSessionResult RunLoggedSession(const TSmtpSessionSettings& settings);
    // The session of an account whose token comes from the endpoint.
    TSmtpSessionResult RunTokenSession(TSmtpSessionSettings settings, const TOAuthClient& oauth);
    // A session that never started: no access token to be had (E610).
    TSmtpSessionResult NoTokenResult(const std::string& reason);
};

// The start of the line that says no access token could be had for an
// account whose token comes from its endpoint; the reason follows. The send
// counts as a temporary failure of every recipient.
constexpr const char* kNoAccessTokenError = "ERROR (E610): No access token for the mail account: ";

// Each address's outcome from one session to all of them: its RCPT reply
// (5xx permanent, 4xx temporary), else the server's verdict on the message
// (taken: delivered; 5xx: permanent; anything else, a lost connection
// included: temporary).
std::vector<TAttempt> RecipientAttempts(const TStringList& addresses, const TSmtpSessionResult& session);
