/*
 * Presents the queue entries as a flat, sortable table for a Qt view. SetEntries replaces the
 * entries and, separately, the delivery states, which are looked up by AutoForwardID and not by
 * row. CellText is the single source of cell contents: data() displays it, CellToolTip falls back
 * on it and sort() orders by it. Sorting rearranges the stored entries themselves, so row numbers
 * are valid only until the next sort or SetEntries.
 */
#include "manager/MessageQueueModel.h"

#include <algorithm>
#include <vector>

namespace manager {

TMessageQueueModel::TMessageQueueModel(QObject* parent) : QAbstractTableModel(parent) {}

void TMessageQueueModel::SetEntries(TMessageQueueList entries, std::map<int32_t, TDeliveryCell> statuses)
{
    // Both members change inside one reset, so a view never sees new entries with old states. A
    // reset also drops selections and persistent indexes, and the new rows stand in the order
    // given until sort() is called.
    beginResetModel();
    FEntries = std::move(entries);
    FStatuses = std::move(statuses);
    endResetModel();
}

int TMessageQueueModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows: Qt asks with a valid parent for the children of a cell, and the
    // answer must be 0.
    return parent.isValid() ? 0 : static_cast<int>(FEntries.size());
}

int TMessageQueueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TMessageQueueModel::CellText(int row, int column) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const TMessageQueue& e = FEntries[static_cast<std::size_t>(row)];
    switch (column) {
    case colMessageID: return QString::number(e.MessageID);
    case colMessageType: return e.MessageType;
    case colSubject: return e.Subject;
    case colAddresses: return e.Addresses;
    case colMethod: return e.SendMethod;
    case colStatus: {
        // An entry without a recorded state has not been tried yet and reads "Queued"; the tool
        // tip says the same in its own words.
        const auto status = FStatuses.find(e.AutoForwardID);
        return status == FStatuses.end() ? QStringLiteral("Queued") : status->second.Summary;
    }
    case colAutoForwardID: return QString::number(e.AutoForwardID);
    default: return {};
    }
}

QString TMessageQueueModel::CellToolTip(int row, int column) const
{
    // The other columns repeat their text, which helps where a column is too narrow to show it. A
    // row out of range ends up here too and gives an empty tip.
    if (column != colStatus || row < 0 || row >= rowCount())
        return CellText(row, column);
    const auto status = FStatuses.find(FEntries[static_cast<std::size_t>(row)].AutoForwardID);
    return status == FStatuses.end() ? QStringLiteral("Not tried yet.") : status->second.Details;
}

int32_t TMessageQueueModel::AutoForwardIDAt(int row) const
{
    // Returns 0 for a row out of range, including -1 for no current row, so callers have to treat
    // 0 as no entry.
    return row < 0 || row >= rowCount() ? 0 : FEntries[static_cast<std::size_t>(row)].AutoForwardID;
}

QVariant TMessageQueueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == Qt::ToolTipRole)
        return CellToolTip(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        Qt::Alignment horizontal = index.column() == colMessageID ? Qt::AlignHCenter : Qt::AlignLeft;
        return QVariant::fromValue(horizontal | Qt::AlignVCenter);
    }
    return {};
}

QVariant TMessageQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Rows are numbered from 1 for the user: section 0 shows 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    switch (section) {
    case colMessageID: return tr("Message ID");
    case colMessageType: return tr("Message Type");
    case colSubject: return tr("Subject");
    case colAddresses: return tr("Addresses");
    case colMethod: return tr("Method");
    case colStatus: return tr("Status");
    // colAutoForwardID has no case of its own and so gets an empty caption.
    default: return QString();
    }
}

void TMessageQueueModel::sort(int column, Qt::SortOrder order)
{
    // Qt passes -1 for no sort column; the present order is then kept.
    if (column < 0 || column >= ColumnCount)
        return;
    // Must come before the persistent indexes are read, because views and proxies may create
    // theirs in response to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<int> rows(FEntries.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<int>(i);
    // The texts are built once per row, not anew in each comparison. They are what the user sees,
    // so the status column sorts by its summary.
    std::vector<QString> keys(FEntries.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = CellText(static_cast<int>(i), column);
    // As text, "10" would come before "9"; the two ID columns are therefore compared as numbers.
    const bool numeric = column == colMessageID || column == colAutoForwardID;
    const auto compare = [&](int a, int b) {
        const QString& x = keys[static_cast<std::size_t>(a)];
        const QString& y = keys[static_cast<std::size_t>(b)];
        if (numeric)
            return x.toLongLong() < y.toLongLong() ? -1 : x.toLongLong() > y.toLongLong() ? 1 : 0;
        return QString::localeAwareCompare(x, y);
    };
    // Entries with equal keys keep their present order in both directions, so sorting by subject
    // and then by method leaves the subjects in order within each method.
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        const int c = compare(a, b);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    TMessageQueueList sorted;
    sorted.reserve(FEntries.size());
    // Maps old rows to new ones, the reverse of rows. Example: IDs 30, 10, 20 in ascending order
    // give rows 1, 2, 0 and newRowOf 2, 0, 1, so the entry from row 0 is now in row 2.
    std::vector<int> newRowOf(FEntries.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        sorted.push_back(FEntries[static_cast<std::size_t>(rows[i])]);
        newRowOf[static_cast<std::size_t>(rows[i])] = static_cast<int>(i);
    }
    // FStatuses needs no reordering, as it is keyed by AutoForwardID.
    FEntries = std::move(sorted);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.append(this->index(newRowOf[static_cast<std::size_t>(index.row())], index.column()));
    // Moves the indexes held by views along with their entries, so the selection stays on the same
    // messages and not on the same row numbers. Both lists must match position by position.
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace manager
