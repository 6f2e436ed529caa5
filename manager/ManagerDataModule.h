#pragma once
// The Manager's data module: the one place through which the Manager talks to
// the Quorvel 5 Server. Each operation runs one stored procedure on the
// Manager's own session, synchronously on the user-interface thread.
//
// Failures: ConnectToDatabase shows its own dialogs and returns false. When
// another operation finds the connection lost (the server restarted, say), the
// module connects again once with the same login and repeats the call; if the
// server still cannot be reached it throws EServerUnreachable. Every other
// exception (EDatabaseError and others) travels to the caller; the
// application-wide handler shows it and the window stays open.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/Database.h"
#include "common/SettingsRecords.h"


namespace manager {


// The server could not be reached even after connecting again. what() is the
// plain sentence for the user; Details() the server's own text.
class EServerUnreachable : public EDatabaseError {
public:
    EServerUnreachable(const std::string& server, std::string details);
    const std::string& Details() const { return FDetails; }

private:
    std::string FDetails;
};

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
    // Runs one call on the session, connecting again once when the connection
    // turns out to be lost.
    template <class T>
    T WithSession(const std::function<T(TDatabaseSession&)>& call);
    void Reconnect();
    std::unique_ptr<TDatabaseSession> FSession;
    std::optional<TConnectionParams> FLogin;  // of the last successful connect
};

}  // namespace manager
