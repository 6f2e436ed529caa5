// The email module with an in-memory data module and a real SMTP server.
#include <gtest/gtest.h>

#include "service/email/EmailModule.h"
#include "tests/support/MemoryDataModule.h"
#include "tests/support/ServiceEnvironment.h"
#include "tests/support/SmtpTestServer.h"
#include "tests/support/QueueRows.h"
#include "service/email/MailClientFactory.h"
#include "common/TemplateFiles.h"

namespace {

// Drives TdmEmail with queues and marks held in memory while its mail goes to a local SMTP server.
// A test puts rows into FData.Queues under one of these two names, runs the phone or text
// operation and then reads the marks, the received messages and the logs. Settings reach the
// module through Global, which SetUp fills before each test. ProcessingSuccessful carries over
// from one operation to the next, so its value depends on earlier calls.
const char* kPhoneQueue = "GetAutoForwardEmailPhoneMessages";
const char* kTextQueue = "GetAutoForwardEmailTextMessages";

class EmailModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Global.SMTPServer = "127.0.0.1";
        Global.SMTPPort = FServer.Port();
        Global.SenderEmail = "reception@example.test";
        Global.SenderName = "Reception";
        Global.AuthenticationMethods.Authentication = static_cast<int32_t>(TEmailEngine::CleverEmail);
        // Format 1 gives each mail the fixed subject below, whatever its row says.
        Global.EmailSubjectFormat = 1;
        Global.EmailSubject = "Message from Quorvel";
        Global.EmailPhoneMessageTemplate = FEnvironment.Root() / "EmailPhoneMessageTemplate.template";
        Global.EmailTextMessageTemplate = FEnvironment.Root() / "EmailTextMessageTemplate.template";
        SaveTemplateFile(Global.EmailPhoneMessageTemplate, DefaultTemplateLines(TTemplateKind::EmailPhone));
        SaveTemplateFile(Global.EmailTextMessageTemplate, DefaultTemplateLines(TTemplateKind::EmailText));
    }

    // The activity log's own entries (not the mail clients' " - " lines)
    // without their time stamps.
    std::vector<std::string> ActivityEntries() const
    {
        std::vector<std::string> entries;
        std::string log = FEnvironment.ActivityLog();
        std::size_t start = 0, end;
        // Only text that ends in CRLF counts as a line; a last piece without it is ignored.
        while ((end = log.find("\r\n", start)) != std::string::npos) {
            std::string line = log.substr(start, end - start);
            // An entry has its time stamp in front, two spaces at positions 20 and 21 and its text
            // from 22 on. The length is tested first because compare(20, ...) throws on a line
            // shorter than 20 characters.
            if (line.size() > 22 && line[4] == '-' && line.compare(20, 2, "  ") == 0)
                entries.push_back(line.substr(22));
            start = end + 2;
        }
        return entries;
    }

    TServiceEnvironment FEnvironment;
    TSmtpTestServer FServer{{.Reject = {"gone@example.test"}}};
    TMemoryDataModule FData;
    // Built from FData, so it must stay declared below it: members are constructed in the order of
    // their declaration.
    TdmEmail FModule{FData};
};

TEST_F(EmailModuleTest, OneMessageIsSentAndMarked)
{
    TQueueRow row;
    row.AutoForwardID = 77;
    FData.Queues[kPhoneQueue] = PhoneQueue({row});
    FModule.ProcessPhoneEmails();
    EXPECT_EQ(ActivityEntries(), (std::vector<std::string>{"There is 1 message to process.",
                                                             "Processing phone messages...",
                                                             "Finished processing phone messages."}))
        << FEnvironment.ActivityLog();
    EXPECT_TRUE(FModule.ProcessingSuccessful);
    // Marks holds groups of IDs for each channel, with the IDs as text. One operation gave one
    // group, and that holds the single entry 77.
    EXPECT_EQ(FData.Marks[TDeliveryChannel::Email], std::vector<TMessageList>{{"77"}});
    ASSERT_EQ(FServer.Messages().size(), 1u);
    EXPECT_EQ(FServer.Messages()[0]["subject"], "Message from Quorvel");
}

TEST_F(EmailModuleTest, FailedSendStaysQueuedWhileDeliveredOnesAreMarked)
{
    TQueueRow a, b, c;
    a.AutoForwardID = 1;
    b.AutoForwardID = 2;
    c.AutoForwardID = 3;
    // This is the address FServer is set to reject.
    c.Addresses = "gone@example.test";  // the last one fails
    FData.Queues[kTextQueue] = TextQueue({a, b, c});
    FModule.ProcessTextEmails();
    EXPECT_EQ(FData.Marks[TDeliveryChannel::Email], (std::vector<TMessageList>{{"1", "2"}})) << "the entries that went out, in one group";
    // One failed row makes the whole batch unsuccessful, though two of its three rows went out and
    // were marked.
    EXPECT_FALSE(FModule.ProcessingSuccessful);
    EXPECT_EQ(FServer.Messages().size(), 2u);
    EXPECT_EQ(ActivityEntries()[0], "There are 3 text messages to process via email.");
}

TEST_F(EmailModuleTest, MissingTemplateSendsAndMarksNothing)
{
    FData.Queues[kPhoneQueue] = PhoneQueue({TQueueRow{}});
    Global.EmailPhoneMessageTemplate = FEnvironment.Root() / "gone.template";
    // Set to true beforehand, so that an operation that wrongly stored a failure would be noticed
    // at the end.
    FModule.ProcessingSuccessful = true;
    FModule.ProcessPhoneEmails();
    // The activity log shows the same three entries as a good run; the missing template is
    // reported in the processor log alone.
    EXPECT_EQ(ActivityEntries(), (std::vector<std::string>{"There is 1 message to process.",
                                                             "Processing phone messages...",
                                                             "Finished processing phone messages."}));
    EXPECT_NE(FEnvironment.ProcessorLog().find("ERROR (E609): Unable to load email message template: " +
                                               Global.EmailPhoneMessageTemplate),
              std::string::npos);
    EXPECT_TRUE(FData.Marks[TDeliveryChannel::Email].empty());
    EXPECT_TRUE(FServer.Messages().empty());
    EXPECT_TRUE(FModule.ProcessingSuccessful) << "no batch ran, so the outcome is kept";
}

TEST_F(EmailModuleTest, OutcomeOfAnEarlierBatchSurvivesEmptyQueues)
{
    FData.Queues[kPhoneQueue] = PhoneQueue({TQueueRow{}});
    FModule.ProcessPhoneEmails();
    ASSERT_TRUE(FModule.ProcessingSuccessful);
    // Removes the queue names as well as their rows, so both operations below find nothing to do
    // and must leave the flag from the first batch alone.
    FData.Queues.clear();
    FModule.ProcessPhoneEmails();
    FModule.ProcessTextEmails();
    EXPECT_TRUE(FModule.ProcessingSuccessful);
}

TEST_F(EmailModuleTest, ChannelInterfaceRunsBothOperations)
{
    TQueueRow row;
    FData.Queues[kPhoneQueue] = PhoneQueue({row});
    // The first queue was filled from a copy of the row, so it keeps the default ID 1, and the
    // change applies to the text queue only.
    row.AutoForwardID = 2;
    FData.Queues[kTextQueue] = TextQueue({row});
    // Held through the base class, so the calls below go by the interface that the channels share.
    std::unique_ptr<TChannelModule> module = std::make_unique<TdmEmail>(FData);
    TDeliveryCycle cycle(&FData);
    module->ProcessPhoneMessages(cycle);
    module->ProcessTextMessages(cycle);
    // Two operations give two groups under the same channel, in the order of the calls.
    EXPECT_EQ(FData.Marks[TDeliveryChannel::Email], (std::vector<TMessageList>{{"1"}, {"2"}}));
    EXPECT_TRUE(module->ProcessingSuccessful);
}

}  // namespace
