#pragma once
// One SMTP session on libcurl: connect, greet, optionally secure and
// authenticate, send one message to its recipients, quit. The three mail
// client adapters describe the session they want with TSmtpSessionSettings
// and turn its events into their own log lines.
#include <functional>
#include <string>
#include <vector>

enum class TSmtpTlsMode {
    None,               // plain SMTP
    StartTlsIfOffered,  // STARTTLS when the server announces it, else plain
    StartTls,           // STARTTLS required
    Implicit            // TLS from the first byte
};

// Lowest TLS protocol version accepted; Default leaves it to the TLS library.
enum class TTlsMinimum { Default, TLS1_0, TLS1_1, TLS1_2 };

struct TSmtpSessionSettings {
    std::string Host;
    int Port = 25;
    TSmtpTlsMode TlsMode = TSmtpTlsMode::None;
    TTlsMinimum MinimumTls = TTlsMinimum::Default;
    // Peers are verified against the system store (or CAFile) and the host
    // name unless AllowUntrustedCertificate is set.
    std::string CAFile;
    bool AllowUntrustedCertificate = false;
    // Authentication happens when Username or Password is not empty.
    std::string Username;
    std::string Password;
    std::vector<std::string> Mechanisms;  // SASL names; empty: any the server offers
    long ConnectTimeoutMs = 0;            // 0: the library's default
    long TimeoutMs = 0;                   // the whole session, QUIT included; 0: none
    // The name given in EHLO; empty: SmtpGreetingName's choice (SmtpGreeting.h).
    std::string GreetingName;
    std::string MailFrom;                 // a bare address, or empty for the null sender
    std::vector<std::string> Recipients;  // bare addresses
    std::string Message;                  // RFC 5322 text, CR LF line ends
};

// One complete server reply: its code and its lines as received.
struct TSmtpReply {
    int Code = 0;
    std::vector<std::string> Lines;
    std::string Text() const;  // the lines joined by CR LF
};

struct TSmtpSessionEvents {
    std::function<void()> OnConnected;                  // the greeting arrived
    std::function<void(const TSmtpReply&)> OnReply;     // every server reply
    std::function<void(const TSmtpReply&)> OnEhloReply; // the (last) EHLO reply
    // Every line the client sends before the message text, as it may be
    // shown: an AUTH line keeps only its mechanism and the lines that answer
    // the server's challenges are masked, so no password or token is in it.
    std::function<void(const std::string&)> OnCommand;
};

// The server's reply to one recipient's RCPT command.
struct TSmtpRecipientReply {
    std::string Recipient;
    TSmtpReply Reply;
};

struct TSmtpSessionResult {
    // The message was taken for at least one recipient (a refused recipient
    // does not stop the others; RecipientReplies tells which were taken).
    bool Success = false;
    std::string ErrorMessage;   // when not Success
    // The server could not be reached, or did not answer in time.
    bool PeerDown = false;
    // The last reply before QUIT (for a delivered message, the answer to the
    // message text); 0 and empty when the server never answered.
    int LastReplyCode = 0;
    std::string LastReplyText;
    // The password (PLAIN, LOGIN) or token (XOAUTH2) went out before the
    // connection was encrypted.
    bool PasswordSentInClear = false;
    // Every recipient the server answered, in the order asked.
    std::vector<TSmtpRecipientReply> RecipientReplies;
    // The server's verdict on the message itself: its refusal of DATA, or its
    // answer to the message text; code 0 when it gave none.
    TSmtpReply MessageReply;
    // The server refused the login (535, or an XOAUTH2 token refused with its
    // error challenge): nothing was sent.
    bool AuthenticationRefused = false;
};

// Runs the whole session. Never throws for network, TLS, authentication or
// server failures: they come back in the result. An address that does not
// parse or an unusable greeting name fails the session before it connects.
TSmtpSessionResult RunSmtpSession(const TSmtpSessionSettings& settings, const TSmtpSessionEvents& events);

// The libcurl login options for a mechanism list ("AUTH=PLAIN;AUTH=LOGIN").
std::string SmtpLoginOptions(const std::vector<std::string>& mechanisms);
