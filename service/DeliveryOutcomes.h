#pragma once
// How a peer's answer counts for one recipient (delivered, worth another try,
// or refused for good), and the line that tells the administrator a
// recipient is held.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "common/DeliveryLedger.h"

// An HTTP status: 2xx delivered; 408, 429 and 5xx temporary; any other 4xx
// permanent; anything else (no status, 1xx, 3xx) temporary.
TDeliveryOutcome OutcomeOfHttpStatus(int status);

// An SMTP reply code: 2xx delivered; 5xx permanent; anything else (4xx, no
// reply at all) temporary.
TDeliveryOutcome OutcomeOfSmtpReply(int code);

// A Pushover device name: 1 to 25 characters of A-Z a-z 0-9 _ -.
bool IsValidPushoverDevice(const std::string& device);

// Pushover's X-Limit-App-Reset header: the Unix time at which the
// application's limit resets; nothing when the value is not such a time.
std::optional<std::time_t> ParseLimitReset(const std::string& value);

// Control characters (and DEL) as \xNN, so that a value stays one line of text.
std::string EscapeControlCharacters(const std::string& text);

// "Email", "SMS" or "Pushover".
const char* ChannelName(TDeliveryChannel channel);

// "ERROR (E900): AutoForwardID: <id> - <channel name> to <recipient> held: <reason>",
// recipient and reason with their control characters escaped.
std::string HeldRecipientLine(int64_t autoForwardID, TDeliveryChannel channel, const std::string& recipient,
                              const std::string& reason);
