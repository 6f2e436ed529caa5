#pragma once
// The test message of a channel: what the Manager (or `Orvalet6 --send-test`)
// asks for and what comes back. The request travels over the command channel
// as one line,
//
//   "SEND_TEST <channel> <recipient>"   channel: email, sms or pushover
//
// and the answer is text: the verdict on the first line (kPassed, kFailed,
// kBusy or kInvalid), a one-line summary on the second, then the transcript,
// one line each (the dialogue with the mail server, or the HTTP request and
// its answer, with every credential masked).
#include <optional>
#include <string>
#include <vector>

#include "common/DeliveryLedger.h"

namespace test_message {

inline constexpr const char* kCommand = "SEND_TEST";

inline constexpr const char* kPassed = "PASSED";    // the peer took the message
inline constexpr const char* kFailed = "FAILED";    // refused, unreachable, or the settings are unusable
inline constexpr const char* kBusy = "BUSY";        // a processing cycle is under way: try again shortly
inline constexpr const char* kInvalid = "INVALID";  // the request itself is not acceptable

// A recipient is at most this long.
inline constexpr std::size_t kMaxRecipientBytes = 254;

}  // namespace test_message

// "email", "sms", "pushover".
const char* TestChannelName(TDeliveryChannel channel);
std::optional<TDeliveryChannel> TestChannelFromName(const std::string& name);

// Empty when recipient is acceptable in a request; otherwise why not (empty,
// too long, holds a control character or a blank at either end).
std::string TestRecipientProblem(const std::string& recipient);

struct TTestMessageRequest {
    TDeliveryChannel Channel = TDeliveryChannel::Email;
    std::string Recipient;
};

// The command line of a request; the recipient must pass TestRecipientProblem.
std::string EncodeTestMessageRequest(const TTestMessageRequest& request);
// The request in a command; nothing when it is not one. *problem (when
// given) says what is wrong with a SEND_TEST command that cannot be used.
std::optional<TTestMessageRequest> DecodeTestMessageRequest(const std::string& command, std::string* problem = nullptr);

struct TTestMessageReport {
    std::string Verdict = test_message::kFailed;
    std::string Summary;
    std::vector<std::string> Transcript;

    bool Passed() const { return Verdict == test_message::kPassed; }
    // Summary and transcript as shown to a person.
    std::string Text() const;
};

// The answer's text, no longer than maxBytes (a transcript cut short says so).
std::string EncodeTestMessageReport(const TTestMessageReport& report, std::size_t maxBytes);
TTestMessageReport DecodeTestMessageReport(const std::string& answer);
