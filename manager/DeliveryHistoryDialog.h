#pragma once
// "Delivery History": what the delivery ledger knows of queue entries. For an
// entry, every recipient with each attempt (time, outcome, the peer's answer)
// and the next attempt or why it is held; a search box finds the entries of
// the last week whose recipient holds the typed text, among queued and
// delivered ones. Read only.
#include <QDialog>
#include <QString>

#include <ctime>
#include <functional>
#include <optional>
#include <vector>

#include "common/DeliveryHistory.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace manager {

class TfrmDeliveryHistory : public QDialog {
    Q_OBJECT
public:
    // ledgerPath: the service's Deliveries.db.
    explicit TfrmDeliveryHistory(QString ledgerPath, QWidget* parent = nullptr);

    // The time a search counts the week back from; tests put a fixed one in.
    std::function<std::time_t()> Now;

    // Shows one entry (its key in the ledger).
    void ShowEntry(const TLedgerKey& key);
    // Shows the entries of the last week with a recipient holding part.
    void Search(const QString& part);

    // What the tree shows, one line per row with its cells joined by " | ",
    // children indented (for tests and Copy).
    QString ShownText() const;

    QLineEdit* edtSearch;
    QPushButton* btnSearch;
    QLabel* lblCaption;
    QTreeWidget* tvHistory;

private:
    void Show(const std::vector<THistoryEntry>& entries, const QString& caption);
    template <class F>
    std::vector<THistoryEntry> Read(F&& query);

    QString FLedgerPath;
};

// "yyyy-mm-dd hh:mm:ss" in local time.
QString HistoryTimeText(std::time_t time);
// A recipient's state as the dialog shows it: "Delivered", "Retrying: next
// attempt at ...", "Held: <reason>", "Not tried yet".
QString HistoryStateText(const THistoryRecipient& recipient);

}  // namespace manager
