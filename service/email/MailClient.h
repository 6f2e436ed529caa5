#pragma once
// What the three mail client adapters share: the Log list that the processor
// copies into its own log, the optional log file (the main activity log), the
// outcome, the recipients and the subject, and the session limits and TLS
// trust taken from the local settings.
#include <string>
#include <vector>

#include "DeliveryLedger.h"
#include "SmtpSession.h"

using TStringList = std::vector<std::string>;

class TMailClient {
public:
    virtual ~TMailClient() = default;

    // Opens one SMTP session, sends one message, closes the session. Failures
    // of the session are reported through ProcessingSuccessful and the logs;
    // a message that cannot be built (a refused address) throws before any
    // connection is made.
    virtual void SendEmail() = 0;
    // The message text: the rendered template lines.
    virtual void SetBody(const TStringList& lines) = 0;

    TStringList Log;
    bool LogActive = false;
    std::string LogFilename;
    bool ProcessingSuccessful = false;
    std::string SendTo;   // addresses separated by commas
    std::string Subject;
    // What the last session told: each recipient's reply, the verdict on the message.
    TSmtpSessionResult SessionResult;

protected:
    // "yyyy-mm-dd  hh:mm:ss - " + text in LogFilename when LogActive is set
    // and the name is not empty.
    void WriteLogLine(const std::string& text) const;
    // The line in Log and in the log file.
    void AddLogLine(const std::string& text);

    // smtp_timeout, smtp_ca_file and smtp_allow_untrusted_certificate; when a
    // TLS session will not check the certificate, says so in both logs.
    void ApplyLocalSessionSettings(TSmtpSessionSettings& settings);
};

// Each address's outcome from one session to all of them: its RCPT reply
// (5xx permanent, 4xx temporary), else the server's verdict on the message
// (taken: delivered; 5xx: permanent; anything else, a lost connection
// included: temporary).
std::vector<TAttempt> RecipientAttempts(const TStringList& addresses, const TSmtpSessionResult& session);
