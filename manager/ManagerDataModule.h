#pragma once
// The Manager's data module: the one place through which the Manager talks to
// the Quorvel 5 Server. Each operation runs one stored procedure on the
// Manager's own session, synchronously on the user-interface thread.
//
// Failures: ConnectToDatabase shows its own dialogs and returns false. Every
// other operation lets its exception (EDatabaseError and others) travel to the
// caller; the application-wide handler shows it and the window stays open.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "SettingsRecords.h"

class TDatabaseSession;

namespace manager {


// One forwarding-queue entry as the Manager shows it ("GetAutoForwardQueue").
struct TMessageQueue {
    int32_t AutoForwardID = 0;
    QString QueueDate;   // as the server gives it; not displayed
    int32_t MessageID = 0;
    QString MessageType;
    QString SendMethod;  // column "Method"
    QString Addresses;   // may hold several lines
    QString Subject;
};
using TMessageQueueList = std::vector<TMessageQueue>;

// Read-only summary of the Quorvel communication settings
// ("ShowCommunicationSettings"); the Manager never writes it.
struct TCommunicationSettings {
    bool EmailActive = false;
    QString MailServer;
    int32_t MailPort = 0;
    QString AccountUsername;
    QString AccountPassword;
    bool SMSActive = false;
    QString SMSProvider;
    bool PushoverActive = false;
    QString SenderEmail;
    QString SenderName;
};

// Values passed to DeleteQueuedMessagesByMessageType.
enum TQueueMessageType : int {
    qmtEmail = 0,
    qmtSMS = 1,
    qmtPushover = 4,
};

class TdmMain {
public:
    TdmMain();
    virtual ~TdmMain();
    TdmMain(const TdmMain&) = delete;
    TdmMain& operator=(const TdmMain&) = delete;

    // Opens a session to Global.ServerInfo with the given (deciphered) login.
    // Closes whatever is open first. On failure shows the matching dialog,
    // asks the application to quit where the failure calls for it, and
    // returns false.
    virtual bool ConnectToDatabase(const QString& AUsername, const QString& APassword);
    virtual void DisconnectFromDatabase();
    virtual bool Connected() const;

    virtual void ShowCommunicationSettings(TCommunicationSettings& ACommunicationSettings);
    // Defaults (template paths in Global.ApplicationDataFolder) and
    // DefaultSettings = true when the database holds no settings row.
    virtual void LoadOrvaletSettings(TOrvaletSettings& ASettings, bool& DefaultSettings);
    virtual void SaveOrvaletSettings(const TOrvaletSettings& ASettings);

    // Replaces the list's contents with the whole queue, in server order.
    virtual void LoadMessageQueue(TMessageQueueList& MessageList);
    virtual int GetQueueCount();
    virtual void ClearMessageQueue();
    // AMessageType: qmtEmail, qmtSMS or qmtPushover.
    virtual void DeleteQueuedMessagesByMessageType(int AMessageType);
    // AMessageList: AutoForwardIDs as decimal texts; passed joined by commas.
    virtual void DeleteSelectedQueueMessages(const QStringList& AMessageList);

    // The text DeleteSelectedQueueMessages passes: "12,15,31".
    static QString JoinMessageList(const QStringList& AMessageList);

private:
    TDatabaseSession& Session();
    std::unique_ptr<TDatabaseSession> FSession;
};

}  // namespace manager
