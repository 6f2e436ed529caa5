// The forwarding queue through the service's data module: the six reads,
// marking exactly the listed entries, clearing, and failures along the way.
#include <functional>

#include "tests/database/DataModuleFixture.h"
#include "service/MessageRecords.h"

namespace {

// These numbers go to QueueMessage as they stand and decide which read returns the entry. They are
// not consecutive, so an added or reordered name must not shift them.
enum TMethod { Email = 0, SMS = 1, Pushover = 4 };

// Adds an open session to the base fixture, plus helpers that fill the queue through the test
// server and read it back through the module under test.
class DataModuleQueue : public DataModuleTest {
protected:
    void SetUp() override
    {
        DataModuleTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests below may
        // rely on an open session. The base SetUp has to run first, because it resets the data and
        // points the local settings at the test server.
        ASSERT_TRUE(Module.ConnectToDatabase());
    }

    // Stores a phone message and queues it for one channel. The result is the id of the queue
    // entry, the AutoForwardID that the reads return and the marks take, not the id of the
    // message.
    int QueuePhone(int method, const std::string& caller, const std::string& addresses = "a@127.0.0.1")
    {
        int id = Server.AddPhoneMessage(TProcParams().Add("PCaller", caller));
        return Server.QueueMessage(id, method, addresses);
    }

    // The counterpart for text messages, again returning the queue entry's id. The address is a
    // mere placeholder, as the tests using this helper compare ids only.
    int QueueText(int method, const std::string& subject)
    {
        return Server.QueueMessage(Server.AddTextMessage(TProcParams().Add("PSubject", subject)), method, "x");
    }

    // Lists the ids in the order the server returned them, without sorting, since the test of the
    // reading order depends on it. Reading takes nothing out of the queue, so a test can call this
    // repeatedly.
    std::vector<int> Entries(const std::string& procedure)
    {
        std::vector<int> ids;
        for (TDataSet rows = Module.OpenQueue(procedure); !rows.Eof(); rows.Next())
            ids.push_back(rows.AsInteger("AutoForwardID"));
        return ids;
    }

    // Counts straight in the table, so entries already marked for deletion are included, unlike in
    // Entries.
    int QueueCount()
    {
        return Server.Sql("SELECT count(*) AS n FROM \"AutoForwardQueue\"").AsInteger("n");
    }
};

// The text values differ from each other, as do the two flags and the two numbers, so a mix-up
// between two columns of the same type would show.
TEST_F(DataModuleQueue, PhoneMessageRowsCarryEveryColumn)
{
    int message = Server.AddPhoneMessage(TProcParams()
                                             .Add("PRecipients", "Bob Smith")
                                             .Add("PMessageDateTime", "2026-03-04 13:05:09")
                                             .Add("PCaller", "Ann")
                                             .Add("PCompany", "Acme")
                                             .Add("PPhone", "555 0100")
                                             .Add("PSubject", "Invoice")
                                             .Add("PUrgent", true)
                                             .Add("PPrivate", false)
                                             .Add("PMessageDetails", 1)
                                             .Add("PMessageAction", 2)
                                             .Add("PPlainText", "line one\r\nline two")
                                             .Add("PWillBeInAt", "3 pm")
                                             .Add("PSenderName", "Sue"));
    // Several addresses travel as one string with a line break between them, and the read must
    // hand that string back unchanged.
    int entry = Server.QueueMessage(message, Email, "bob@127.0.0.1\r\nboss@127.0.0.1");
    TDataSet rows = Module.OpenQueue("GetAutoForwardEmailPhoneMessages");
    ASSERT_EQ(rows.RecordCount(), 1);
    for (const char* column : {"AutoForwardID", "MessageID", "Recipients", "MessageDateTime", "Caller", "Company",
                               "Phone", "Subject", "Urgent", "Private", "MessageDetails", "MessageAction",
                               "PlainText", "WillBeInAt", "SenderName", "Addresses"})
        EXPECT_TRUE(rows.HasColumn(column)) << column;
    EXPECT_EQ(rows.AsString("Addresses"), "bob@127.0.0.1\r\nboss@127.0.0.1");
    // Reads the row the data set stands on, which right after opening is the first one.
    TPhoneMessageData d = ReadPhoneMessageData(rows);
    EXPECT_EQ(d.AutoForwardID, entry);
    EXPECT_EQ(d.MessageID, message);
    EXPECT_EQ(d.Recipients, "Bob Smith");
    // Only the time of day is kept here: "2026-03-04 13:05:09" becomes "13:05:09".
    EXPECT_EQ(d.MessageTime, "13:05:09");
    EXPECT_EQ(d.Caller, "Ann");
    EXPECT_EQ(d.Company, "Acme");
    EXPECT_EQ(d.Phone, "555 0100");
    EXPECT_EQ(d.Subject, "Invoice");
    EXPECT_TRUE(d.Urgent);
    EXPECT_FALSE(d.PrivateMessage);
    EXPECT_EQ(d.MessageDetails, 1);
    EXPECT_EQ(d.MessageAction, 2);
    EXPECT_EQ(d.MessageText, "line one\r\nline two");
    EXPECT_EQ(d.WillBeInAtText, "3 pm");
    EXPECT_EQ(d.SenderName, "Sue");
}

TEST_F(DataModuleQueue, TextMessageRowsCarryTheirColumns)
{
    int message = Server.AddTextMessage(TProcParams()
                                            .Add("PRecipients", "Desk")
                                            .Add("PMessageDateTime", "2026-01-02 08:00:00")
                                            .Add("PSubject", "Keys")
                                            .Add("PPrivate", true)
                                            .Add("PPlainText", "at reception")
                                            .Add("PSenderName", "Tom"));
    Server.QueueMessage(message, Pushover, "phone\r\ntablet");
    TDataSet rows = Module.OpenQueue("GetAutoForwardPushoverTextMessages");
    ASSERT_EQ(rows.RecordCount(), 1);
    // Compares the whole list, so an extra, missing or moved column fails, whereas the phone
    // message test only asks whether each name is present. Text messages lack the caller, company,
    // phone, details, action and "will be in" columns, which leaves ten of the sixteen.
    EXPECT_EQ(rows.Columns(), (std::vector<std::string>{"AutoForwardID", "MessageID", "Recipients",
                                                        "MessageDateTime", "Subject", "Urgent", "Private",
                                                        "PlainText", "SenderName", "Addresses"}));
    TTextMessageData d = ReadTextMessageData(rows);
    EXPECT_EQ(d.Recipients, "Desk");
    EXPECT_EQ(d.Subject, "Keys");
    EXPECT_TRUE(d.PrivateMessage);
    EXPECT_EQ(d.MessageText, "at reception");
    EXPECT_EQ(d.SenderName, "Tom");
    EXPECT_EQ(rows.AsString("Addresses"), "phone\r\ntablet");
}

TEST_F(DataModuleQueue, EachReadReturnsItsChannelAndKindOldestFirst)
{
    // Maps each read to the entry ids it should return, in the expected order.
    std::map<std::string, std::vector<int>> expected;
    // Two rounds give each read two entries, so there is an order to check. Queueing for the six
    // reads in turn means that a read ignoring the channel or the kind would return foreign ids.
    for (int round = 0; round < 2; ++round) {
        expected["GetAutoForwardEmailPhoneMessages"].push_back(QueuePhone(Email, "e"));
        expected["GetAutoForwardSMSPhoneMessages"].push_back(QueuePhone(SMS, "s"));
        expected["GetAutoForwardPushoverPhoneMessages"].push_back(QueuePhone(Pushover, "p"));
        expected["GetAutoForwardEmailTextMessages"].push_back(QueueText(Email, "e"));
        expected["GetAutoForwardSMSTextMessages"].push_back(QueueText(SMS, "s"));
        expected["GetAutoForwardPushoverTextMessages"].push_back(QueueText(Pushover, "p"));
    }
    // An entry queued later but taken earlier still comes after older entries.
    Server.Sql("UPDATE \"AutoForwardQueue\" SET \"QueueDate\" = \"QueueDate\" - interval '1 hour' WHERE "
               "\"AutoForwardID\" = $1",
               {std::to_string(expected["GetAutoForwardSMSTextMessages"][1])});
    // Index 1 is the entry of the second round, whose QueueDate now lies an hour back. If the two
    // ids were 5 and 11, the read must give 11 and then 5: the date decides, not the id.
    std::swap(expected["GetAutoForwardSMSTextMessages"][0], expected["GetAutoForwardSMSTextMessages"][1]);
    for (const auto& [procedure, ids] : expected)
        EXPECT_EQ(Entries(procedure), ids) << procedure;
}

TEST_F(DataModuleQueue, MarkingTakesExactlyTheListedEntriesOfItsChannel)
{
    // Three email entries, one of them a text message, and one entry for each of the other
    // channels. One mark call covers phone and text messages alike.
    int e1 = QueuePhone(Email, "1"), e2 = QueuePhone(Email, "2"), e3 = QueueText(Email, "3");
    int s1 = QueuePhone(SMS, "4");
    int p1 = QueueText(Pushover, "5");

    // Email marks e1 and e3; the SMS entry in its list is not an email entry.
    Module.MarkEmailMessagesForDeletion({std::to_string(e1), std::to_string(e3), std::to_string(s1)});
    // A marked entry vanishes from the reads at once, although its row is still in the table, as
    // the count below shows. This is what keeps it from being picked up again before the queue is
    // cleared.
    EXPECT_EQ(Entries("GetAutoForwardEmailPhoneMessages"), std::vector<int>{e2});
    EXPECT_TRUE(Entries("GetAutoForwardEmailTextMessages").empty());
    EXPECT_EQ(Entries("GetAutoForwardSMSPhoneMessages"), std::vector<int>{s1});
    EXPECT_EQ(QueueCount(), 5) << "marked entries stay until the queue is cleared";

    Module.MarkPushoverMessagesForDeletion({std::to_string(p1)});
    Module.MarkSMSMessagesForDeletion({});  // nothing delivered: nothing marked
    Module.ClearMessageQueue();
    // Of the five entries e1, e3 and p1 were marked, so clearing leaves e2 and s1. Unmarked
    // entries must survive a clear, because they are still waiting to be delivered.
    EXPECT_EQ(QueueCount(), 2);
    EXPECT_EQ(Entries("GetAutoForwardEmailPhoneMessages"), std::vector<int>{e2});
    EXPECT_EQ(Entries("GetAutoForwardSMSPhoneMessages"), std::vector<int>{s1});
    EXPECT_TRUE(ActivityLines().empty());
}

TEST_F(DataModuleQueue, AnEmptyListMakesNoCall)
{
    Module.DisconnectFromDatabase();  // a call would fail and be logged
    // Failed marks are logged and not thrown, so the empty log at the end is the evidence that
    // none of these three calls tried to reach the server.
    Module.MarkEmailMessagesForDeletion({});
    Module.MarkSMSMessagesForDeletion({});
    Module.MarkPushoverMessagesForDeletion({});
    EXPECT_TRUE(ActivityLines().empty());
}

// One operation of the module, run after its session has been ended, with the start of the line it
// must log.
struct TFailingOperation {
    const char* Name;
    std::function<void(TdmMainDatabase&)> Run;
    const char* Line;
};

// Email and SMS marks share the code E212 and differ only in the wording, while Pushover has E213.
// The id "1" need not exist, as the session is gone before the server could look for it. The rows
// without waiting expect the same lines as their waiting counterparts.
const TFailingOperation kFailingOperations[] = {
    {"Clear", [](TdmMainDatabase& m) { m.ClearMessageQueue(); },
     "ERROR (E211): An error occurred when clearing the message queue: "},
    {"MarkEmail", [](TdmMainDatabase& m) { m.MarkEmailMessagesForDeletion({"1"}); },
     "ERROR (E212): An error occurred when marking queued email messages for deletion: "},
    {"MarkSMS", [](TdmMainDatabase& m) { m.MarkSMSMessagesForDeletion({"1"}); },
     "ERROR (E212): An error occurred when marking queued SMS messages for deletion: "},
    {"MarkPushover", [](TdmMainDatabase& m) { m.MarkPushoverMessagesForDeletion({"1"}); },
     "ERROR (E213): An error occurred when marking queued Pushover messages for deletion: "},
    {"MarkEmailWithoutWaiting",
     [](TdmMainDatabase& m) {
         // The lost session may show when the mark is sent or only when its answer is fetched.
         // Finish is called only after a successful Begin, so either way a single line is logged.
         if (m.BeginMarkForDeletion(TDeliveryChannel::Email, {"1"}))
             m.FinishMarkForDeletion();
     },
     "ERROR (E212): An error occurred when marking queued email messages for deletion: "},
    {"MarkPushoverWithoutWaiting",
     [](TdmMainDatabase& m) {
         if (m.BeginMarkForDeletion(TDeliveryChannel::Pushover, {"1"}))
             m.FinishMarkForDeletion();
     },
     "ERROR (E213): An error occurred when marking queued Pushover messages for deletion: "},
    {"SMSSettings", [](TdmMainDatabase& m) { TSMSSettings s; m.GetSystemSMSSettings(s); },
     "ERROR (E206): Unable to retrieve SMS Settings: "},
    {"EmailSettings", [](TdmMainDatabase& m) { TEmailSettings s; m.LoadSystemEmailSettings(s); },
     "ERROR (E207): Unable to retrieve email settings: "},
    {"PushoverSettings", [](TdmMainDatabase& m) { TPushoverSettings s; m.LoadSystemPushoverSettings(s); },
     "ERROR (E208): Unable to retrieve Pushover settings: "},
    {"Labels", [](TdmMainDatabase& m) { TLabelList l; m.LoadLabels(l); }, "ERROR (E209): Unable to retrieve labels: "},
    {"OrvaletSettings", [](TdmMainDatabase& m) { TOrvaletSettings s; bool d = false; m.LoadOrvaletSettings(s, d); },
     "ERROR (E210): Unable to retrieve Orvalet settings: "},
};

void PrintTo(const TFailingOperation& f, std::ostream* os) { *os << f.Name; }

// Builds on the plain fixture and not on DataModuleQueue, so the test has to connect for itself.
class FailingOperation : public DataModuleTest, public ::testing::WithParamInterface<TFailingOperation> {};

// The server ends the module's session, as when it is restarted.
TEST_P(FailingOperation, IsLoggedAndDoesNotThrow)
{
    ASSERT_TRUE(Module.ConnectToDatabase());
    // With a timeout of 5000 ms the call waits for each server process to exit, so the operation
    // meets a session that has really ended. The filter on the service's role leaves sessions of
    // other roles running.
    Server.Sql("SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE usename = 'OrvaletService'");
    EXPECT_NO_THROW(GetParam().Run(Module));
    std::string line = OnlyError();
    EXPECT_TRUE(StartsWith(line, GetParam().Line)) << line;
}

// A mark sent without waiting is answered by FinishMarkForDeletion; the
// session's next call takes the answer first when it came in between, and
// the mark waited for nothing but its answer: the queue reads after it.
TEST_F(DataModuleQueue, AMarkSentWithoutWaitingIsAnsweredBeforeTheSessionsNextCall)
{
    int e1 = QueuePhone(Email, "1"), e2 = QueuePhone(Email, "2"), s1 = QueuePhone(SMS, "3");
    ASSERT_TRUE(Module.BeginMarkForDeletion(TDeliveryChannel::Email, {std::to_string(e1), std::to_string(s1)}));
    // This read uses the same session while the mark's answer is still outstanding. Getting e2
    // alone shows that the mark had taken effect before the queue was read.
    EXPECT_EQ(Entries("GetAutoForwardEmailPhoneMessages"), std::vector<int>{e2}) << "the answer came first";
    // The answer collected by the read is not lost: it is kept for the mark, so MarkAnswered
    // reports it and FinishMarkForDeletion still returns the mark's own result.
    EXPECT_TRUE(Module.MarkAnswered());
    EXPECT_TRUE(Module.FinishMarkForDeletion());

    ASSERT_TRUE(Module.BeginMarkForDeletion(TDeliveryChannel::SMS, {std::to_string(s1)}));
    // Nothing else uses the session in this loop, so MarkAnswered itself has to notice the answer
    // arriving. This is the other path, where no later call collects it.
    while (!Module.MarkAnswered()) {
    }
    EXPECT_TRUE(Module.FinishMarkForDeletion());
    EXPECT_TRUE(Entries("GetAutoForwardSMSPhoneMessages").empty());
    // True means that nothing went wrong, not that something was sent. A caller can therefore pair
    // Begin with Finish without treating an empty list as a special case.
    EXPECT_TRUE(Module.BeginMarkForDeletion(TDeliveryChannel::Pushover, {})) << "nothing to mark: no call";
    EXPECT_TRUE(Module.FinishMarkForDeletion());
    EXPECT_TRUE(ActivityLines().empty());
}

// The server's refusal of a mark sent without waiting comes with its answer,
// logged as a mark that waited would log it; the session goes on.
TEST_F(DataModuleQueue, AMarkRefusedWithItsAnswerIsLoggedOnce)
{
    // The text cannot be read as an entry id, but only the server finds that out. Sending
    // succeeds, so Begin returns true and the failure appears in Finish.
    ASSERT_TRUE(Module.BeginMarkForDeletion(TDeliveryChannel::Pushover, {"not a number"}));
    EXPECT_FALSE(Module.FinishMarkForDeletion());
    const std::string line = OnlyError();
    EXPECT_TRUE(StartsWith(line, "ERROR (E213): An error occurred when marking queued Pushover messages for deletion: "))
        << line;
    // A valid mark straight after the refusal shows that the session was neither closed nor left
    // waiting for an answer.
    int p1 = QueueText(Pushover, "1");
    EXPECT_TRUE(Module.MarkPushoverMessagesForDeletion({std::to_string(p1)})) << "the session goes on";
}

INSTANTIATE_TEST_SUITE_P(DataModule, FailingOperation, ::testing::ValuesIn(kFailingOperations),
                         [](const auto& info) { return std::string(info.param.Name); });

// Plays a cycle in which the server goes away between the first read and the marking, then a
// second cycle on the same Module.
TEST_F(DataModuleQueue, AConnectionLostMidCycleLeavesTheQueueWholeAndTheNextCycleConnects)
{
    int e1 = QueuePhone(Email, "1"), e2 = QueuePhone(Email, "2");
    ASSERT_EQ(Entries("GetAutoForwardEmailPhoneMessages"), (std::vector<int>{e1, e2}));
    Server.Stop();
    // A read must throw, since an empty result would look like an empty queue. It writes no line
    // itself, which is why two lines and not three are expected below.
    try {
        Module.OpenQueue("GetAutoForwardEmailTextMessages");
        ADD_FAILURE() << "expected a failure";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.ErrorCode, 1100);
    }
    // Both calls run on the lost session. Each logs its own failure and returns, so the one
    // failing does not prevent the other from being tried.
    Module.MarkEmailMessagesForDeletion({std::to_string(e1)});
    Module.ClearMessageQueue();
    // Started again before the first ASSERT, which would leave the test early and keep the shared
    // server down for the tests that follow.
    Server.Start();
    std::vector<std::string> lines = ActivityLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(StartsWith(lines[0], "ERROR (E212)")) << lines[0];
    EXPECT_TRUE(StartsWith(lines[1], "ERROR (E211)")) << lines[1];

    ASSERT_TRUE(Module.ConnectToDatabase());
    // The entry e1 is back among the results because its mark failed along with the connection, so
    // the message stays due for forwarding.
    EXPECT_EQ(Entries("GetAutoForwardEmailPhoneMessages"), (std::vector<int>{e1, e2}));
    // Looks at the flag in the table itself, so the result does not depend on how the reads filter
    // marked entries.
    EXPECT_EQ(Server.Sql("SELECT count(*) AS n FROM \"AutoForwardQueue\" WHERE \"MarkedForDeletion\"").AsInteger("n"), 0);
}

}  // namespace
