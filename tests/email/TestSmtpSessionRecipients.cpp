// One SMTP session to several recipients against a real SMTP server: a
// refused or deferred recipient does not stop the message to the others, and
// the session tells each recipient's reply and the verdict on the message.
#include <gtest/gtest.h>

#include "service/email/SmtpSession.h"
#include "tests/support/SmtpTestServer.h"

namespace {

// Runs whole SMTP sessions and compares the session's own account of them with what the server
// stored. The settings built here carry one message and a list of recipients, and the server
// options decide which of those are turned away. Each recipient's reply is kept apart from the
// reply to the message, so a session can succeed although some recipients did not get it.
TSmtpSessionSettings Session(int port, std::vector<std::string> recipients)
{
    TSmtpSessionSettings s;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.TimeoutMs = 30000;
    s.MailFrom = "reception@example.test";
    s.Recipients = std::move(recipients);
    s.Message = "Subject: Call\r\n\r\nBob called.\r\n";
    return s;
}

TEST(SmtpSessionRecipients, ARefusedRecipientDoesNotStopTheOthers)
{
    TSmtpServerOptions options;
    options.Reject = {"bad@example.test"};
    // Reject leads to the permanent reply 550 and Defer to the temporary 451.
    options.Defer = {"later@example.test"};
    TSmtpTestServer server(options);

    TSmtpSessionResult r = RunSmtpSession(
        Session(server.Port(), {"ann@example.test", "bad@example.test", "later@example.test", "bob@example.test"}),
        {});
    ASSERT_TRUE(r.Success) << r.ErrorMessage;
    ASSERT_EQ(r.RecipientReplies.size(), 4u);
    const std::pair<const char*, int> expected[] = {
        {"ann@example.test", 250}, {"bad@example.test", 550}, {"later@example.test", 451}, {"bob@example.test", 250}};
    for (std::size_t i = 0; i < 4; ++i) {
        // Replies stand in the order of the recipients given, the turned-away ones included, so an
        // index fits both lists.
        EXPECT_EQ(r.RecipientReplies[i].Recipient, expected[i].first);
        EXPECT_EQ(r.RecipientReplies[i].Reply.Code, expected[i].second) << r.RecipientReplies[i].Reply.Text();
    }
    EXPECT_EQ(r.MessageReply.Code, 250);
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json({"ann@example.test", "bob@example.test"}));
}

TEST(SmtpSessionRecipients, WhenEveryRecipientIsRefusedNoMessageGoesOut)
{
    TSmtpServerOptions options;
    options.Reject = {"bad@example.test"};
    TSmtpTestServer server(options);

    TSmtpSessionResult r = RunSmtpSession(Session(server.Port(), {"bad@example.test"}), {});
    EXPECT_FALSE(r.Success);
    ASSERT_EQ(r.RecipientReplies.size(), 1u);
    EXPECT_EQ(r.RecipientReplies[0].Reply.Code, 550);
    // Zero is no SMTP code; it marks that the session ended before the message got a verdict.
    EXPECT_EQ(r.MessageReply.Code, 0) << "no message was offered";
    EXPECT_EQ(server.Count(), 0);
}

}  // namespace
