#pragma once
// Builds the RFC 5322 / MIME text of one plain-text email: Date and
// Message-ID headers, a UTF-8 body, Subject and display names encoded as
// RFC 2047 words when they are not plain ASCII. No header value ever carries a
// raw CR or LF: line breaks in the subject or a display name become spaces,
// and an address that does not parse (MailAddress.h) is refused.
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/email/MailAddress.h"

class EMailMessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TMailMessage {
    std::string FromName;       // display name, may be empty
    std::string FromAddress;    // required
    std::string ReplyTo;        // address, may be empty
    std::vector<TMailAddress> To;  // the header keeps their display names
    std::vector<TMailAddress> Cc;
    std::string Subject;        // UTF-8
    std::string Body;           // UTF-8; any line ends
    std::string Mailer;         // X-Mailer, may be empty
    std::string Priority;       // X-Priority, may be empty
};

// The complete message with CR LF line ends. Throws EMailMessageError for a
// missing sender, no recipient at all, or a refused address.
std::string BuildMailMessage(const TMailMessage& message, std::time_t now);

// The mailboxes of a recipient text in comma-text form (CommaText): each
// entry is an address list of its own ("Jo Baker <jo@example.test>",
// "a@example.test, b@example.test"). Throws EMailMessageError naming the entry
// and the reason when one does not parse.
std::vector<TMailAddress> ParseRecipientText(const std::string& commaText);

// The bare addresses of those mailboxes, for the envelope.
std::vector<std::string> EnvelopeAddresses(const std::vector<TMailAddress>& mailboxes);

// Header helpers, exposed for tests.
std::string EncodeHeaderText(const std::string& text, std::size_t firstLineUsed);
std::string FormatMailbox(const std::string& name, const std::string& address);
std::string FormatRfc5322Date(std::time_t when);
std::string EncodeQuotedPrintable(const std::string& crlfText);
