#pragma once
// Email addresses as people write them (RFC 5322 mailboxes, UTF-8 allowed as
// RFC 6532 does): a bare address "jo@example.test", a display name and an
// address "Jo Baker <jo@example.test>", a quoted name
// "\"Baker, Jo\" <jo@example.test>", several of them separated by commas.
// Comments in parentheses are skipped; groups and source routes are not
// accepted. CR, LF, NUL and other control characters are never accepted.
//
// Parsing does not throw: a text that does not parse comes back with the
// reason, worded to follow the text it is about ("has no \"@\"").
#include <string>
#include <string_view>
#include <vector>

struct TMailAddress {
    std::string DisplayName;  // unquoted; empty when none was given
    std::string Address;      // local-part@domain, as the envelope carries it
    bool operator==(const TMailAddress&) const = default;
};

struct TAddressList {
    std::vector<TMailAddress> Addresses;
    std::string Error;  // why the text was refused; empty when it parsed
    bool Parsed() const { return Error.empty(); }
};

// A comma-separated list of mailboxes. Empty elements between commas are
// skipped; a text that holds no mailbox at all is refused.
TAddressList ParseAddressList(std::string_view text);

// The mailbox as text that parses back to it: the bare address, or the
// display name in double quotes (quotes and backslashes escaped) and the
// address in angle brackets.
std::string MailboxText(const TMailAddress& mailbox);

// Why a bare address (local-part@domain, nothing around it) cannot be used;
// empty when it can.
std::string AddressError(std::string_view address);

// Entries joined by commas; an entry holding a space, a comma, a double quote
// or a control character is put in double quotes (a quote inside doubled).
std::string CommaText(const std::vector<std::string>& entries);

// The entries of a comma text: the quoting of CommaText undone, surrounding
// blanks dropped and empty entries left out.
std::vector<std::string> SplitCommaText(std::string_view text);
