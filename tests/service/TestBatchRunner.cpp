// The batch runner over the six queue batches of the three channels, with a
// stand-in processor: one table of what each batch writes, which codes it
// uses and where, and how it marks the entries its processor is done with;
// and the delivery cycle that marks them.
#include <gmock/gmock.h>

#include <filesystem>
#include <map>

#include "common/WallClock.h"
#include "service/ChannelBatches.h"
#include "service/DeliveryCycle.h"
#include "service/QueueRows.h"
#include "service/Globals.h"
#include "service/ServiceLog.h"
#include "tests/support/MemoryDataModule.h"
#include "tests/support/QueueRows.h"
#include "tests/support/TestSupport.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TStringList WholeText(const std::string& addresses) { return {addresses}; }

// Delivers every row to its one recipient (or, when told the batch fails,
// none: each attempt is a temporary failure, so nothing is held or marked).
class TStandInProcessor : public TBatchProcessor {
public:
    TDeliveryChannel Channel = TDeliveryChannel::Email;
    bool TemplateUsable = true;
    bool Succeeds = true;
    std::string* SeenTemplate = nullptr;
    int Sent = 0;

    bool ParameterCheck() override
    {
        if (SeenTemplate)
            *SeenTemplate = TemplateFilename;
        return TemplateUsable;
    }
    TRowRules Rules(bool) const override { return {.Channel = Channel, .SplitRecipients = &WholeText}; }
    void ReadMessage(bool, const TDataSet&) override {}
    std::vector<TAttempt> Send(const TStringList& recipients) override
    {
        ++Sent;
        return {{recipients.at(0),
                 Succeeds ? TDeliveryOutcome::Delivered : TDeliveryOutcome::TemporaryFailure, "stand-in", {}}};
    }
};

struct BatchCase {
    const char* name;
    const TQueueBatchKind& kind;
    std::string procedure;
    TDeliveryChannel channel;  // whose marking operation
    std::string countLine;  // for three entries
    std::string startLine;
    std::string finishLine;
    bool finishAfterError;
    bool errorsInErrorLog;
    std::string code;  // the batch error's code; the next three are the open failures'
    std::string corruptionCode, databaseCode, otherCode;
};

// Entries 1 to `entries`, each to one recipient.
TDataSet Queue(int entries)
{
    std::vector<TQueueRow> rows;
    for (int i = 1; i <= entries; ++i)
        rows.push_back({.AutoForwardID = i, .Addresses = "someone"});
    return PhoneQueue(rows);
}

class BatchRunnerTest : public ::testing::TestWithParam<BatchCase> {
protected:
    void SetUp() override
    {
        ResetGlobal();
        Global.ApplicationDataFolder = dir.Path();
        Global.LogFolder = dir.Path();
        SetMainLogFilename(dir / "main.log");
        Global.EmailPhoneMessageTemplate = "email-phone.template";
        Global.EmailTextMessageTemplate = "email-text.template";
        Global.SMSPhoneMessageTemplate = "sms-phone.template";
        Global.SMSTextMessageTemplate = "sms-text.template";
        Global.PushoverPhoneMessageTemplate = "pushover-phone.template";
        Global.PushoverTextMessageTemplate = "pushover-text.template";
    }
    void TearDown() override
    {
        SetMainLogFilename({});
        ResetGlobal();
    }

    void Run(int entries)
    {
        data.Queues[GetParam().procedure] = Queue(entries);
        TDeliveryCycle cycle(&data);
        RunQueueBatch(data, GetParam().kind, factory, cycle, outcome);
    }
    std::vector<std::string> MainLog() const { return testsupport::ActivityEntries(dir / "main.log"); }
    std::vector<std::string> ErrorLog() const
    {
        return testsupport::ErrorEntries(dir / ("Errors-" + FormatLogDate() + ".log"));
    }

    testsupport::TTempDir dir{"batch-runner"};
    TMemoryDataModule data;
    std::string seenTemplate;
    bool templateUsable = true;
    bool succeeds = true;
    bool phoneAsked = false;
    TProcessorFactory factory = [this](bool phone) {
        phoneAsked = phone;
        auto p = std::make_unique<TStandInProcessor>();
        p->Channel = GetParam().channel;
        p->TemplateUsable = templateUsable;
        p->Succeeds = succeeds;
        p->SeenTemplate = &seenTemplate;
        return p;
    };
    bool outcome = false;
};

TEST_P(BatchRunnerTest, EmptyQueueWritesTheCountAloneAndKeepsTheOutcome)
{
    outcome = true;
    Run(0);
    const std::string zero = "There are 0" + GetParam().countLine.substr(std::string("There are 3").size());
    EXPECT_THAT(MainLog(), ElementsAre(zero));
    EXPECT_THAT(data.Opened, ElementsAre(GetParam().procedure));
    EXPECT_TRUE(outcome);
}

TEST_P(BatchRunnerTest, EntriesDoneAreMarkedThroughTheirChannel)
{
    Run(3);
    const BatchCase& c = GetParam();
    EXPECT_THAT(MainLog(), ElementsAre(c.countLine, c.startLine, c.finishLine));
    EXPECT_EQ(data.Marks, (std::map<TDeliveryChannel, std::vector<TMessageList>>{{c.channel, {{"1", "2", "3"}}}}));
    EXPECT_TRUE(outcome);
    EXPECT_EQ(phoneAsked, c.kind.PhoneMessages);
    EXPECT_EQ(seenTemplate, Global.*c.kind.Template);
    EXPECT_NE(seenTemplate.find(c.channel == TDeliveryChannel::Email ? "email"
                                : c.channel == TDeliveryChannel::SMS ? "sms"
                                                                     : "pushover"),
              std::string::npos);
}

TEST_P(BatchRunnerTest, OneEntryAndAFailedBatch)
{
    succeeds = false;
    outcome = true;
    Run(1);
    const BatchCase& c = GetParam();
    EXPECT_THAT(MainLog(), ElementsAre("There is 1 message to process.", c.startLine, c.finishLine));
    EXPECT_THAT(data.Marks, IsEmpty());
    EXPECT_FALSE(outcome);
}

TEST_P(BatchRunnerTest, UnusableTemplateRunsNoBatch)
{
    templateUsable = false;
    outcome = true;
    Run(2);
    const BatchCase& c = GetParam();
    EXPECT_EQ(MainLog().back(), c.finishLine);
    EXPECT_THAT(data.Marks, IsEmpty());
    EXPECT_TRUE(outcome) << "no batch ran, so the outcome is kept";
}

TEST_P(BatchRunnerTest, ErrorInsideTheBatchAndTheFinishingLine)
{
    data.ThrowOnMark = true;
    Run(1);
    const BatchCase& c = GetParam();
    const std::string error = "ERROR (" + c.code + "): marking failed";
    std::vector<std::string> expected = {"There is 1 message to process.", c.startLine, error};
    if (c.finishAfterError)
        expected.push_back(c.finishLine);
    EXPECT_THAT(MainLog(), ElementsAreArray(expected));
    EXPECT_EQ(ErrorLog(), c.errorsInErrorLog ? std::vector<std::string>{error} : std::vector<std::string>{});
}

TEST_P(BatchRunnerTest, QueueThatCannotBeOpenedIsLoggedByKind)
{
    const BatchCase& c = GetParam();
    struct TOpenCase {
        std::function<void()> raise;
        std::string line;
    };
    const TOpenCase cases[] = {
        {[] { throw EDatabaseError(601, "bad page"); },
         "ERROR (" + c.corruptionCode + "): There is some data corruption in your Quorvel database.  Please repair it."},
        {[] { throw EDatabaseError(0, "no such function"); },
         "ERROR (" + c.databaseCode + "): An error occurred: no such function"},
        {[] { throw std::runtime_error("odd"); }, "ERROR (" + c.otherCode + "): odd"},
    };
    for (const auto& open : cases) {
        std::filesystem::remove(dir / "main.log");
        std::filesystem::remove(dir / ("Errors-" + FormatLogDate() + ".log"));
        CloseLogFiles();  // as at the end of a cycle: a deleted log is noticed within a second otherwise
        data.OnOpen = [&open](const std::string&) { open.raise(); };
        Run(1);
        EXPECT_THAT(MainLog(), ElementsAre(open.line));
        EXPECT_EQ(ErrorLog(), c.errorsInErrorLog ? std::vector<std::string>{open.line} : std::vector<std::string>{});
    }
}

TEST_P(BatchRunnerTest, ProcessorThatCannotBeMadeLeavesTheQueueUnread)
{
    factory = [](bool) -> std::unique_ptr<TBatchProcessor> { throw std::runtime_error("no such provider"); };
    Run(1);
    EXPECT_THAT(MainLog(), ElementsAre("ERROR (" + GetParam().otherCode + "): no such provider"));
    EXPECT_THAT(data.Opened, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Channels, BatchRunnerTest,
    ::testing::Values(
        BatchCase{"EmailPhone", kEmailBatches.Phone, "GetAutoForwardEmailPhoneMessages", TDeliveryChannel::Email,
                  "There are 3 phone messages to process via email.", "Processing phone messages...",
                  "Finished processing phone messages.", false, true, "E300", "E301", "E302", "E303"},
        BatchCase{"EmailText", kEmailBatches.Text, "GetAutoForwardEmailTextMessages", TDeliveryChannel::Email,
                  "There are 3 text messages to process via email.", "Processing text messages...",
                  "Finished processing text messages.", false, true, "E304", "E305", "E306", "E307"},
        BatchCase{"SMSPhone", kSMSBatches.Phone, "GetAutoForwardSMSPhoneMessages", TDeliveryChannel::SMS,
                  "There are 3 phone messages to process via SMS.", "Processing SMS phone messages...",
                  "Finished processing SMS phone messages.", false, false, "E400", "E401", "E402", "E403"},
        BatchCase{"SMSText", kSMSBatches.Text, "GetAutoForwardSMSTextMessages", TDeliveryChannel::SMS,
                  "There are 3 text messages to process via SMS.", "Processing SMS text messages...",
                  "Finished processing SMS text messages.", true, false, "E404", "E405", "E406", "E407"},
        BatchCase{"PushoverPhone", kPushoverBatches.Phone, "GetAutoForwardPushoverPhoneMessages", TDeliveryChannel::Pushover,
                  "There are 3 phone messages to process via Pushover.", "Processing Pushover phone messages...",
                  "Finished processing Pushover phone messages.", false, false, "E500", "E501", "E502", "E503"},
        BatchCase{"PushoverText", kPushoverBatches.Text, "GetAutoForwardPushoverTextMessages", TDeliveryChannel::Pushover,
                  "There are 3 text messages to process via Pushover.", "Processing Pushover text messages...",
                  "Finished processing Pushover text messages.", true, false, "E504", "E505", "E506", "E507"}),
    [](const auto& info) { return std::string(info.param.name); });

// Entries done go to the database in groups, not one call each.
TEST(DeliveryCycleMarks, EntriesGoInGroupsAndTheRestWhenFlushed)
{
    TMemoryDataModule data;
    TDeliveryCycle cycle(&data);
    for (int id = 1; id <= 120; ++id)
        ASSERT_TRUE(cycle.EntryDone(TDeliveryChannel::SMS, id));
    ASSERT_TRUE(cycle.FlushMarks());
    const auto& groups = data.Marks[TDeliveryChannel::SMS];
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].size(), TDeliveryCycle::kMarkGroupSize);
    EXPECT_EQ(groups[0].front(), "1");
    EXPECT_EQ(groups[2].back(), "120");
    EXPECT_EQ(groups[0].size() + groups[1].size() + groups[2].size(), 120u);
    EXPECT_TRUE(cycle.FlushMarks()) << "nothing waits";
    EXPECT_EQ(groups.size(), 3u);
}

// A session that is gone (and a database that refuses a mark) stops the
// batch at once: the marks waiting are tried then, nothing later is.
TEST(DeliveryCycleMarks, ALostSessionOrARefusedMarkEndsTheMarking)
{
    for (bool sessionGone : {true, false}) {
        SCOPED_TRACE(sessionGone ? "session gone" : "mark refused");
        TMemoryDataModule data;
        TDeliveryCycle cycle(&data);
        ASSERT_TRUE(cycle.EntryDone(TDeliveryChannel::Email, 1));
        data.SessionGone = sessionGone;
        data.RefuseMarks = true;
        if (sessionGone)
            EXPECT_FALSE(cycle.EntryDone(TDeliveryChannel::Email, 2));
        else
            EXPECT_TRUE(cycle.EntryDone(TDeliveryChannel::Email, 2));
        EXPECT_FALSE(cycle.FlushMarks());
        EXPECT_FALSE(cycle.EntryDone(TDeliveryChannel::Email, 3));
        EXPECT_FALSE(cycle.FlushMarks());
        EXPECT_EQ(data.Marks[TDeliveryChannel::Email], (std::vector<TMessageList>{{"1", "2"}})) << "one try, then none";
        EXPECT_TRUE(cycle.DeliveryHalted());
    }
}

// Entries of another channel do not join a group: the waiting one goes first.
TEST(DeliveryCycleMarks, EachGroupHoldsOneChannel)
{
    TMemoryDataModule data;
    TDeliveryCycle cycle(&data);
    EXPECT_TRUE(cycle.EntryDone(TDeliveryChannel::Email, 1));
    EXPECT_TRUE(cycle.EntryDone(TDeliveryChannel::Pushover, 2));
    EXPECT_TRUE(cycle.FlushMarks());
    EXPECT_EQ(data.Marks, (std::map<TDeliveryChannel, std::vector<TMessageList>>{{TDeliveryChannel::Email, {{"1"}}},
                                                                            {TDeliveryChannel::Pushover, {{"2"}}}}));
}

// The cycle's stop flag is the service's: a stop asked for while the cycle
// runs ends it before the next message; so does a halt.
TEST(DeliveryCycleState, AStopOrAHaltEndsTheCycleBeforeTheNextMessage)
{
    TMemoryDataModule data;
    std::atomic<bool> stop{false};
    TDeliveryCycle cycle(data, std::make_unique<TDeliveryLedger>(TDeliveryLedger::kInMemory), stop);
    EXPECT_FALSE(cycle.StopBeforeNextMessage());
    stop = true;
    EXPECT_TRUE(cycle.StopBeforeNextMessage());
    EXPECT_FALSE(cycle.DeliveryHalted()) << "a stop is no halt";
    stop = false;
    cycle.HaltDelivery();
    EXPECT_TRUE(cycle.StopBeforeNextMessage());

    TDeliveryCycle onItsOwn;
    EXPECT_FALSE(onItsOwn.StopBeforeNextMessage());
    EXPECT_TRUE(onItsOwn.EntryDone(TDeliveryChannel::SMS, 4)) << "without a database the entry is only recorded";
    EXPECT_TRUE(onItsOwn.FlushMarks());
}

// The rows of a batch in a cycle whose session goes away after the first
// entry: its mark is tried at once, refused, and nothing more is sent.
TEST(DeliveryCycleState, ALostSessionStopsTheRowsAfterTheMessageInFlight)
{
    testsupport::TTempDir dir{"cycle-session"};
    ResetGlobal();
    Global.ApplicationDataFolder = dir.Path();
    Global.LogFolder = dir.Path();
    TMemoryDataModule data;
    TDeliveryCycle cycle(&data);
    TStandInProcessor processor;
    processor.Channel = TDeliveryChannel::Pushover;
    TDataSet rows = Queue(3);
    // The session is checked before each request: it goes away while the
    // first one is under way.
    data.OnSessionCheck = [&] { data.SessionGone = processor.Sent >= 1; };
    data.RefuseMarks = true;
    const TRowsOutcome outcome = RunQueueRows(rows, processor, true, cycle);
    EXPECT_EQ(processor.Sent, 1);
    EXPECT_EQ(outcome.Done, std::vector<int64_t>{1}) << "done with, but its mark is owed";
    EXPECT_EQ(data.Marks[TDeliveryChannel::Pushover], std::vector<TMessageList>{{"1"}});
    EXPECT_TRUE(cycle.DeliveryHalted());
    EXPECT_EQ(cycle.Ledger().MarksOwed(), (std::vector<TLedgerKey>{{TDeliveryChannel::Pushover, 1}}));
    ResetGlobal();
}

// A group's mark goes without waiting for the database: the walk goes on,
// and the answer is taken when it is in before a request, else before the
// next group is sent (the stand-in refuses a second mark sent with one under
// way), else when the marks are flushed.
TEST(DeliveryCycleMarks, AGroupIsSentWithoutWaitingAndAnsweredBeforeTheNext)
{
    TMemoryDataModule data;
    TDeliveryCycle cycle(&data);
    for (int id = 1; id <= 50; ++id)
        ASSERT_TRUE(cycle.EntryDone(TDeliveryChannel::SMS, id));
    EXPECT_TRUE(data.MarkUnderWay) << "the walk goes on while the database works";
    EXPECT_EQ(data.MarksAnswered, 0);
    EXPECT_TRUE(cycle.BeforeRequest()) << "an answer not in yet is not waited for";
    EXPECT_TRUE(data.MarkUnderWay);
    for (int id = 51; id <= 100; ++id)
        ASSERT_TRUE(cycle.EntryDone(TDeliveryChannel::SMS, id));
    EXPECT_EQ(data.MarksAnswered, 1) << "the first answer came before the second group went";
    EXPECT_TRUE(data.MarkUnderWay);
    data.AnswerIn = true;
    EXPECT_TRUE(cycle.BeforeRequest());
    EXPECT_FALSE(data.MarkUnderWay) << "an answer that is in is taken before the next request";
    EXPECT_EQ(data.MarksAnswered, 2);
    data.AnswerIn = false;
    ASSERT_TRUE(cycle.EntryDone(TDeliveryChannel::SMS, 101));
    EXPECT_TRUE(cycle.FlushMarks());
    EXPECT_FALSE(data.MarkUnderWay) << "a flush waits for the last answer";
    EXPECT_EQ(data.MarksAnswered, 3);
    EXPECT_EQ(data.Marks[TDeliveryChannel::SMS].size(), 3u);

    // A cycle that ends without a flush (an error) still hears its last answer.
    {
        TDeliveryCycle ending(&data);
        for (int id = 1; id <= 50; ++id)
            ASSERT_TRUE(ending.EntryDone(TDeliveryChannel::Email, id));
        EXPECT_TRUE(data.MarkUnderWay);
    }
    EXPECT_FALSE(data.MarkUnderWay);
    EXPECT_EQ(data.MarksAnswered, 4);
}

// A refusal that comes with the answer of a mark sent without waiting halts
// the cycle as one that was waited for: nothing more goes out once it is
// heard, and every entry done is owed its mark; a mark taken leaves nothing
// owed. While a request is under way the cycle's helper thread takes the
// answer, so how many messages went out before the walk stops depends on
// when that thread runs: at least the group whose mark was refused, at most
// up to the request before which the answer was in.
TEST(DeliveryCycleMarks, ARefusalHeardWithTheAnswerHaltsAndTheMarksStayOwed)
{
    struct TCase {
        const char* name;
        int rows;
        int answerInAfter;  // sent messages after which the answer is in; 0: never before it is waited for
        bool refused;
        int sentAtMost;     // messages sent
        std::size_t marks;  // marks sent
    };
    const TCase cases[] = {
        {"heard before a request", 120, 52, true, 53, 1},
        {"heard at the flush", 30, 0, true, 30, 1},
        {"taken", 120, 52, false, 120, 3},
    };
    testsupport::TTempDir dir{"cycle-async-marks"};
    ResetGlobal();
    Global.ApplicationDataFolder = dir.Path();
    Global.LogFolder = dir.Path();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryDataModule data;
        data.RefuseMarks = c.refused;
        TDeliveryCycle cycle(&data);
        TStandInProcessor processor;
        processor.Channel = TDeliveryChannel::Pushover;
        data.OnSessionCheck = [&] { data.AnswerIn = c.answerInAfter > 0 && processor.Sent >= c.answerInAfter; };
        TDataSet rows = Queue(c.rows);
        RunQueueRows(rows, processor, true, cycle);
        EXPECT_EQ(cycle.FlushMarks(), !c.refused);
        EXPECT_LE(processor.Sent, c.sentAtMost);
        EXPECT_GE(processor.Sent, std::min<int>(c.rows, TDeliveryCycle::kMarkGroupSize + 1));
        EXPECT_EQ(cycle.DeliveryHalted(), c.refused);
        EXPECT_EQ(cycle.Ledger().MarksOwed().size(), c.refused ? static_cast<std::size_t>(processor.Sent) : 0u);
        EXPECT_EQ(data.Marks[TDeliveryChannel::Pushover].size(), c.marks);
        EXPECT_FALSE(data.MarkUnderWay);
    }
    ResetGlobal();
}

// Without a request under way, a refused mark whose answer is not in yet is
// heard when the next group is to go: that group is not sent, the walk halts,
// and both groups are owed.
TEST(DeliveryCycleMarks, ARefusalNotInYetIsHeardBeforeTheNextGroup)
{
    TMemoryDataModule data;
    data.RefuseMarks = true;
    TDeliveryCycle cycle(&data);
    for (int id = 1; id <= 50; ++id)
        ASSERT_TRUE(cycle.EntryDone(TDeliveryChannel::SMS, id));
    EXPECT_TRUE(cycle.BeforeRequest()) << "the answer is not in: the walk goes on";
    for (int id = 51; id < 100; ++id)
        ASSERT_TRUE(cycle.EntryDone(TDeliveryChannel::SMS, id));
    EXPECT_FALSE(cycle.EntryDone(TDeliveryChannel::SMS, 100));
    EXPECT_TRUE(cycle.DeliveryHalted());
    EXPECT_FALSE(cycle.BeforeRequest());
    EXPECT_EQ(data.Marks[TDeliveryChannel::SMS].size(), 1u) << "the second group is not sent";
    EXPECT_FALSE(data.MarkUnderWay);
    EXPECT_FALSE(cycle.FlushMarks());
}

// Entries delivered earlier whose marks did not reach the database are marked
// when a cycle meets their rows still queued with the content they were
// delivered under, each channel through its own procedure, the IDs in
// decimal; a row that is another message now is delivered afresh and its
// owed mark dropped; a refusal halts the cycle and the marks stay owed.
TEST(DeliveryCycleState, MarksOwedGoFirstAndARefusalIsReported)
{
    testsupport::TTempDir dir{"cycle-owed"};
    ResetGlobal();
    Global.LogFolder = dir.Path();
    SetMainLogFilename(dir / "main.log");
    const std::atomic<bool> stop{false};
    const std::vector<TQueueRow> delivered = {{.AutoForwardID = 11, .Addresses = "someone"},
                                              {.AutoForwardID = 12, .Addresses = "someone"}};
    // Entry 11 is still queued as it was; entry 12 is another message now (a
    // restored database gave its ID out again).
    const std::vector<TQueueRow> queuedNow = {{.AutoForwardID = 11, .Addresses = "someone"},
                                              {.AutoForwardID = 12, .Addresses = "someone", .Subject = "another"}};
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        const std::string path = dir / (refused ? "refused.db" : "taken.db");
        TMemoryDataModule data;
        TStandInProcessor processor;
        {
            // An earlier cycle delivered both; the database took no mark.
            TDeliveryCycle earlier(data, std::make_unique<TDeliveryLedger>(path), stop);
            data.RefuseMarks = true;
            TDataSet queue = PhoneQueue(delivered);
            RunQueueRows(queue, processor, true, earlier);
            EXPECT_FALSE(earlier.FlushMarks());
            EXPECT_EQ(earlier.Ledger().MarksOwed().size(), 2u);
        }
        data.Marks.clear();
        data.RefuseMarks = refused;
        processor.Succeeds = false;  // the new message under ID 12 does not go out in this cycle
        processor.Sent = 0;
        TDeliveryCycle cycle(data, std::make_unique<TDeliveryLedger>(path), stop);
        TDataSet queue = PhoneQueue(queuedNow);
        RunQueueRows(queue, processor, true, cycle);
        EXPECT_EQ(cycle.FlushMarks(), !refused);
        EXPECT_EQ(data.Marks, (std::map<TDeliveryChannel, std::vector<TMessageList>>{{TDeliveryChannel::Email, {{"11"}}}}))
            << "only the row still queued as it was delivered is marked; never the new message under ID 12";
        EXPECT_EQ(processor.Sent, 1) << "the new message under ID 12 is tried afresh";
        EXPECT_EQ(cycle.Ledger().MarksOwed().size(), refused ? 1u : 0u);
        EXPECT_EQ(cycle.DeliveryHalted(), refused);
        const auto log = testsupport::ActivityEntries(dir / "main.log");
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("AutoForwardID: 12 - another message now has this ID", 0) == 0;
        }));
    }
    SetMainLogFilename({});
    ResetGlobal();
}

// A cycle eight days after the last one (an office closed over the
// holidays), or after a channel was off for eight days, finds every entry
// still queued with its record: what went out is not sent again, what was
// held stays held.
TEST(DeliveryCycleState, ACycleEightDaysLaterSendsNothingAgain)
{
    testsupport::TTempDir dir{"cycle-holidays"};
    ResetGlobal();
    Global.LogFolder = dir.Path();
    SetMainLogFilename(dir / "main.log");
    const std::string path = dir / "Deliveries.db";
    const std::atomic<bool> stop{false};
    TMemoryDataModule data;
    data.RefuseMarks = true;  // the marks stay owed: the entries stay queued
    TStandInProcessor processor;
    const std::vector<TQueueRow> rows = {{.AutoForwardID = 1, .Addresses = "someone"},
                                         {.AutoForwardID = 2, .Addresses = "someone"}};
    const TWallTime start = std::chrono::system_clock::now();
    for (int day : {0, 8, 16}) {
        SCOPED_TRACE(day);
        TWallClockOverride clock([&] { return start + std::chrono::hours(24 * day); });
        auto ledger = std::make_unique<TDeliveryLedger>(path);
        ledger->Prune(WallClockTime());
        TDeliveryCycle cycle(data, std::move(ledger), stop);
        if (day != 8) {  // on day 8 the channel is off: its queue is not read
            TDataSet queue = PhoneQueue(rows);
            cycle.QueueRead(TDeliveryChannel::Email, true, {1, 2});
            cycle.QueueRead(TDeliveryChannel::Email, false, {});
            RunQueueRows(queue, processor, true, cycle);
        }
        cycle.FlushMarks();
        EXPECT_EQ(processor.Sent, 2) << "each entry went out once, on day 0";
        EXPECT_EQ(cycle.Ledger().EntryStates().size(), 2u);
    }
    SetMainLogFilename({});
    ResetGlobal();
}

}  // namespace
