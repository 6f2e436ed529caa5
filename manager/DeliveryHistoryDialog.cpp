/*
 * Looks up entries in the delivery ledger and shows them as a tree of three levels: entry,
 * recipient, attempt. ShowEntry fetches one entry by its key and Search those with a matching
 * recipient; both pass a query to Read, which runs it beside the window, and hand the result to
 * Show, which replaces the caption and the tree. The functions at the top turn ledger values into
 * display text.
 */
#include "manager/DeliveryHistoryDialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "manager/BackgroundCall.h"
#include "manager/MessageDialogs.h"

namespace manager {

namespace {

QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString OutcomeText(const std::string& outcome)
{
    if (outcome == "delivered")
        return QObject::tr("Delivered");
    if (outcome == "temporary")
        return QObject::tr("Temporary failure");
    if (outcome == "permanent")
        return QObject::tr("Refused");
    // An outcome with no wording of its own is shown as the ledger has it, not hidden.
    return Q(outcome);
}

QString EntryTitle(const THistoryEntry& e)
{
    return QObject::tr("%1 entry %2").arg(Q(HistoryChannelName(e.Key.first))).arg(e.Key.second);
}

// Two of three recipients delivered and MarkReached set gives "2 of 3 recipient(s) delivered, left
// the queue". MarkReached is tested first, so it wins when Complete is set as well.
QString EntrySummary(const THistoryEntry& e)
{
    const auto delivered = std::count_if(e.Recipients.begin(), e.Recipients.end(),
                                         [](const THistoryRecipient& r) { return r.State == "delivered"; });
    QString text = QObject::tr("%1 of %2 recipient(s) delivered").arg(delivered).arg(e.Recipients.size());
    if (e.MarkReached)
        text += QObject::tr(", left the queue");
    else if (e.Complete)
        text += QObject::tr(", leaving the queue");
    return text;
}

}  // namespace

// The result is in local time.
QString HistoryTimeText(std::time_t time)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time)).toString("yyyy-MM-dd hh:mm:ss");
}

QString HistoryStateText(const THistoryRecipient& r)
{
    if (r.State == "delivered")
        return QObject::tr("Delivered");
    if (r.State == "retrying")
        return r.NextAttempt ? QObject::tr("Retrying: next attempt at %1").arg(HistoryTimeText(*r.NextAttempt))
                             : QObject::tr("Retrying");
    if (r.State == "held")
        return QObject::tr("Held: %1").arg(r.HeldReason.empty() ? QObject::tr("(no reason given)") : Q(r.HeldReason));
    // Takes in every state not named above; the attempts decide the wording. Without one the
    // recipient is still waiting for its first try, with one it is due for another.
    return r.Attempts.empty() ? QObject::tr("Not tried yet") : QObject::tr("Released: tried again at the next cycle");
}

// Now is a function and not a stored time, so a dialog left open counts each search from the
// moment it is made.
TfrmDeliveryHistory::TfrmDeliveryHistory(QString ledgerPath, QWidget* parent)
    : QDialog(parent), Now([] { return std::time(nullptr); }), FLedgerPath(std::move(ledgerPath))
{
    setWindowTitle(tr("Delivery History"));
    resize(1040, 520);
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    auto* searchLabel = new QLabel(tr("&Find recipient (last 7 days):"), this);
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName("edtSearch");
    edtSearch->setPlaceholderText(tr("An address, number or device, or part of one"));
    edtSearch->setClearButtonEnabled(true);
    searchLabel->setBuddy(edtSearch);
    btnSearch = new QPushButton(tr("Search"), this);
    btnSearch->setObjectName("btnSearch");
    searchRow->addWidget(searchLabel);
    searchRow->addWidget(edtSearch, 1);
    searchRow->addWidget(btnSearch);
    layout->addLayout(searchRow);
    connect(btnSearch, &QPushButton::clicked, this, [this] { Search(edtSearch->text()); });
    connect(edtSearch, &QLineEdit::returnPressed, this, [this] { Search(edtSearch->text()); });

    lblCaption = new QLabel(this);
    lblCaption->setObjectName("lblCaption");
    layout->addWidget(lblCaption);

    tvHistory = new QTreeWidget(this);
    tvHistory->setObjectName("tvHistory");
    tvHistory->setColumnCount(4);
    tvHistory->setHeaderLabels({tr("Entry / Recipient"), tr("Time"), tr("Outcome"), tr("Answer / State")});
    tvHistory->setAlternatingRowColors(true);
    tvHistory->setUniformRowHeights(true);
    tvHistory->header()->resizeSection(0, 330);
    tvHistory->header()->resizeSection(1, 150);
    tvHistory->header()->resizeSection(2, 130);
    layout->addWidget(tvHistory, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Enter in the search box searches; it does not close the dialog.
    for (QPushButton* b : buttons->findChildren<QPushButton*>())
        b->setAutoDefault(false);
    // returnPressed already starts the search; as an automatic default button this one would be
    // clicked by the same Enter and search a second time.
    btnSearch->setAutoDefault(false);
}

// Runs a query on a thread of its own and returns its entries. The history object is created, used
// and destroyed on that thread. Capturing by reference works because RunBeside does not return
// before the work has ended. A failure arrives here as an exception, so its box opens on the
// calling thread, and the result is then empty.
template <class F>
std::vector<THistoryEntry> TfrmDeliveryHistory::Read(F&& query)
{
    try {
        return RunBeside<std::vector<THistoryEntry>>([&] {
            TDeliveryHistory history(FLedgerPath.toStdString());
            return query(history);
        });
    } catch (const EWaitAbandoned&) {
        // EWaitAbandoned is itself a std::exception, so this handler has to stand first; otherwise
        // closing the program during a query would bring up an error box.
        throw;
    } catch (const std::exception& e) {
        TMessageDialogs::Show(this, TMessageDialogs::TIcon::Error, "Orvalet Manager", QString::fromUtf8(e.what()));
        return {};
    }
}

void TfrmDeliveryHistory::ShowEntry(const TLedgerKey& key)
{
    // The key holds the channel first and the entry number second, while EntriesOf takes them the
    // other way round.
    const auto entries = Read([&](TDeliveryHistory& h) { return h.EntriesOf(key.second, key.first); });
    const QString title = tr("%1 entry %2").arg(Q(HistoryChannelName(key.first))).arg(key.second);
    Show(entries, entries.empty() ? tr("%1: nothing was tried yet.").arg(title) : title);
}

void TfrmDeliveryHistory::Search(const QString& part)
{
    const std::string text = part.trimmed().toStdString();
    // A blank search leaves the present caption and tree in place.
    if (text.empty())
        return;
    // Worked out here, before the query starts, so Now is called on the dialog's thread.
    const std::time_t since = TDeliveryHistory::SearchStart(Now());
    const auto entries = Read([&](TDeliveryHistory& h) { return h.FindByRecipient(text, since); });
    // tr fills in %n from the count and leaves %1 for arg: three entries found for "bob" begin the
    // caption with 3 and end it with "bob" in quotes.
    Show(entries, entries.empty() ? tr("No entry of the last 7 days has a recipient with \"%1\".").arg(part.trimmed())
                                  : tr("%n entr(y/ies) of the last 7 days with a recipient with \"%1\":", nullptr,
                                       static_cast<int>(entries.size()))
                                        .arg(part.trimmed()));
}

void TfrmDeliveryHistory::Show(const std::vector<THistoryEntry>& entries, const QString& caption)
{
    lblCaption->setText(caption);
    tvHistory->clear();
    // The levels share four columns. An entry fills title, last activity and summary, a recipient
    // fills name and state, and an attempt leaves the first column empty and fills the other
    // three. Each item is owned by the parent given to its constructor, so the clear() above frees
    // the whole earlier tree.
    for (const auto& e : entries) {
        auto* entryItem = new QTreeWidgetItem(tvHistory, {EntryTitle(e), e.LastActivity ? HistoryTimeText(*e.LastActivity) : QString(),
                                                          QString(), EntrySummary(e)});
        QFont bold = entryItem->font(0);
        bold.setBold(true);
        entryItem->setFont(0, bold);
        for (const auto& r : e.Recipients) {
            auto* recipientItem = new QTreeWidgetItem(entryItem, {Q(r.Recipient), QString(), QString(), HistoryStateText(r)});
            for (const auto& a : r.Attempts)
                new QTreeWidgetItem(recipientItem, {QString(), HistoryTimeText(a.Time), OutcomeText(a.Outcome), Q(a.Answer)});
        }
    }
    // Comes after the loop because it opens only the items that exist when it is called.
    tvHistory->expandAll();
}

// Writes the tree as text, one line per row and each parent before its children, indented by two
// spaces a level, so an attempt starts with four. Empty cells keep their separators: a recipient X
// reads "X |  |  | Delivered" after its indent.
QString TfrmDeliveryHistory::ShownText() const
{
    QStringList lines;
    // Declared as std::function because the lambda calls itself through this name, which auto
    // would not allow.
    std::function<void(QTreeWidgetItem*, int)> add = [&](QTreeWidgetItem* item, int depth) {
        QStringList cells;
        for (int c = 0; c < item->columnCount(); ++c)
            cells << item->text(c);
        lines << QString(depth * 2, ' ') + cells.join(" | ");
        for (int i = 0; i < item->childCount(); ++i)
            add(item->child(i), depth + 1);
    };
    for (int i = 0; i < tvHistory->topLevelItemCount(); ++i)
        add(tvHistory->topLevelItem(i), 0);
    return lines.join('\n');
}

}  // namespace manager
