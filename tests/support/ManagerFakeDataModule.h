#pragma once
// The data module of the Manager's window tests and screenshot programs.
#include <QStringList>

#include <stdexcept>
#include <vector>

#include "manager/ManagerDataModule.h"

namespace manager {

// The Manager tests' one data module without a server: connects when told
// to, keeps the settings row and the queue in memory and counts the calls.
class TFakeDataModule : public TdmMain {
public:
    bool ConnectResult = true;
    bool FailLoadSettings = false;
    bool HasSettingsRow = true;
    TOrvaletSettings Row;
    int Connects = 0;
    int Disconnects = 0;
    int Saves = 0;
    TCommunicationSettings Communication;
    TMessageQueueList Queue;
    QStringList Deleted;  // the AutoForwardIDs removed by selection

    bool ConnectToDatabase(const QString&, const QString&) override
    {
        ++Connects;
        FConnected = ConnectResult;
        return ConnectResult;
    }
    void DisconnectFromDatabase() override
    {
        ++Disconnects;
        FConnected = false;
    }
    bool Connected() const override { return FConnected; }
    void ShowCommunicationSettings(TCommunicationSettings& s) override { s = Communication; }
    void LoadOrvaletSettings(TOrvaletSettings& s, bool& defaults) override
    {
        if (FailLoadSettings)
            throw std::runtime_error("settings cannot be read");
        s = Row;
        defaults = !HasSettingsRow;
    }
    void SaveOrvaletSettings(const TOrvaletSettings& s) override
    {
        ++Saves;
        Row = s;
        HasSettingsRow = true;
    }
    void LoadMessageQueue(TMessageQueueList& list) override { list = Queue; }
    int GetQueueCount() override { return static_cast<int>(Queue.size()); }
    void ClearMessageQueue() override { Queue.clear(); }
    void DeleteQueuedMessagesByMessageType(int) override {}
    void DeleteSelectedQueueMessages(const QStringList& ids) override
    {
        Deleted += ids;
        std::erase_if(Queue, [&](const TMessageQueue& e) { return ids.contains(QString::number(e.AutoForwardID)); });
    }

private:
    bool FConnected = false;
};

}  // namespace manager
