#pragma once
// The service's view of the Quorvel 5 Server: every operation the cycle and the
// channel modules call. TdmMainDatabase (DataModuleDatabase.h) is the real one,
// on a PostgreSQL session; tests put an in-memory stand-in in its place.
#include <memory>
#include <string>
#include <vector>

#include "common/DataSet.h"
#include "common/DeliveryLedger.h"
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

    // Takes the lock on the message queue that one service at a time holds;
    // true when this service holds it (taken now, or still held from an
    // earlier cycle), false when another service holds it (or the lock
    // cannot be asked for). The lock lasts until ReleaseMessageQueue or until
    // its session ends, not with the cycle's session.
    virtual bool LockMessageQueue() = 0;
    // Lets go of the queue's lock (the service stops, or is not active).
    virtual void ReleaseMessageQueue() {}
    // Who holds the queue's lock when LockMessageQueue said another service
    // does: its host as the server tells it; empty when not known.
    virtual std::string QueueLockHolder() { return {}; }
    // False once the cycle's session or the queue's lock is known to be gone;
    // asked before each request to a peer, so it must be quick: it never
    // waits long for the server.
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

    // The channel's mark, sent without waiting for the database's answer so
    // that delivery goes on meanwhile. BeginMarkForDeletion sends it (false:
    // it could not be sent, logged as the mark's failure above), MarkAnswered
    // says without waiting whether the answer is in, FinishMarkForDeletion
    // waits for it and says whether the database took the mark (logged as
    // above when not). One mark at a time; SessionAlive and MarkAnswered may
    // be asked in between, anything else waits for the answer first. By
    // default the mark is made at once, through the procedures above.
    virtual bool BeginMarkForDeletion(TDeliveryChannel channel, const TMessageList& AMessageList)
    {
        switch (channel) {
        case TDeliveryChannel::Email: FMarkTaken = MarkEmailMessagesForDeletion(AMessageList); break;
        case TDeliveryChannel::SMS: FMarkTaken = MarkSMSMessagesForDeletion(AMessageList); break;
        case TDeliveryChannel::Pushover: FMarkTaken = MarkPushoverMessagesForDeletion(AMessageList); break;
        }
        return FMarkTaken;
    }
    virtual bool MarkAnswered() { return true; }
    virtual bool FinishMarkForDeletion() { return FMarkTaken; }

private:
    bool FMarkTaken = true;  // the answer to the last mark, by default
};
