#pragma once
// The test message every channel sends, and the report of its one attempt.
#include <string>
#include <unistd.h>
#include <vector>

#include "common/BwActivityLogs.h"
#include "common/DeliveryLedger.h"
#include "common/TestMessage.h"
#include "service/TranscriptMasking.h"

inline constexpr const char* kTestMessageSubject = "Orvalet test message";

// One short line: which machine sent it and when.
inline std::string TestMessageText()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return std::string("This is a test message from the Orvalet 6 service on ") + (host[0] ? host : "this computer") +
           ", sent " + FormatLogTimestamp() + ". No reply is needed.";
}

// The verdict and summary of the test's one attempt; peer names who answered
// ("The mail server", "The SMS gateway", "Pushover").
inline TTestMessageReport ReportOfTestAttempt(const TAttempt& attempt, const std::string& peer,
                                              std::vector<std::string> transcript)
{
    TTestMessageReport report;
    report.Transcript = std::move(transcript);
    switch (attempt.Outcome) {
    case TDeliveryOutcome::Delivered:
        report.Verdict = test_message::kPassed;
        report.Summary = peer + " took the test message for " + attempt.Recipient + ": " + attempt.Answer;
        break;
    case TDeliveryOutcome::PermanentFailure:
        report.Summary = peer + " refused the test message for " + attempt.Recipient + ": " + attempt.Answer;
        break;
    case TDeliveryOutcome::TemporaryFailure:
        report.Summary = "The test message for " + attempt.Recipient + " was not delivered (it would be tried again): " +
                         attempt.Answer;
        break;
    }
    return report;
}

// One short-message test: `send` takes the sink for the transcript's lines and
// returns the attempt. The summary is masked with the account's secrets, as a
// failed request's text may name the URL, and with it a credential.
template <class TSend>
TTestMessageReport RunShortMessageTest(const std::string& peer, const std::vector<std::string>& secrets, TSend send)
{
    std::vector<std::string> transcript;
    try {
        const TAttempt attempt = send([&transcript](const std::string& line) { transcript.push_back(line); });
        TTestMessageReport report = ReportOfTestAttempt(attempt, peer, std::move(transcript));
        report.Summary = MaskCredentials(report.Summary, secrets);
        return report;
    } catch (const std::exception& e) {
        return {test_message::kFailed,
                MaskCredentials(std::string("The test message could not be sent: ") + e.what(), secrets),
                std::move(transcript)};
    }
}
