/*
 * Sorts raw peer answers into delivery outcomes and prepares outside text for use and logging. The
 * functions share no state and need no order of calls. HeldRecipientLine is the one that builds on
 * others here: ChannelName supplies its channel text, and EscapeControlCharacters keeps the
 * recipient and reason on one line.
 */
#include "service/DeliveryOutcomes.h"

#include <algorithm>
#include <cctype>

TDeliveryOutcome OutcomeOfHttpStatus(int status)
{
    if (status >= 200 && status <= 299)
        return TDeliveryOutcome::Delivered;
    // Must precede the 4xx test: 408 and 429 lie within 400 to 499 and would otherwise count as
    // permanent.
    if (status == 408 || status == 429 || (status >= 500 && status <= 599))
        return TDeliveryOutcome::TemporaryFailure;
    if (status >= 400 && status <= 499)
        return TDeliveryOutcome::PermanentFailure;
    return TDeliveryOutcome::TemporaryFailure;
}

TDeliveryOutcome OutcomeOfSmtpReply(int code)
{
    if (code >= 200 && code <= 299)
        return TDeliveryOutcome::Delivered;
    if (code >= 500 && code <= 599)
        return TDeliveryOutcome::PermanentFailure;
    return TDeliveryOutcome::TemporaryFailure;
}

bool IsValidPushoverDevice(const std::string& device)
{
    // all_of is true for an empty string, so emptiness needs its own test. The 0x80 bound keeps
    // letters of the current locale out of isalnum.
    return !device.empty() && device.size() <= 25 && std::all_of(device.begin(), device.end(), [](unsigned char c) {
        return (c < 0x80 && std::isalnum(c)) || c == '_' || c == '-';
    });
}

std::optional<std::time_t> ParseLimitReset(const std::string& value)
{
    const auto begin = value.find_first_not_of(" \t");
    const auto end = value.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::nullopt;
    // Leading CR and LF are not skipped, so "\r\n" gives begin 0 and end npos; npos + 1 wraps to 0
    // and the empty result is refused below.
    const std::string digits = value.substr(begin, end - begin + 1);
    // Twelve digits always fit stoll, so it cannot throw; a sign, a decimal point or an inner
    // space is refused.
    if (digits.empty() || digits.size() > 12 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return std::nullopt;
    return static_cast<std::time_t>(std::stoll(digits));
}

std::string EscapeControlCharacters(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // c is unsigned, so bytes from 0x80 up pass unchanged instead of comparing as negative. A
        // line feed, 0x0A, becomes \x0A.
        if (c < 0x20 || c == 0x7F)
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 0x0F];
        else
            out += static_cast<char>(c);
    }
    return out;
}

const char* ChannelName(TDeliveryChannel channel)
{
    switch (channel) {
    case TDeliveryChannel::Email: return "Email";
    case TDeliveryChannel::SMS: return "SMS";
    case TDeliveryChannel::Pushover: return "Pushover";
    }
    return "?";
}

std::string HeldRecipientLine(int64_t autoForwardID, TDeliveryChannel channel, const std::string& recipient,
                              const std::string& reason)
{
    return "ERROR (E900): AutoForwardID: " + std::to_string(autoForwardID) + " - " + ChannelName(channel) + " to " +
           EscapeControlCharacters(recipient) + " held: " + EscapeControlCharacters(reason);
}
