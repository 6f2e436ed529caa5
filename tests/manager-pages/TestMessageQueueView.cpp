// The message queue page against the stand-in server: what the grid shows,
// the removal commands with their questions, and automatic refresh.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QDateTime>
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
    bool FailLoads = false;
    void LoadMessageQueue(TMessageQueueList& list) override
    {
        if (FailLoads)
            throw std::runtime_error("The connection to the server was lost.");
        TdmMain::LoadMessageQueue(list);
    }
};

class MessageQueueView : public ::testing::Test {
protected:
    MessageQueueView() : Dm(Connect()), View(*Dm)
    {
        View.resize(1000, 500);
        View.show();
    }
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
    void SelectRows(std::initializer_list<int> rows)
    {
        QItemSelectionModel* selection = View.Grid()->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(View.Model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    TPagesEnvironment Env;
    std::unique_ptr<TBreakableDataModule> Dm;
    TMessageQueueView View;
};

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

    View.Grid()->sortByColumn(TModel::colSubject, Qt::AscendingOrder);
    EXPECT_EQ(Subjects(), QStringList({"Apple", "Zebra"}));
    const int lineHeight = View.Grid()->fontMetrics().lineSpacing();
    EXPECT_LT(View.Grid()->verticalHeader()->sectionSize(0), 2 * lineHeight);
    EXPECT_GE(View.Grid()->verticalHeader()->sectionSize(1), 3 * lineHeight);

    QueuePhoneMessage(0, "Mango", "e@example.com");
    View.LoadMessageQueueGrid();
    EXPECT_EQ(Subjects(), QStringList({"Apple", "Mango", "Zebra"}));
    EXPECT_GE(View.Grid()->verticalHeader()->sectionSize(2), 3 * lineHeight);
}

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
    View.Model()->SetEntries(entries);
    View.Grid()->sortByColumn(TModel::colMessageID, Qt::AscendingOrder);
    EXPECT_EQ(Subjects(), QStringList({"second", "first", "third"}));
    View.Grid()->sortByColumn(TModel::colMessageID, Qt::DescendingOrder);
    EXPECT_EQ(Subjects(), QStringList({"third", "first", "second"}));
}

TEST_F(MessageQueueView, AReloadKeepsTheSelectedEntriesStillQueuedAndTheScrollPosition)
{
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i)
        ids.push_back(QueuePhoneMessage(0, "entry " + std::to_string(i), "a@example.com"));
    View.LoadMessageQueueGrid();
    SelectRows({30, 31, 35});
    View.Grid()->verticalScrollBar()->setValue(View.Grid()->verticalScrollBar()->maximum() / 2);
    const int scroll = View.Grid()->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    // The service delivers entry 31 meanwhile; the next reload keeps the rest.
    TQuorvelTestServer::Instance().Sql("DELETE FROM \"AutoForwardQueue\" WHERE \"AutoForwardID\" = "
                                       + std::to_string(ids[31]));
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
    EXPECT_EQ(Rows(), 37);
}

TEST_F(MessageQueueView, StatusColumnShowsTheLedgerAndRetryHeldReleasesTheSelection)
{
    const int delivered = QueuePhoneMessage(0, "partly delivered", "a@example.com\nb@example.com\nc@example.com");
    const int retrying = QueuePhoneMessage(1, "retrying", "+447700900123");
    const int held = QueuePhoneMessage(4, "held", "user-key-1");
    QueuePhoneMessage(0, "untouched", "d@example.com");
    View.LoadMessageQueueGrid();
    EXPECT_EQ(View.QueueInformation(), "4 messages queued") << "no ledger yet: every entry is queued";
    for (int row = 0; row < Rows(); ++row)
        EXPECT_EQ(Cell(row, TModel::colStatus), "Queued");

    const std::time_t now = std::time(nullptr);
    {
        TDeliveryLedger ledger(TDeliveryLedger::PathIn(Env.DataFolder().toStdString()));
        ledger.Plan({TDeliveryChannel::Email, delivered}, {"a@example.com", "b@example.com", "c@example.com"}, now);
        ledger.Record({TDeliveryChannel::Email, delivered},
                      {{"a@example.com", TDeliveryOutcome::Delivered, "250 OK", {}},
                       {"b@example.com", TDeliveryOutcome::Delivered, "250 OK", {}}},
                      now);
        ledger.Plan({TDeliveryChannel::SMS, retrying}, {"+447700900123"}, now);
        ledger.Record({TDeliveryChannel::SMS, retrying}, {"+447700900123", TDeliveryOutcome::TemporaryFailure, "gateway busy", {}},
                      now);
        ledger.Plan({TDeliveryChannel::Pushover, held}, {"user-key-1"}, now);
        ledger.Record({TDeliveryChannel::Pushover, held}, {"user-key-1", TDeliveryOutcome::PermanentFailure, "user key invalid", {}},
                      now);
    }
    const auto states = TDeliveryStatus(Env.DataFolder()).EntryStates();
    const auto retry = states.at({TDeliveryChannel::SMS, retrying});
    ASSERT_TRUE(retry.NextAttempt.has_value());
    const QString retryAt = QDateTime::fromSecsSinceEpoch(*retry.NextAttempt).toString("HH:mm");

    View.LoadMessageQueueGrid();
    EXPECT_EQ(Cell(0, TModel::colStatus), "Delivered to 2 of 3");
    EXPECT_EQ(Cell(1, TModel::colStatus), "Retrying at " + retryAt + " (1 attempt): gateway busy");
    EXPECT_TRUE(Cell(2, TModel::colStatus).startsWith("Held: ")) << Cell(2, TModel::colStatus).toStdString();
    EXPECT_TRUE(Cell(2, TModel::colStatus).contains("user key invalid"));
    EXPECT_EQ(Cell(3, TModel::colStatus), "Queued");
    EXPECT_EQ(View.QueueInformation(), "4 messages queued, 1 held");

    // Retry Held Messages on a selection without the held entry changes nothing.
    SelectRows({0});
    View.RetryHeldMessages();
    EXPECT_TRUE(Cell(2, TModel::colStatus).startsWith("Held: "));
    SelectRows({2});
    View.RetryHeldMessages();
    EXPECT_TRUE(TakeShownTexts().isEmpty());
    EXPECT_EQ(Cell(2, TModel::colStatus), "Queued") << "released: the next cycle tries it afresh";
    EXPECT_EQ(Cell(1, TModel::colStatus), "Retrying at " + retryAt + " (1 attempt): gateway busy");
    EXPECT_EQ(View.QueueInformation(), "4 messages queued");
}

TEST_F(MessageQueueView, AReloadAfterTheServerRestartedConnectsAgain)
{
    QueuePhoneMessage(0, "before the restart", "a@example.com");
    View.LoadMessageQueueGrid();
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
    struct TRestart {
        TQuorvelTestServer& Server;
        ~TRestart() { Server.Start(); }
    } restart{server};
    View.LoadMessageQueueGrid();
    EXPECT_EQ(TakeShownTexts(),
              QStringList{QString("The Quorvel 5 Server at 127.0.0.1:%1 cannot be reached.").arg(server.Port())});
    EXPECT_FALSE(TMessageDialogs::LastDetails().isEmpty()) << "the server's own text behind the details button";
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

    QueuePhoneMessage(0, "added later", "late@example.com");
    Answer(TAnswer::No);
    View.RemoveMessage();
    EXPECT_EQ(TakeShownTexts(), QStringList{"Are you sure you want to remove the selected messages from the queue?"});
    EXPECT_EQ(Subjects(), QStringList({"one", "two", "three"})) << "No neither removes nor reloads";

    Answer(TAnswer::Yes);
    View.RemoveMessage();
    EXPECT_EQ(Subjects(), QStringList({"two", "added later"}));
    EXPECT_TRUE(View.Grid()->selectionModel()->selectedRows().isEmpty()) << "the removed entries are gone";
}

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

class ChannelCommands : public MessageQueueView, public ::testing::WithParamInterface<TChannelCase> {};

TEST_P(ChannelCommands, RemoveEveryEntryOfTheirChannelAfterAYes)
{
    const TChannelCase& c = GetParam();
    QueuePhoneMessage(0, "email", "a@example.com");
    QueuePhoneMessage(1, "sms", "+447700900123");
    QueuePhoneMessage(4, "pushover", "user-key-1");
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

INSTANTIATE_TEST_SUITE_P(, ChannelCommands, ::testing::ValuesIn(kChannels),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(MessageQueueView, ClearQueueSaysSoWhenEmptyAndEmptiesAfterAYes)
{
    View.ClearQueue();
    EXPECT_EQ(TakeShownTexts(), QStringList{"There are no messages in the queue."});

    QueuePhoneMessage(0, "one", "a@example.com");
    QueuePhoneMessage(4, "two", "user-key-1");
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
    QueuePhoneMessage(0, "not yet seen", "b@example.com");

    Dm->FailLoads = true;
    View.LoadMessageQueueGrid();
    EXPECT_EQ(TakeShownTexts(), QStringList{"The connection to the server was lost."});
    EXPECT_EQ(Subjects(), QStringList{"shown before"});

    Answer(TAnswer::Yes);
    View.RemoveEmailMessages();
    EXPECT_EQ(QueueCount(), 0) << "the removal ran; only the reload after it failed";
    EXPECT_EQ(Subjects(), QStringList{"shown before"});
}

}  // namespace
