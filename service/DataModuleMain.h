#pragma once
// The service's view of the Quorvel 5 Server: every operation the cycle and the
// channel modules call. TdmMainDatabase (DataModuleDatabase.h) is the real one,
// on a PostgreSQL session; tests put an in-memory stand-in in its place.
#include <memory>
#include <string>
#include <vector>

#include "common/DataSet.h"
#include "common/SettingsRecords.h"
#include "common/Text.h"
#include "service/InstallationSettings.h"
#include "service/QueueWatch.h"

// The AutoForwardIDs of queue entries, as decimal texts (what the marking
// procedures take).
using TMessageList = TStringList;

class TdmMain {
public:
    virtual ~TdmMain() = default;

    // Connects (closing an open session first). On failure logs one of
    // E200 to E204 as error and returns false.
    virtual bool ConnectToDatabase() = 0;
    virtual void DisconnectFromDatabase() = 0;

    // Takes the lock on the message queue that one service at a time holds
    // while it delivers; false when another service holds it (or the lock
    // cannot be asked for). Held until the session closes.
    virtual bool LockMessageQueue() = 0;
    // False once the session (and with it the queue's lock) is known to be
    // gone; asked before each message, so it must not wait for the server.
    virtual bool SessionAlive() { return true; }
    // A watch on the queue for entries queued between cycles, on a session
    // of its own; nothing when this data module cannot watch.
    virtual std::unique_ptr<TQueueWatch> CreateQueueWatch() { return nullptr; }

    // Settings reads; each logs its own failure (E206 to E210) and never throws.
    virtual void LoadOrvaletSettings(TOrvaletSettings& ASettings, bool& DefaultSettings) = 0;
    virtual void LoadSystemEmailSettings(TEmailSettings& ASettings) = 0;
    virtual void GetSystemSMSSettings(TSMSSettings& ASettings) = 0;
    virtual void LoadSystemPushoverSettings(TPushoverSettings& ASettings) = 0;
    virtual void LoadLabels(TLabelList& ALabelList) = 0;

    // Opens one of the six queue procedures ("GetAutoForwardEmailPhoneMessages"
    // and so on) and returns its rows, positioned on the first. Throws
    // EDatabaseError (ErrorCode 601 for data corruption) or other exceptions.
    virtual TDataSet OpenQueue(const std::string& procedureName) = 0;

    // Queue maintenance; each logs its own failure (E211 to E213) and never
    // throws. A mark says whether the database took it (an empty list: true).
    virtual void ClearMessageQueue() = 0;
    virtual bool MarkEmailMessagesForDeletion(const TMessageList& AMessageList) = 0;
    virtual bool MarkSMSMessagesForDeletion(const TMessageList& AMessageList) = 0;
    virtual bool MarkPushoverMessagesForDeletion(const TMessageList& AMessageList) = 0;
};
