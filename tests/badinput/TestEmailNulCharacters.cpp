// NUL characters in queued email rows (the stand-in server's text columns
// cannot hold them, the real Quorvel database can): the email module over an
// in-memory queue and a real SMTP server. An address holding one is refused
// and its entry stays queued, never cut short into another address; a subject
// or a text holding one reaches the mail without a raw NUL in it.
#include <gtest/gtest.h>

#include "service/email/EmailModule.h"
#include "tests/support/MemoryDataModule.h"
#include "tests/support/ServiceEnvironment.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/QueueRows.h"

namespace {

using namespace std::string_literals;

class EmailNulCharacters : public ::testing::Test {
protected:
    void SetUp() override
    {
        Global.SMTPServer = "127.0.0.1";
        Global.SMTPPort = FServer.Port();
        Global.SenderEmail = "reception@example.test";
        Global.EmailSubjectFormat = 0;  // the message's own subject
        Global.EmailPhoneMessageTemplate = FEnvironment.WriteTemplate("phone.template", "<caller>: <message>");
        Global.EmailTextMessageTemplate = FEnvironment.WriteTemplate("text.template", "<message>");
        FModule = std::make_unique<TdmEmail>(FData);
    }

    TServiceEnvironment FEnvironment;
    TSmtpTestServer FServer;
    TMemoryDataModule FData;
    std::unique_ptr<TBatchChannelModule> FModule;
};

TEST_F(EmailNulCharacters, AnAddressHoldingOneIsRefusedAndStaysQueued)
{
    TQueueRow cut, good;
    cut.AutoForwardID = 1;
    cut.Addresses = "ann@example.test\0.evil.example\r\n"s;
    good.AutoForwardID = 2;
    good.Addresses = "bob@example.test";
    FData.Queues["GetAutoForwardEmailPhoneMessages"] = PhoneQueue({cut, good});
    FModule->ProcessPhoneMessages();

    const auto mails = FServer.Messages();
    ASSERT_EQ(mails.size(), 1u) << FEnvironment.ProcessorLog();
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json::array({"bob@example.test"})) << "nothing went to ann@example.test";
    EXPECT_EQ(FData.Marks[TDeliveryChannel::Email], std::vector<TMessageList>{{"2"}});
    const std::string log = FEnvironment.ProcessorLog();
    EXPECT_NE(log.find("Recipient address refused: \"ann@example.test\\x00.evil.example\""), std::string::npos) << log;
    EXPECT_EQ(log.find('\0'), std::string::npos) << "the log is text: the NUL is shown, not written";
}

TEST_F(EmailNulCharacters, ASubjectOrTextHoldingOneArrivesWithoutARawNul)
{
    TQueueRow phone, text;
    phone.AutoForwardID = 3;
    phone.Subject = "Sub\0ject"s;
    phone.Caller = "Ann\0Lee"s;
    phone.PlainText = "call\0back"s;
    text.AutoForwardID = 4;
    text.Subject = "Te\0xt"s;
    text.PlainText = "x\0y"s;
    FData.Queues["GetAutoForwardEmailPhoneMessages"] = PhoneQueue({phone});
    FData.Queues["GetAutoForwardEmailTextMessages"] = TextQueue({text});
    FModule->ProcessPhoneMessages();
    FModule->ProcessTextMessages();

    const auto mails = FServer.Messages();
    ASSERT_EQ(mails.size(), 2u) << FEnvironment.ProcessorLog();
    for (const auto& mail : mails) {
        const std::string raw = mail["raw"];
        EXPECT_EQ(raw.find('\0'), std::string::npos) << "SMTP text carries no NUL";
        EXPECT_TRUE(mail["defects"].empty()) << mail["defects"].dump();
    }
    EXPECT_EQ(mails[0]["body"], "Ann\0Lee: call\0back\n"s) << "the body keeps every character, encoded";
    EXPECT_EQ(mails[1]["body"], "x\0y\n"s);
    EXPECT_EQ(FData.Marks[TDeliveryChannel::Email], (std::vector<TMessageList>{{"3"}, {"4"}}));
}

}  // namespace
