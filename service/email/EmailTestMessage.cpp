/*
 * Sends one test message and turns every result, including refusals and exceptions from sending,
 * into a report. The recipient and the engine setting are checked before anything is sent, so
 * those failures carry an empty transcript. From then on the client writes its log lines into the
 * transcript, which goes out with the report.
 */
#include "service/email/EmailTestMessage.h"

#include "service/TestMessageText.h"
#include "service/email/MailAddress.h"

TTestMessageReport SendEmailTestMessage(const TEmailAccountSettings& account, const std::string& recipient)
{
    std::vector<std::string> transcript;
    const TAddressList parsed = ParseAddressList(recipient);
    if (!parsed.Parsed())
        return {test_message::kFailed, "The address \"" + recipient + "\" is refused: " + parsed.Error, {}};
    // An empty list was already refused by the parser, so this catches two or more addresses.
    if (parsed.Addresses.size() != 1)
        return {test_message::kFailed, "Give one address for the test message, not " +
                                           std::to_string(parsed.Addresses.size()) + ".", {}};
    std::unique_ptr<TMailClient> client = CreateMailClient(account);
    if (!client)
        return {test_message::kFailed,
                "The email engine setting " + std::to_string(account.Authentication) +
                    " is not known (0, 1 or 2 expected).",
                {}};
    // The callback holds a reference to transcript, which is declared before the client and
    // therefore outlives it.
    client->Transcript = [&transcript](const std::string& line) { transcript.push_back(line); };
    client->SendTo = recipient;
    client->Subject = kTestMessageSubject;
    client->SetBody({TestMessageText()});
    try {
        client->SendEmail();
    } catch (const std::exception& e) {
        return {test_message::kFailed, std::string("The test message could not be sent: ") + e.what(),
                std::move(transcript)};
    }
    if (client->PasswordSentInClear)
        transcript.push_back("Warning: the mail account password was sent without encryption.");
    const std::vector<TAttempt> attempts = RecipientAttempts({recipient}, client->SessionResult);
    // A session that yields no attempt for the recipient is reported as a temporary failure with
    // the session's own error text.
    TAttempt attempt = attempts.empty() ? TAttempt{recipient, TDeliveryOutcome::TemporaryFailure,
                                                   client->SessionResult.ErrorMessage, {}}
                                        : attempts.front();
    return ReportOfTestAttempt(attempt, "The mail server", std::move(transcript));
}
