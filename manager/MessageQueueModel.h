#pragma once
// The rows of the message queue grid: one forwarding-queue entry per row, in
// the order the server returned them until the user sorts by a column.
#include <QAbstractTableModel>

#include <map>

#include "manager/DeliveryStatus.h"
#include "manager/ManagerDataModule.h"

namespace manager {

class TMessageQueueModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colMessageID, colMessageType, colSubject, colAddresses, colMethod, colStatus, colAutoForwardID,
                   ColumnCount };

    explicit TMessageQueueModel(QObject* parent = nullptr);

    // Replaces every row; the delivery states (Status column: its one-line
    // summary, the recipients in its tooltip) by AutoForwardID, "Queued" for
    // an entry without one.
    void SetEntries(TMessageQueueList entries, std::map<int32_t, TDeliveryCell> statuses = {});
    const TMessageQueueList& Entries() const { return FEntries; }
    QString CellText(int row, int column) const;
    // The cell's tooltip: the Status column's recipients, the text elsewhere.
    QString CellToolTip(int row, int column) const;
    // The row's AutoForwardID; 0 for a row that does not exist.
    int32_t AutoForwardIDAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Message ID (and the hidden AutoForwardID) compare as numbers, every
    // other column its text alphabetically.
    void sort(int column, Qt::SortOrder order) override;

private:
    TMessageQueueList FEntries;
    std::map<int32_t, TDeliveryCell> FStatuses;
};

}  // namespace manager
