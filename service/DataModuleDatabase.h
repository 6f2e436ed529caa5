#pragma once
// The service's data module on a session to the Quorvel 5 Server. The server
// address is the local setting server_address, else this computer's first
// local IPv4 address, taken afresh at each connect; the port is server_port;
// the login comes from the enciphered credentials of the local settings.
#include <chrono>
#include <memory>
#include <string>

#include "common/Database.h"
#include "service/DataModuleMain.h"

// The service's login to the Quorvel 5 Server at `address` (server_port and
// the credentials of the local settings); the server shows the session as
// `role` on this computer. Throws when there is no address.
TConnectionParams ServiceLogin(const std::string& address, const std::string& role);

class TdmMainDatabase : public TdmMain {
public:
    bool ConnectToDatabase() override;
    void DisconnectFromDatabase() override;
    bool LockMessageQueue() override;
    void ReleaseMessageQueue() override;
    std::string QueueLockHolder() override { return FLockHolder; }
    bool SessionAlive() override;
    std::unique_ptr<TQueueWatch> CreateQueueWatch() override;

    void LoadOrvaletSettings(TOrvaletSettings& ASettings, bool& DefaultSettings) override;
    void LoadSystemEmailSettings(TEmailSettings& ASettings) override;
    void GetSystemSMSSettings(TSMSSettings& ASettings) override;
    void LoadSystemPushoverSettings(TPushoverSettings& ASettings) override;
    void LoadLabels(TLabelList& ALabelList) override;

    TDataSet OpenQueue(const std::string& procedureName) override;

    void ClearMessageQueue() override;
    bool MarkEmailMessagesForDeletion(const TMessageList& AMessageList) override;
    bool MarkSMSMessagesForDeletion(const TMessageList& AMessageList) override;
    bool MarkPushoverMessagesForDeletion(const TMessageList& AMessageList) override;
    bool BeginMarkForDeletion(TDeliveryChannel channel, const TMessageList& AMessageList) override;
    bool MarkAnswered() override;
    bool FinishMarkForDeletion() override;

private:
    bool MarkForDeletion(TDeliveryChannel channel, const TMessageList& AMessageList);
    // The answer to a mark sent, taken before the cycle's session does
    // anything else: FMarkTaken says whether the database took it.
    void SettleMark();
    const char* FMarkErrorPrefix = "";  // of the mark under way
    bool FMarkTaken = true;
    TDatabaseSession FSession;      // the cycle's session, opened and closed by each cycle
    TDatabaseSession FLockSession;  // holds the queue's lock for as long as the service runs
    TConnectionParams FParams;      // of the last connect
    bool FLockHeld = false;
    bool FLockLost = false;  // held, then lost: nothing may go out until it is taken again
    std::string FLockHolder;
    std::chrono::steady_clock::time_point FLockChecked;
};

// The real data module, as the program creates it.
std::unique_ptr<TdmMain> CreateDataModule();
