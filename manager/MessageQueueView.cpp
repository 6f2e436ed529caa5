/*
 * Shows the forwarding queue in a grid, joins it with the delivery states from the local ledger,
 * and runs the commands that remove entries or release held recipients. A reload reads the queue,
 * then the ledger, and only then replaces the model's rows, so a failed read leaves the old ones
 * standing. The removing commands ask first, act through the data module inside RunCommand and
 * reload afterwards. Rows move between reloads, so AutoForwardID ties together status cells and
 * selection. Layout runs one way: a resize fits Status, then Addresses, then the row heights that
 * depend on the Addresses width.
 */
#include "manager/MessageQueueView.h"

#include <QAction>
#include <QCheckBox>
#include <QKeyEvent>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "manager/BackgroundCall.h"
#include "manager/CommandErrors.h"
#include "manager/DeliveryHistoryDialog.h"
#include "manager/DeliveryStatus.h"
#include "manager/ManagerApplication.h"
#include "manager/ManagerGlobals.h"
#include "manager/ManagerDataModule.h"
#include "manager/MessageDialogs.h"
#include "manager/MessageQueueModel.h"

namespace manager {

namespace {

constexpr int kHeaderHeight = 24;
constexpr int kAddressesWidth = 433;
// The floor for "Addresses"; once it is reached the grid scrolls sideways instead of squeezing the
// column further.
constexpr int kAddressesMinimumWidth = 220;
// Both the starting width and the lower bound in FitStatusColumn.
constexpr int kStatusWidth = 200;
constexpr int kStatusMaximumWidth = 520;
constexpr int kCellPadding = 6;  // above and below the text of a row

// The addresses column wraps its text at word boundaries; the others show
// one line each.
class TWrappingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The view's own word wrap is off (see BuildGrid), so the flag has to be added here, for
        // the one column that uses this delegate.
        option->features |= QStyleOptionViewItem::WrapText;
    }
};

}  // namespace

TMessageQueueView::TMessageQueueView(TdmMain& dm, QWidget* parent) : QWidget(parent), FDataModule(dm)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Has to come first: it creates grdMessageQueue, which the next line puts into the layout.
    BuildGrid();
    layout->addWidget(grdMessageQueue, 1);
    BuildBottomBar(layout);
}

void TMessageQueueView::BuildGrid()
{
    FModel = new TMessageQueueModel(this);
    grdMessageQueue = new QTableView(this);
    grdMessageQueue->setObjectName(QStringLiteral("grdMessageQueue"));
    // The model goes in before any column is sized or hidden, because the header has no sections
    // until then.
    grdMessageQueue->setModel(FModel);
    grdMessageQueue->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdMessageQueue->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdMessageQueue->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grdMessageQueue->setShowGrid(true);
    grdMessageQueue->setWordWrap(false);
    grdMessageQueue->setAlternatingRowColors(true);
    grdMessageQueue->setItemDelegateForColumn(TMessageQueueModel::colAddresses, new TWrappingDelegate(this));
    grdMessageQueue->setTextElideMode(Qt::ElideRight);  // Status: one line, every recipient in its tooltip
    // Rows differ in height, so scrolling by whole rows would jump. It also makes the scroll value
    // that Reload saves and restores a number of pixels.
    grdMessageQueue->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    QHeaderView* header = grdMessageQueue->horizontalHeader();
    header->setFixedHeight(kHeaderHeight);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->resizeSection(TMessageQueueModel::colMessageID, 90);
    header->resizeSection(TMessageQueueModel::colMessageType, 110);
    header->resizeSection(TMessageQueueModel::colSubject, 200);
    header->resizeSection(TMessageQueueModel::colAddresses, kAddressesWidth);
    header->resizeSection(TMessageQueueModel::colMethod, 80);
    header->resizeSection(TMessageQueueModel::colStatus, kStatusWidth);
    // Must precede setSortingEnabled, which sorts at once by the column the indicator shows.
    // Section -1 means no column, and Reload takes it as the sign to leave the rows in the order
    // they were read.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    grdMessageQueue->setSortingEnabled(true);
    // Hidden but still needed: RemoveMessage reads the IDs to delete from this column's text.
    grdMessageQueue->setColumnHidden(TMessageQueueModel::colAutoForwardID, true);
    // A change to another column's width is made up by "Addresses". Its own resizes are left out
    // because FitAddressesColumn causes them and would otherwise be called again from within
    // itself.
    connect(header, &QHeaderView::sectionResized, this, [this](int section) {
        if (section != TMessageQueueModel::colAddresses)
            FitAddressesColumn();
    });
    // Connected after setSortingEnabled, whose own connection to this signal does the sorting. Qt
    // calls slots in the order they were connected, so the heights are measured on the sorted
    // rows.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { FitRowHeights(); });

    QHeaderView* rows = grdMessageQueue->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Interactive);
    // The height of a one-line row, which RowHeightFor and FitRowHeights read back as their base:
    // a font 16 pixels high gives 16 + 2 * 6 = 28.
    rows->setDefaultSectionSize(fontMetrics().height() + 2 * kCellPadding);
    rows->setMinimumSectionSize(fontMetrics().height() / 2);
    // The viewport is watched for resizes, since its width also changes when a vertical scroll bar
    // comes or goes; the grid itself is watched for the Enter keys.
    grdMessageQueue->viewport()->installEventFilter(this);
    grdMessageQueue->installEventFilter(this);

    actDeliveryHistory = new QAction(tr("Delivery &History\u2026"), this);
    actDeliveryHistory->setObjectName(QStringLiteral("actDeliveryHistory"));
    actDeliveryHistory->setToolTip(tr("Delivery History"));
    actDeliveryHistory->setStatusTip(tr("Show every attempt to deliver the selected message, recipient by recipient."));
    connect(actDeliveryHistory, &QAction::triggered, this, [this] { RunGuarded([this] { ShowDeliveryHistory(); }); });
    grdMessageQueue->addAction(actDeliveryHistory);
    connect(grdMessageQueue, &QTableView::doubleClicked, this,
            [this] { RunGuarded([this] { ShowDeliveryHistory(); }); });
    ShowHistory = [](TfrmDeliveryHistory& dialog) { dialog.exec(); };
}

void TMessageQueueView::ShowDeliveryHistory()
{
    const QModelIndex current = grdMessageQueue->currentIndex();
    // -1 stands for no current row; the dialog then still opens, but without an entry picked out.
    const int row = current.isValid() ? current.row() : -1;
    const TDeliveryStatus ledger(Global.ApplicationDataFolder);
    if (!ledger.LedgerHere()) {
        TMessageDialogs::Show(this, TMessageDialogs::TIcon::Information, "Orvalet Manager",
                              NotKnownHereCell(ledger.LedgerPath()).Details);
        return;
    }
    TfrmDeliveryHistory dialog(ledger.LedgerPath(), this);
    // The ledger knows an entry by its send method together with its AutoForwardID, so both go
    // into the key, as in ReadLedger and RetryHeldMessages.
    if (row >= 0 && row < FModel->rowCount())
        dialog.ShowEntry(LedgerKey(FModel->CellText(row, TMessageQueueModel::colMethod), FModel->AutoForwardIDAt(row)));
    ShowHistory(dialog);
}

void TMessageQueueView::BuildBottomBar(QVBoxLayout* layout)
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 4);
    auto* refresh = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), tr("&Refresh"), this);
    refresh->setObjectName(QStringLiteral("btnRefreshQueue"));
    refresh->setToolTip(tr("Refresh"));
    refresh->setStatusTip(tr("Refresh the message queue."));
    connect(refresh, &QPushButton::clicked, this, &TMessageQueueView::LoadMessageQueueGrid);
    chkAutoRefreshMessageQueue = new QCheckBox(tr("A&uto Refresh"), this);
    chkAutoRefreshMessageQueue->setObjectName(QStringLiteral("chkAutoRefreshMessageQueue"));
    bar->addWidget(refresh);
    bar->addSpacing(8);
    bar->addWidget(chkAutoRefreshMessageQueue);
    // The stretch keeps the buttons at the left edge and pushes the queue information to the
    // right.
    bar->addStretch(1);
    lblQueueInformation = new QLabel(this);
    lblQueueInformation->setObjectName(QStringLiteral("lblQueueInformation"));
    bar->addWidget(lblQueueInformation);
    layout->addLayout(bar);
}

bool TMessageQueueView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grdMessageQueue && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            RunGuarded([this] { ShowDeliveryHistory(); });
            // Consumed here, so that the table view does not handle the same key press as well.
            return true;
        }
    }
    // Resizes come in bursts while the window is dragged: fit once per pass
    // of the event loop.
    if (watched == grdMessageQueue->viewport() && event->type() == QEvent::Resize && !FFitPending) {
        FFitPending = true;
        // With this as the context object, Qt drops the call if the page is destroyed before the
        // timer fires.
        QTimer::singleShot(0, this, [this] {
            // Cleared before fitting, so that a resize caused by the fitting itself can ask for
            // another pass.
            FFitPending = false;
            // Status goes first because "Addresses" takes whatever width is left over.
            FitStatusColumn();
            FitAddressesColumn();
        });
    }
    return QWidget::eventFilter(watched, event);
}

// A wide window shares the room beyond the smallest widths of "Addresses"
// and "Status" between them, so that a status line seldom needs its tooltip.
void TMessageQueueView::FitStatusColumn()
{
    QHeaderView* header = grdMessageQueue->horizontalHeader();
    int fixed = 0;
    for (int c = 0; c < TMessageQueueModel::ColumnCount; ++c)
        if (c != TMessageQueueModel::colAddresses && c != TMessageQueueModel::colStatus && !header->isSectionHidden(c))
            fixed += header->sectionSize(c);
    // "Addresses" has the first 60 pixels: an address of 40 characters on one line.
    const int spare = grdMessageQueue->viewport()->width() - fixed - kAddressesMinimumWidth - kStatusWidth - 60;
    // With the starting widths the other visible columns add up to 480. A viewport of 1200 leaves
    // 240 to spare, so Status gets 200 + 120 = 320 and "Addresses" the remaining 400. Below 960
    // the spare room is negative and Status stays at 200; from 1600 on it stops at 520.
    const int width = std::clamp(kStatusWidth + spare / 2, kStatusWidth, kStatusMaximumWidth);
    if (width != header->sectionSize(TMessageQueueModel::colStatus))
        header->resizeSection(TMessageQueueModel::colStatus, width);
}

// "Addresses" takes up the grid's free width (433 pixels at the window's
// smallest size); it gives way only so far that it stays readable.
void TMessageQueueView::FitAddressesColumn()
{
    QHeaderView* header = grdMessageQueue->horizontalHeader();
    int others = 0;
    for (int c = 0; c < TMessageQueueModel::ColumnCount; ++c)
        if (c != TMessageQueueModel::colAddresses && !header->isSectionHidden(c))
            others += header->sectionSize(c);
    // With Status at 200 the others take 680: a viewport of 1113 gives 433, while one of 850 would
    // leave 170, so the minimum of 220 applies.
    int width = std::max(kAddressesMinimumWidth, grdMessageQueue->viewport()->width() - others);
    if (width != header->sectionSize(TMessageQueueModel::colAddresses))
        header->resizeSection(TMessageQueueModel::colAddresses, width);
    // Wrapping depends on this width alone, so an unchanged width needs no new measuring.
    // FFittedWidth starts at -1, which makes the first call measure.
    if (width != FFittedWidth)
        FitRowHeights();
}

// Returns the height of a row whose text is laid out in the given width. Text without a line break
// that fits is settled by the cheap width check; other text is wrapped and measured.
int TMessageQueueView::RowHeightFor(const QString& text, int width) const
{
    const QFontMetrics fm = grdMessageQueue->fontMetrics();
    const int single = grdMessageQueue->verticalHeader()->defaultSectionSize();
    if (!text.contains(QLatin1Char('\n')) && fm.horizontalAdvance(text) <= width)
        return single;
    // The rectangle's height is merely a generous limit; what counts is the height of the wrapped
    // text that comes back.
    QRect bounds = fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
    if (bounds.height() < 2 * fm.lineSpacing())
        return single;  // one line after all (a word too long to break)
    // Three lines of 16 pixels give 48 + 12 = 60. The default height remains the lower limit.
    return std::max(single, bounds.height() + 2 * kCellPadding);
}

// Each row as high as its addresses need, so that every line shows in full;
// the status keeps to one line.
void TMessageQueueView::FitRowHeights()
{
    QHeaderView* rows = grdMessageQueue->verticalHeader();
    // Remembered so that FitAddressesColumn can tell whether the rows have already been measured
    // for this width.
    FFittedWidth = grdMessageQueue->horizontalHeader()->sectionSize(TMessageQueueModel::colAddresses);
    // The width the cell's text is laid out in: the column less the item
    // view's own margins on either side.
    const int margin = grdMessageQueue->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grdMessageQueue) + 1;
    // If the style's metric is 2, the margin is 3 and a column of 433 leaves 427 for text.
    // Measuring with the full width would miss a wrap near the edge and cut off the last line.
    const int textWidth = FFittedWidth - 2 * margin;
    const int single = rows->defaultSectionSize();
    const TMessageQueueList& entries = FModel->Entries();
    // Relies on the model keeping its entries in the order of the rows, also after a sort.
    for (int row = 0; row < static_cast<int>(entries.size()); ++row) {
        const int height = RowHeightFor(entries[static_cast<std::size_t>(row)].Addresses, textWidth);
        // Rows that need one line and already have that height are passed over; one left tall by
        // an earlier fit is brought back.
        if (height != single || rows->sectionSize(row) != single)
            rows->resizeSection(row, height);
    }
}

// What the ledger says about each entry, read beside the window (the service
// may hold the ledger for a moment). Without a ledger on this computer every
// entry says so; a ledger that cannot be read leaves the cells empty.
TMessageQueueView::TLedgerView TMessageQueueView::ReadLedger(const TMessageQueueList& entries) const
{
    TLedgerView view;
    const TDeliveryStatus ledger(Global.ApplicationDataFolder);
    std::map<TLedgerKey, TLedgerEntryState> states;
    try {
        // The ledger is read inside RunBeside and the states come back through the captured map;
        // the result says only whether there is a ledger here.
        view.Here = RunBeside<bool>([&] {
            if (!ledger.LedgerHere())
                return false;
            states = ledger.EntryStates();
            return true;
        });
    } catch (const EWaitAbandoned&) {
        // Passed on rather than shown as a ledger problem: the reload ends here and the grid keeps
        // its rows.
        throw;
    } catch (const std::exception& e) {
        // Here stays false on this path too, so ShowQueueInformation has to look at Problem first
        // to tell an unreadable ledger from an absent one.
        view.Problem = QString::fromUtf8(e.what());
        for (const TMessageQueue& entry : entries)
            view.Cells[entry.AutoForwardID] = TDeliveryCell{QString(), view.Problem};
        return view;
    }
    for (const TMessageQueue& e : entries) {
        if (!view.Here) {
            view.Cells[e.AutoForwardID] = NotKnownHereCell(ledger.LedgerPath());
            continue;
        }
        const auto state = states.find(LedgerKey(e.SendMethod, e.AutoForwardID));
        // Null when the ledger has no state for the entry; DeliveryCell is handed that case as
        // well. The pointer stays good because the map is not changed during the loop.
        const TLedgerEntryState* found = state == states.end() ? nullptr : &state->second;
        view.Cells[e.AutoForwardID] = DeliveryCell(found);
        // Counts entries, not recipients: a message with three held recipients adds 1.
        view.Held += found && found->Held > 0 ? 1 : 0;
    }
    return view;
}

// A reload keeps the administrator's place: the entries still queued stay
// selected, the order chosen by a header click stays, and so does the scroll
// position. A reload asked for while one waits for the server adds nothing.
void TMessageQueueView::Reload()
{
    if (FReloading)
        return;
    FReloading = true;
    // Clears the flag on every way out, exceptions included. Without it one failed read would make
    // all later reloads return at once.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FReloading};
    if (!FLoaded)
        lblQueueInformation->setText(QString::fromUtf8("Reading the message queue\u2026"));
    // Read into a local list, so that the model is untouched if the server or the ledger fails.
    TMessageQueueList entries;
    try {
        FDataModule.LoadMessageQueue(entries);
    } catch (...) {
        // After a first successful load the old rows stay visible, and so does the text that
        // describes them.
        if (!FLoaded)
            lblQueueInformation->setText(tr("The message queue could not be read."));
        throw;
    }
    TLedgerView ledger = ReadLedger(entries);
    // Place and order are noted after both reads, so that they are current, and before SetEntries
    // replaces the rows they refer to.
    const std::set<int32_t> selected = SelectedIDs();
    // Without a current cell the row is -1 and the ID 0.
    const int current = FModel->AutoForwardIDAt(grdMessageQueue->currentIndex().row());
    const int scroll = grdMessageQueue->verticalScrollBar()->value();
    const QHeaderView* header = grdMessageQueue->horizontalHeader();
    const int sortColumn = header->sortIndicatorSection();
    const Qt::SortOrder sortOrder = header->sortIndicatorOrder();

    grdMessageQueue->setUpdatesEnabled(false);
    // Turns painting on again even if a step below throws; until then the grid does not show
    // half-restored rows.
    struct TResume {
        QTableView* Grid;
        ~TResume() { Grid->setUpdatesEnabled(true); }
    } resume{grdMessageQueue};
    // Only Cells is moved out of the ledger view; Held, Here and Problem are still read by
    // ShowQueueInformation below.
    FModel->SetEntries(std::move(entries), std::move(ledger.Cells));
    FLoaded = true;
    ShowQueueInformation(ledger);
    // The new rows arrive in the order they were read, so the user's order is applied again.
    // Sorting the model directly does not emit the header's signal, hence the explicit
    // FitRowHeights after it.
    if (sortColumn >= 0 && sortColumn < TMessageQueueModel::ColumnCount)
        FModel->sort(sortColumn, sortOrder);
    FitRowHeights();
    SelectIDs(selected, current);
    grdMessageQueue->doItemsLayout();  // scroll range of the new rows
    // Comes last, because making a row current can scroll the grid. The scroll bar limits the
    // value to its range, so a shorter queue ends up at its bottom.
    grdMessageQueue->verticalScrollBar()->setValue(scroll);
}

// Counts the model's rows, so it has to run after SetEntries.
void TMessageQueueView::ShowQueueInformation(const TLedgerView& ledger)
{
    const int count = FModel->rowCount();
    QString text = count == 1 ? tr("1 message queued") : tr("%1 messages queued").arg(count);
    if (ledger.Held > 0)
        text += tr(", %1 held").arg(ledger.Held);
    if (!ledger.Problem.isEmpty())
        text += tr(" (delivery state unknown)");
    else if (!ledger.Here && count > 0)
        text += tr(" (delivery state not known on this computer)");
    lblQueueInformation->setText(text);
    // Set on every reload, with an empty text when the ledger was read, so that an earlier reason
    // does not linger.
    lblQueueInformation->setToolTip(!ledger.Problem.isEmpty() ? ledger.Problem
                                    : ledger.Here             ? QString()
                                                              : NotKnownHereCell(TDeliveryStatus(Global.ApplicationDataFolder).LedgerPath()).Details);
}

QString TMessageQueueView::QueueInformation() const { return lblQueueInformation->text(); }

// Releases the held recipients of the selected entries (scrolled into view
// first, so the administrator sees what is acted on), or, after a question,
// of every entry; then says how many were released.
void TMessageQueueView::RetryHeldMessages()
{
    const TDeliveryStatus ledger(Global.ApplicationDataFolder);
    if (!ledger.LedgerHere()) {
        TMessageDialogs::Show(this, TMessageDialogs::TIcon::Information, BoxTitle(),
                              tr("Held messages cannot be released from this computer: the delivery ledger %1 is "
                                 "not here. Use Retry Held Messages in the Manager on the computer where the "
                                 "Orvalet 6 service runs.")
                                  .arg(QDir::toNativeSeparators(ledger.LedgerPath())));
        return;
    }
    QModelIndexList rows = grdMessageQueue->selectionModel()->selectedRows();
    // The selection model promises no order; after sorting, the first index is the topmost
    // selected row, which is the one scrolled to.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // Left empty it stands for every entry in the queue, which is why that case asks first.
    std::vector<TLedgerKey> keys;
    if (rows.isEmpty()) {
        if (!ConfirmYesNo(this, tr("No message is selected. Do you want to release the held recipients of every "
                                   "message in the queue?")))
            return;
    } else {
        grdMessageQueue->scrollTo(rows.first());
        for (const QModelIndex& index : rows) {
            const TMessageQueue& e = FModel->Entries()[static_cast<std::size_t>(index.row())];
            keys.push_back(LedgerKey(e.SendMethod, e.AutoForwardID));
        }
    }
    int released = 0;
    // If the command fails there is no count to report, so neither the reload nor the closing
    // message follows.
    if (!RunCommand(this, [&] { released = RunBeside<int>([&] { return ledger.ReleaseHeld(keys); }); }))
        return;
    LoadMessageQueueGrid();
    // The reload has made the indexes in rows stale; only their number is used here.
    TMessageDialogs::Show(this, TMessageDialogs::TIcon::Information, BoxTitle(), ReleasedText(released, rows.size()));
}

// The number selected matters only when nothing was released: 0 speaks of the whole queue, 1 of
// the selected message, 3 of "None of the 3 selected messages".
QString TMessageQueueView::ReleasedText(int released, qsizetype selected)
{
    if (released == 1)
        return tr("1 held recipient was released; the next cycle tries it again.");
    if (released > 1)
        return tr("%1 held recipients were released; the next cycle tries them again.").arg(released);
    if (selected == 0)
        return tr("No message in the queue has a held recipient.");
    if (selected == 1)
        return tr("The selected message has no held recipient.");
    return tr("None of the %1 selected messages has a held recipient.").arg(selected);
}

// Gives IDs instead of row numbers, since a reload or sort can put an entry in another row.
std::set<int32_t> TMessageQueueView::SelectedIDs() const
{
    std::set<int32_t> ids;
    for (const QModelIndex& index : grdMessageQueue->selectionModel()->selectedRows())
        ids.insert(FModel->AutoForwardIDAt(index.row()));
    return ids;
}

// Selects the rows whose IDs are in the set; IDs that have left the queue are simply not found.
void TMessageQueueView::SelectIDs(const std::set<int32_t>& ids, int32_t current)
{
    QItemSelection selection;
    QModelIndex currentIndex;
    for (int row = 0; row < FModel->rowCount(); ++row) {
        const int32_t id = FModel->AutoForwardIDAt(row);
        if (ids.count(id))
            selection.select(FModel->index(row, 0), FModel->index(row, TMessageQueueModel::ColumnCount - 1));
        if (id == current)
            currentIndex = FModel->index(row, 0);
    }
    QItemSelectionModel* model = grdMessageQueue->selectionModel();
    // NoUpdate moves the current cell without touching the selection, which the next call sets as
    // a whole.
    if (currentIndex.isValid())
        model->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
    // Replaces the old selection in one step; an empty one clears it.
    model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMessageQueueView::LoadMessageQueueGrid()
{
    // Reload throws when the queue cannot be read, so it runs inside RunCommand, as it does in the
    // other commands.
    RunCommand(this, [this] { Reload(); });
}

// Skipped while another call waits for the server: the next tick comes.
void TMessageQueueView::AutoRefreshTick()
{
    // FReloading would hold off only a second reload; this check also waits for other calls, such
    // as a release of held recipients.
    if (chkAutoRefreshMessageQueue->isChecked() && TBesideCalls::Instance().Running() == 0)
        LoadMessageQueueGrid();
}

void TMessageQueueView::ClearQueue()
{
    RunCommand(this, [this] {
        // Asks for the count afresh instead of using the grid's rows, which may be out of date or
        // not loaded yet.
        if (FDataModule.GetQueueCount() <= 0) {
            TMessageDialogs::Show(this, TMessageDialogs::TIcon::Information, BoxTitle(),
                                  tr("There are no messages in the queue."));
            return;
        }
        if (!ConfirmYesNo(this, tr("Emptying the queue removes all messages waiting to be sent.  "
                                   "Are you sure you want to empty the queue?")))
            return;
        FDataModule.ClearMessageQueue();
        Reload();
    });
}

void TMessageQueueView::RemoveMessage()
{
    QModelIndexList selected = grdMessageQueue->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    if (!ConfirmYesNo(this, tr("Are you sure you want to remove the selected messages from the queue?")))
        return;
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // The IDs are copied out before the command runs, because Reload replaces the rows they come
    // from.
    QStringList ids;
    for (const QModelIndex& index : selected)
        ids.append(FModel->CellText(index.row(), TMessageQueueModel::colAutoForwardID));
    RunCommand(this, [&] {
        FDataModule.DeleteSelectedQueueMessages(ids);
        Reload();
    });
}

// Acts only when the grid, as last loaded, has rows.
void TMessageQueueView::RemoveMessagesOfType(int code, const QString& question)
{
    if (FModel->rowCount() == 0)
        return;
    if (!ConfirmYesNo(this, question))
        return;
    RunCommand(this, [&] {
        // Deletes by message type, not by the rows shown, so entries of that type queued since the
        // last load are covered too.
        FDataModule.DeleteQueuedMessagesByMessageType(code);
        Reload();
    });
}

// This slot and the two below differ only in the type code and the question they pass on.
void TMessageQueueView::RemoveEmailMessages()
{
    RemoveMessagesOfType(qmtEmail, tr("Are you sure you want to remove all email messages from the queue?"));
}

void TMessageQueueView::RemoveSMSMessages()
{
    RemoveMessagesOfType(qmtSMS, tr("Are you sure you want to remove all SMS messages from the queue?"));
}

void TMessageQueueView::RemovePushoverMessages()
{
    RemoveMessagesOfType(qmtPushover, tr("Are you sure you want to remove all Pushover messages from the queue?"));
}

}  // namespace manager
