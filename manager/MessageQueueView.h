#pragma once
// The "Message Queue" page: the forwarding queue in a grid, Refresh, Auto
// Refresh, and the commands that remove entries (selected rows, one channel,
// the whole queue). The grid is empty until its first reload.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "manager/DeliveryStatus.h"
#include "manager/ManagerDataModule.h"

class QAction;
class QCheckBox;
class QLabel;
class QTableView;

class QVBoxLayout;

namespace manager {

class TdmMain;
class TfrmDeliveryHistory;
class TMessageQueueModel;

class TMessageQueueView : public QWidget {
    Q_OBJECT
public:
    TMessageQueueView(TdmMain& dm, QWidget* parent = nullptr);

    QCheckBox* AutoRefreshBox() const { return chkAutoRefreshMessageQueue; }
    // "3 messages queued, 1 held" under the grid.
    QString QueueInformation() const;
    QTableView* Grid() const { return grdMessageQueue; }
    TMessageQueueModel* Model() const { return FModel; }
    // Whether the queue has been read since the page was made.
    bool Loaded() const { return FLoaded; }
    // What Retry Held Messages says after releasing (selected: how many
    // entries it acted on, 0 for all).
    static QString ReleasedText(int released, qsizetype selected);

    // "Delivery History...": in the grid's context menu, on a double-click
    // and on Enter.
    QAction* actDeliveryHistory = nullptr;
    // Shows the history dialog; modally unless a test puts its own in.
    std::function<void(TfrmDeliveryHistory&)> ShowHistory;

public slots:
    // Reloads the grid from the database; on failure the grid keeps its rows.
    void LoadMessageQueueGrid();
    // The main window's 30-second timer: reload when "Auto Refresh" is ticked.
    void AutoRefreshTick();
    void ClearQueue();
    void RemoveMessage();
    void RemoveEmailMessages();
    void RemoveSMSMessages();
    void RemovePushoverMessages();
    // Releases the held recipients of the selected entries (of all, after a
    // question, when none is selected) so that the next cycle tries them,
    // reloads and says how many were released. Without the ledger on this
    // computer it says why it cannot act.
    void RetryHeldMessages();
    // The delivery history of the current row's entry (with the search box
    // for others). Without the ledger on this computer it says why not.
    void ShowDeliveryHistory();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The ledger's view of the entries read: each one's Status cell.
    struct TLedgerView {
        std::map<int32_t, TDeliveryCell> Cells;
        int Held = 0;       // entries with a held recipient
        bool Here = false;  // the ledger is on this computer
        QString Problem;    // why the ledger could not be read
    };

    void BuildGrid();
    void BuildBottomBar(QVBoxLayout* layout);
    void Reload();
    std::set<int32_t> SelectedIDs() const;
    void SelectIDs(const std::set<int32_t>& ids, int32_t current);
    void RemoveMessagesOfType(int code, const QString& question);
    void FitAddressesColumn();
    void FitStatusColumn();
    void FitRowHeights();
    int RowHeightFor(const QString& text, int width) const;

    TLedgerView ReadLedger(const TMessageQueueList& entries) const;
    void ShowQueueInformation(const TLedgerView& ledger);

    TdmMain& FDataModule;
    QLabel* lblQueueInformation = nullptr;
    TMessageQueueModel* FModel = nullptr;
    QTableView* grdMessageQueue = nullptr;
    QCheckBox* chkAutoRefreshMessageQueue = nullptr;
    int FFittedWidth = -1;
    bool FFitPending = false;
    bool FLoaded = false;
    bool FReloading = false;
};

}  // namespace manager
