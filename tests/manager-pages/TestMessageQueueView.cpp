// The message queue page against the stand-in server: what the grid shows,
// the removal commands with their questions, and automatic refresh.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QDateTime>
#include <QFile>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTableView>

#include <ctime>
#include <stdexcept>

#include "manager/MessageQueueModel.h"
#include "manager/MessageQueueView.h"
#include "common/DeliveryLedger.h"
#include "manager/DeliveryStatus.h"
#include "tests/support/PagesTestSupport.h"
#include "tests/support/QuorvelTestServer.h"

using namespace manager;

namespace {

using TAnswer = TMessageDialogs::TAnswer;
using TModel = TMessageQueueModel;

// The real data module, with a switch that breaks the queue read.
class TBreakableDataModule : public TdmMain {
public:
    // While false, the real read is used. A test sets it after a first good load, to see what the
    // view does with the rows it already has.
    bool FailLoads = false;
    // Throws before the list is touched, as a lost connection would. Only the queue read fails;
    // removals still reach the server, and the last test of the file relies on that.
    void LoadMessageQueue(TMessageQueueList& list) override
    {
        if (FailLoads)
            throw std::runtime_error("The connection to the server was lost.");
        TdmMain::LoadMessageQueue(list);
    }
};

class MessageQueueView : public ::testing::Test {
protected:
    // The view is built on the connected module but loads nothing by itself, so the grid starts
    // with no rows whatever the server holds. It is sized and shown so that row heights and scroll
    // positions are real.
    MessageQueueView() : Dm(Connect()), View(*Dm)
    {
        View.resize(1000, 500);
        View.show();
    }
    // Runs in the member initialiser list, before the view exists, and is static so that it cannot
    // touch members that are not built yet. The server is emptied before the connection is made,
    // so tests do not see each other's entries.
    static std::unique_ptr<TBreakableDataModule> Connect()
    {
        UseEmptyServer();
        return ConnectedDataModule<TBreakableDataModule>();
    }

    int Rows() const { return View.Model()->rowCount(); }
    QString Cell(int row, int column) const { return View.Model()->CellText(row, column); }
    QStringList Subjects() const
    {
        QStringList subjects;
        for (int row = 0; row < Rows(); ++row)
            subjects << Cell(row, TModel::colSubject);
        return subjects;
    }
    // Select without Clear adds each row to the ones before, so the old selection is cleared once
    // at the start. The Rows flag widens column 0 to the whole row, which selectedRows needs. Row
    // numbers are those on show, after any sorting.
    void SelectRows(std::initializer_list<int> rows)
    {
        QItemSelectionModel* selection = View.Grid()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(View.Model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The order of these three members matters. The view holds on to the data module, so the
    // module is built before it and destroyed after it, and the environment surrounds both.
    TPagesEnvironment Env;
    std::unique_ptr<TBreakableDataModule> Dm;
    TMessageQueueView View;
};

// Two entries wait on the server, but the grid has not loaded them. The removal commands must then
// neither ask nor remove: QueueCount looks at the server and still finds both, while Rows looks at
// the grid.
TEST_F(MessageQueueView, NothingHappensBeforeTheFirstReload)
{
    QueuePhoneMessage(0, "Email entry", "anna@example.com");
    QueuePhoneMessage(1, "SMS entry", "+447700900123");
    View.RemoveMessage();
    View.RemoveEmailMessages();
    View.RemoveSMSMessages();
    View.RemovePushoverMessages();
    EXPECT_TRUE(TakeShownTexts().isEmpty());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(QueueCount(), 2);
}

TEST_F(MessageQueueView, ReloadShowsTheQueueInServerOrderWithEveryAddressLine)
{
    // The first argument is the send method: 0 shows as Email and 1 as SMS, and other tests use 4
    // for Pushover. The returned value is the entry's AutoForwardID, which the hidden column
    // holds.
    const int first = QueuePhoneMessage(0, "Delivery", "anna@example.com");
    const int second = QueuePhoneMessage(1, "Invoice", "+447700900123\n+447700900456\n+447700900789");
    View.LoadMessageQueueGrid();

    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Subjects(), QStringList({"Delivery", "Invoice"}));
    EXPECT_EQ(Cell(0, TModel::colMessageType), "Phone Message");
    EXPECT_EQ(Cell(0, TModel::colMethod), "Email");
    EXPECT_EQ(Cell(1, TModel::colMethod), "SMS");
    EXPECT_EQ(Cell(0, TModel::colAutoForwardID), QString::number(first));
    EXPECT_EQ(Cell(1, TModel::colAutoForwardID), QString::number(second));
    EXPECT_TRUE(View.Grid()->isColumnHidden(TModel::colAutoForwardID));

    // Heights are compared in text lines, not pixels, so the font does not matter. A row with one
    // address stays under two lines, and one with three addresses needs at least three.
    const int lineHeight = View.Grid()->fontMetrics().lineSpacing();
    QHeaderView* rows = View.Grid()->verticalHeader();
    EXPECT_LT(rows->sectionSize(0), 2 * lineHeight);
    EXPECT_GE(rows->sectionSize(1), 3 * lineHeight) << "three address lines show in full";
}

TEST_F(MessageQueueView, SortingByAColumnKeepsEachRowsHeightAndAReloadKeepsTheOrder)
{
    QueuePhoneMessage(0, "Zebra", "a@example.com\nb@example.com\nc@example.com");
    QueuePhoneMessage(0, "Apple", "d@example.com");
    View.LoadMessageQueueGrid();

    // Sorting moves Zebra from row 0 to row 1. Header heights belong to a row position and not to
    // an entry, so the tall height has to be worked out again for the new order.
    View.Grid()->sortByColumn(TModel::colSubject, Qt::AscendingOrder);
    EXPECT_EQ(Subjects(), QStringList({"Apple", "Zebra"}));
    const int lineHeight = View.Grid()->fontMetrics().lineSpacing();
    EXPECT_LT(View.Grid()->verticalHeader()->sectionSize(0), 2 * lineHeight);
    EXPECT_GE(View.Grid()->verticalHeader()->sectionSize(1), 3 * lineHeight);

    // Mango arrives last but must land in the middle, which shows that the reload applies the
    // chosen sorting again. Zebra, and its height with it, moves on to row 2.
    QueuePhoneMessage(0, "Mango", "e@example.com");
    View.LoadMessageQueueGrid();
    EXPECT_EQ(Subjects(), QStringList({"Apple", "Mango", "Zebra"}));
    EXPECT_GE(View.Grid()->verticalHeader()->sectionSize(2), 3 * lineHeight);
}

// As text the IDs would sort 100, 29, 5. With 29, 5 and 100 given to first, second and third, a
// numeric sort yields second, first, third, and the descending order is the exact reverse.
TEST_F(MessageQueueView, MessageIDsSortAsNumbers)
{
    for (const char* subject : {"first", "second", "third"})
        QueuePhoneMessage(0, subject, "a@example.com");
    View.LoadMessageQueueGrid();
    // Message IDs of different lengths: 5 before 29, 29 before 100.
    TMessageQueueList entries = View.Model()->Entries();
    const int ids[] = {29, 5, 100};
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].MessageID = ids[i];
    // Puts the changed IDs straight into the model; the server is not involved, and a reload would
    // bring its own IDs back.
    View.Model()->SetEntries(entries);
    View.Grid()->sortByColumn(TModel::colMessageID, Qt::AscendingOrder);
    EXPECT_EQ(Subjects(), QStringList({"second", "first", "third"}));
    View.Grid()->sortByColumn(TModel::colMessageID, Qt::DescendingOrder);
    EXPECT_EQ(Subjects(), QStringList({"third", "first", "second"}));
}

TEST_F(MessageQueueView, AReloadKeepsTheSelectedEntriesStillQueuedAndTheScrollPosition)
{
    // IDs are kept in queue order, so ids[31] belongs to "entry 31", which is row 31 while the
    // grid is unsorted.
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(QueuePhoneMessage(0, "entry " + std::to_string(i), "a@example.com"));
    View.LoadMessageQueueGrid();
    SelectRows({30, 31, 35});
    // The middle is used instead of the end, because with one row fewer the maximum shrinks and a
    // position at the end would be moved. The assertion below makes sure that the grid scrolls at
    // all, or the later comparison would prove nothing.
    View.Grid()->verticalScrollBar()->setValue(View.Grid()->verticalScrollBar()->maximum() / 2);
    const int scroll = View.Grid()->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    // The service delivers entry 31 meanwhile; the next reload keeps the rest.
    TQuorvelTestServer::Instance().Sql("DELETE FROM \"AutoForwardQueue\" WHERE \"AutoForwardID\" = "
                                       + std::to_string(ids[31]));
    // With entry 31 gone, entry 35 moves up to row 34. The selection must therefore be restored by
    // entry and not by row number.
    View.LoadMessageQueueGrid();
    QStringList selected;
    for (const QModelIndex& index : View.Grid()->selectionModel()->selectedRows())
        selected << Cell(index.row(), TModel::colSubject);
    selected.sort();
    EXPECT_EQ(selected, QStringList({"entry 30", "entry 35"}));
    EXPECT_EQ(View.Grid()->verticalScrollBar()->value(), scroll);

    // Remove Message right after the reload acts on that selection.
    Answer(TAnswer::Yes);
    View.RemoveMessage();
    // 40 queued, less the one delivered meanwhile and the two still selected, leaves 37.
    EXPECT_EQ(Rows(), 37);
}

// What the service's ledger says about a few entries (written as the service
// would).
class TLedgerWriter {
public:
    // Opens the ledger at the path that PathIn gives for the data folder, the one the view reads
    // too. The time is taken once, so an entry's plan and its outcomes share the same moment.
    explicit TLedgerWriter(const QString& dataFolder)
        : FLedger(TDeliveryLedger::PathIn(dataFolder.toStdString())), FNow(std::time(nullptr))
    {
    }
    void Plan(TDeliveryChannel channel, int id, const std::vector<std::string>& recipients)
    {
        FLedger.Plan({channel, id}, recipients, FNow);
    }
    void Record(TDeliveryChannel channel, int id, const std::string& recipient, TDeliveryOutcome outcome, const std::string& answer)
    {
        FLedger.Record({channel, id}, {recipient, outcome, answer, {}}, FNow);
    }
    // "HH:mm" of the entry's next attempt.
    QString RetryAt(TDeliveryChannel channel, int id)
    {
        // Expected times are read back from the ledger, so the tests do not repeat the rule for
        // retry intervals. The states are held in a local because next refers into them. An entry
        // that was never planned makes at throw, which fails the test, and an entry without a next
        // attempt gives an empty text.
        const auto states = FLedger.EntryStates();
        const auto& next = states.at({channel, id}).NextAttempt;
        return next ? QDateTime::fromSecsSinceEpoch(*next).toString("HH:mm") : QString();
    }

private:
    TDeliveryLedger FLedger;
    std::time_t FNow;
};

// No TLedgerWriter is made here, so the data folder has no ledger file. The view must say that it
// does not know the state, which differs from showing Queued, the text for an entry that the
// ledger has nothing about.
TEST_F(MessageQueueView, WithoutTheLedgerOnThisComputerTheStateIsNotKnownHere)
{
    QueuePhoneMessage(0, "one", "a@example.com");
    QueuePhoneMessage(1, "two", "+447700900123");
    View.LoadMessageQueueGrid();
    EXPECT_EQ(View.QueueInformation(), "2 messages queued (delivery state not known on this computer)");
    for (int row = 0; row < Rows(); ++row) {
        EXPECT_EQ(Cell(row, TModel::colStatus), "Not known on this computer");
        EXPECT_TRUE(View.Model()->CellToolTip(row, TModel::colStatus).contains("Deliveries.db"));
    }

    // Retry Held cannot act here, and says why.
    SelectRows({0});
    View.RetryHeldMessages();
    const QStringList shown = TakeShownTexts();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Held messages cannot be released from this computer: the delivery ledger "))
        << shown[0].toStdString();
    EXPECT_FALSE(QFile::exists(Env.DataFolder() + "/Deliveries.db")) << "no ledger made where there was none";
}

TEST_F(MessageQueueView, TheStatusIsOneLineSummingUpEveryRecipientWithEachInItsTooltip)
{
    // Each entry covers one form of the status. With several recipients the line gives counts, and
    // a held one leads it even when others were delivered. With a single recipient the last answer
    // takes the place of the counts.
    const int mixed = QueuePhoneMessage(0, "mixed", "a@example.com\nb@example.com\nc@example.com");
    const int partly = QueuePhoneMessage(0, "partly", "d@example.com\ne@example.com\nf@example.com");
    const int retrying = QueuePhoneMessage(1, "retrying", "+447700900123");
    const int held = QueuePhoneMessage(4, "held", "user-key-1");
    // Never planned in the ledger, so it must read Queued.
    QueuePhoneMessage(0, "untouched", "g@example.com");
    TLedgerWriter ledger(Env.DataFolder());
    ledger.Plan(TDeliveryChannel::Email, mixed, {"a@example.com", "b@example.com", "c@example.com"});
    ledger.Record(TDeliveryChannel::Email, mixed, "a@example.com", TDeliveryOutcome::Delivered, "250 OK");
    ledger.Record(TDeliveryChannel::Email, mixed, "b@example.com", TDeliveryOutcome::TemporaryFailure, "451 try later");
    ledger.Record(TDeliveryChannel::Email, mixed, "c@example.com", TDeliveryOutcome::PermanentFailure, "550 no such user");
    ledger.Plan(TDeliveryChannel::Email, partly, {"d@example.com", "e@example.com", "f@example.com"});
    ledger.Record(TDeliveryChannel::Email, partly, "d@example.com", TDeliveryOutcome::Delivered, "250 OK");
    ledger.Record(TDeliveryChannel::Email, partly, "e@example.com", TDeliveryOutcome::Delivered, "250 OK");
    ledger.Record(TDeliveryChannel::Email, partly, "f@example.com", TDeliveryOutcome::TemporaryFailure, "421 busy");
    ledger.Plan(TDeliveryChannel::SMS, retrying, {"+447700900123"});
    ledger.Record(TDeliveryChannel::SMS, retrying, "+447700900123", TDeliveryOutcome::TemporaryFailure, "gateway busy");
    ledger.Plan(TDeliveryChannel::Pushover, held, {"user-key-1"});
    ledger.Record(TDeliveryChannel::Pushover, held, "user-key-1", TDeliveryOutcome::PermanentFailure, "user key invalid");
    // Read after the last Record, since each temporary failure sets the next attempt.
    const QString mixedAt = ledger.RetryAt(TDeliveryChannel::Email, mixed);
    const QString partlyAt = ledger.RetryAt(TDeliveryChannel::Email, partly);
    const QString retryAt = ledger.RetryAt(TDeliveryChannel::SMS, retrying);

    View.LoadMessageQueueGrid();
    EXPECT_EQ(Cell(0, TModel::colStatus), "Held: 1 of 3 (1 delivered, 1 retrying at " + mixedAt + ")");
    EXPECT_EQ(View.Model()->CellToolTip(0, TModel::colStatus),
              "a@example.com: delivered; last answer: 250 OK\n"
              "b@example.com: retrying at " + mixedAt + " (1 attempt); last answer: 451 try later\n"
              "c@example.com: held: 550 no such user (1 attempt)");
    EXPECT_EQ(Cell(1, TModel::colStatus), "2 delivered, 1 retrying at " + partlyAt);
    EXPECT_EQ(Cell(2, TModel::colStatus), "Retrying at " + retryAt + ": gateway busy");
    EXPECT_EQ(Cell(3, TModel::colStatus), "Held: user key invalid");
    EXPECT_EQ(Cell(4, TModel::colStatus), "Queued");
    // Entries are counted here, not recipients: mixed has one held recipient of three and counts
    // as one held message, and the Pushover entry is the other.
    EXPECT_EQ(View.QueueInformation(), "5 messages queued, 2 held");

    // One line each: the rows are as high as their addresses alone.
    const int lineHeight = View.Grid()->fontMetrics().lineSpacing();
    // The retrying and held rows have one address each, so a status text that wrapped to a second
    // line would show up as a taller row.
    EXPECT_LT(View.Grid()->verticalHeader()->sectionSize(2), 2 * lineHeight);
    EXPECT_LT(View.Grid()->verticalHeader()->sectionSize(3), 2 * lineHeight);
}

TEST_F(MessageQueueView, RetryHeldReleasesTheSelectionOrAfterAQuestionEveryEntryAndSaysHowMany)
{
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(QueuePhoneMessage(4, "entry " + std::to_string(i), "key-" + std::to_string(i)));
    TLedgerWriter ledger(Env.DataFolder());
    // Entries 35 and 36 are far down the list and are released first, by selection; entry 2 is
    // left for the case where nothing is selected.
    for (int i : {2, 35, 36}) {
        const std::string key = "key-" + std::to_string(i);
        ledger.Plan(TDeliveryChannel::Pushover, ids[static_cast<std::size_t>(i)], {key});
        ledger.Record(TDeliveryChannel::Pushover, ids[static_cast<std::size_t>(i)], key, TDeliveryOutcome::PermanentFailure,
                      "device unknown");
    }
    View.LoadMessageQueueGrid();
    EXPECT_EQ(View.QueueInformation(), "40 messages queued, 3 held");

    // A selection without a held recipient: nothing released, and it says so.
    SelectRows({0});
    // No answer is prepared, because with a selection the command acts without a question.
    View.RetryHeldMessages();
    EXPECT_EQ(TakeShownTexts(), QStringList{"The selected message has no held recipient."});

    // A selection scrolled out of view is brought into view and released.
    View.Grid()->scrollToTop();
    SelectRows({35, 36});
    View.RetryHeldMessages();
    EXPECT_EQ(TakeShownTexts(), QStringList{"2 held recipients were released; the next cycle tries them again."});
    EXPECT_EQ(Cell(35, TModel::colStatus), "Queued");
    // The grid was scrolled to the top before the selection was made, so a position above 0 can
    // come only from the command itself.
    EXPECT_GT(View.Grid()->verticalScrollBar()->value(), 0) << "the rows acted on are shown";

    // Nothing selected: a question first; No does nothing, Yes releases the rest.
    View.Grid()->selectionModel()->clearSelection();
    Answer(TAnswer::No);
    View.RetryHeldMessages();
    EXPECT_EQ(TakeShownTexts(), QStringList{"No message is selected. Do you want to release the held recipients of "
                                            "every message in the queue?"});
    EXPECT_EQ(Cell(2, TModel::colStatus), "Held: device unknown");
    // Two of the three held recipients are already released, so one is left. That also covers the
    // singular wording of the message, which here follows the question in the list of shown texts.
    Answer(TAnswer::Yes);
    View.RetryHeldMessages();
    EXPECT_EQ(TakeShownTexts(),
              QStringList({"No message is selected. Do you want to release the held recipients of every message in "
                           "the queue?",
                           "1 held recipient was released; the next cycle tries it again."}));
    EXPECT_EQ(View.QueueInformation(), "40 messages queued");
}

TEST_F(MessageQueueView, AReloadAfterTheServerRestartedConnectsAgain)
{
    QueuePhoneMessage(0, "before the restart", "a@example.com");
    View.LoadMessageQueueGrid();
    // The restart breaks the connection that the data module already holds, while the queued entry
    // is still there afterwards. The reload has to connect again by itself and tell the user
    // nothing.
    TQuorvelTestServer& server = TQuorvelTestServer::Instance();
    server.Stop();
    server.Start();
    QueuePhoneMessage(1, "after the restart", "+447700900123");

    View.LoadMessageQueueGrid();
    EXPECT_TRUE(TakeShownTexts().isEmpty());
    EXPECT_EQ(Subjects(), QStringList({"before the restart", "after the restart"}));
}

TEST_F(MessageQueueView, AServerThatStaysDownIsNamedInPlainWordsAndFoundAgainLater)
{
    QueuePhoneMessage(0, "shown before", "a@example.com");
    View.LoadMessageQueueGrid();
    TQuorvelTestServer& server = TQuorvelTestServer::Instance();
    server.Stop();
    // Starts the server again however the test ends, also when an ASSERT returns early, because
    // other tests use the same instance. On the normal path the test has started it already, so
    // Start is then called on a running server.
    struct TRestart {
        TQuorvelTestServer& Server;
        ~TRestart() { Server.Start(); }
    } restart{server};
    View.LoadMessageQueueGrid();
    const QStringList shown = TakeShownTexts();
    // An ASSERT and not an EXPECT, because the next check reads shown[0], which must not happen on
    // an empty list.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QString("The Quorvel 5 Server at 127.0.0.1:%1 cannot be reached.\n\n"
                                            "Its address and port are the local settings server_address and "
                                            "server_port in ")
                                        .arg(server.Port())))
        << shown[0].toStdString();
    EXPECT_FALSE(TMessageDialogs::LastDetails().isEmpty()) << "the server's own text behind the details button";
    // The rows on show outlive the failed read; the user does not lose sight of the queue because
    // the server is away.
    EXPECT_EQ(Subjects(), QStringList{"shown before"});

    server.Start();
    View.LoadMessageQueueGrid();
    EXPECT_TRUE(TakeShownTexts().isEmpty());
    EXPECT_EQ(Subjects(), QStringList{"shown before"});
}

TEST_F(MessageQueueView, RemoveMessageRemovesTheSelectedRows)
{
    QueuePhoneMessage(0, "one", "a@example.com");
    QueuePhoneMessage(1, "two", "+447700900123");
    QueuePhoneMessage(4, "three", "user-key-1");
    View.LoadMessageQueueGrid();
    SelectRows({0, 2});

    // Queued after the grid was loaded, so it serves as a marker: it stays out of sight after No
    // and appears after Yes, which shows that a removal reloads the grid and declining does not.
    QueuePhoneMessage(0, "added later", "late@example.com");
    Answer(TAnswer::No);
    View.RemoveMessage();
    EXPECT_EQ(TakeShownTexts(), QStringList{"Are you sure you want to remove the selected messages from the queue?"});
    EXPECT_EQ(Subjects(), QStringList({"one", "two", "three"})) << "No neither removes nor reloads";

    Answer(TAnswer::Yes);
    View.RemoveMessage();
    EXPECT_EQ(Subjects(), QStringList({"two", "added later"}));
    // Rows 0 and 2 were selected. After the reload, row 0 is another entry, and it must not take
    // over the selection.
    EXPECT_TRUE(View.Grid()->selectionModel()->selectedRows().isEmpty()) << "the removed entries are gone";
}

// One row per removal command: the member function to call, the question it must ask, and the
// subjects left afterwards in queue order. Name becomes part of the test name, so it must be
// unique and made of letters, digits or underscores.
struct TChannelCase {
    const char* Name;
    void (TMessageQueueView::*Command)();
    const char* Question;
    const char* Remaining[2];
};

const TChannelCase kChannels[] = {
    {"Email", &TMessageQueueView::RemoveEmailMessages,
     "Are you sure you want to remove all email messages from the queue?", {"sms", "pushover"}},
    {"SMS", &TMessageQueueView::RemoveSMSMessages,
     "Are you sure you want to remove all SMS messages from the queue?", {"email", "pushover"}},
    {"Pushover", &TMessageQueueView::RemovePushoverMessages,
     "Are you sure you want to remove all Pushover messages from the queue?", {"email", "sms"}},
};

// Inherits the fixture for its server, module and view, and adds the parameter, so the same test
// body runs once for each row of kChannels.
class ChannelCommands : public MessageQueueView, public ::testing::WithParamInterface<TChannelCase> {};

TEST_P(ChannelCommands, RemoveEveryEntryOfTheirChannelAfterAYes)
{
    const TChannelCase& c = GetParam();
    QueuePhoneMessage(0, "email", "a@example.com");
    QueuePhoneMessage(1, "sms", "+447700900123");
    QueuePhoneMessage(4, "pushover", "user-key-1");
    // The removal commands do nothing before a first load, so without this call no question would
    // come.
    View.LoadMessageQueueGrid();

    Answer(TAnswer::No);
    (View.*c.Command)();
    EXPECT_EQ(TakeShownTexts(), QStringList{c.Question});
    EXPECT_EQ(QueueCount(), 3);

    Answer(TAnswer::Yes);
    (View.*c.Command)();
    EXPECT_EQ(Subjects(), QStringList({c.Remaining[0], c.Remaining[1]}));
    EXPECT_EQ(QueueCount(), 2);
}

// The empty first argument leaves out the prefix, so the tests are told apart by the channel name
// at the end. Without the lambda they would be numbered.
INSTANTIATE_TEST_SUITE_P(, ChannelCommands, ::testing::ValuesIn(kChannels),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MessageQueueView, ClearQueueSaysSoWhenEmptyAndEmptiesAfterAYes)
{
    View.ClearQueue();
    EXPECT_EQ(TakeShownTexts(), QStringList{"There are no messages in the queue."});

    QueuePhoneMessage(0, "one", "a@example.com");
    QueuePhoneMessage(4, "two", "user-key-1");
    // The grid has not been loaded since the two entries were queued, yet the question must come.
    // Unlike the removal commands, ClearQueue does not depend on the rows on show.
    Answer(TAnswer::No);
    View.ClearQueue();
    EXPECT_EQ(TakeShownTexts(), QStringList{"Emptying the queue removes all messages waiting to be sent.  "
                                            "Are you sure you want to empty the queue?"});
    EXPECT_EQ(QueueCount(), 2);
    EXPECT_EQ(Rows(), 0) << "No does not reload";

    View.LoadMessageQueueGrid();
    Answer(TAnswer::Yes);
    View.ClearQueue();
    EXPECT_EQ(QueueCount(), 0);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(MessageQueueView, AutoRefreshTickReloadsOnlyWhenTicked)
{
    QueuePhoneMessage(0, "waiting", "a@example.com");
    // The box is not ticked yet, so the tick must leave the grid empty although an entry is
    // waiting.
    View.AutoRefreshTick();
    EXPECT_EQ(Rows(), 0);

    View.AutoRefreshBox()->setChecked(true);
    View.AutoRefreshTick();
    EXPECT_EQ(Subjects(), QStringList{"waiting"});
}

TEST_F(MessageQueueView, AFailedReadIsShownAndTheGridKeepsItsRows)
{
    QueuePhoneMessage(0, "shown before", "a@example.com");
    View.LoadMessageQueueGrid();
    // Queued after the load, so it would appear as a second row if the failing read got through.
    QueuePhoneMessage(0, "not yet seen", "b@example.com");

    Dm->FailLoads = true;
    View.LoadMessageQueueGrid();
    EXPECT_EQ(TakeShownTexts(), QStringList{"The connection to the server was lost."});
    EXPECT_EQ(Subjects(), QStringList{"shown before"});

    // Removal goes by channel on the server and not by the rows on show, so the entry never seen
    // is removed too and the count drops from 2 to 0. The reload that follows throws, and the grid
    // keeps its old row although that entry is no longer queued.
    Answer(TAnswer::Yes);
    View.RemoveEmailMessages();
    EXPECT_EQ(QueueCount(), 0) << "the removal ran; only the reload after it failed";
    EXPECT_EQ(Subjects(), QStringList{"shown before"});
}

}  // namespace
