#pragma once
// The Manager's data module: the one place through which the Manager talks to
// the Quorvel 5 Server. Each operation runs one stored procedure on the
// Manager's own session. The call itself runs beside the window (RunBeside):
// the window keeps painting and working while the server answers, and the
// session has time limits (TCP keepalives, a statement time-out on the
// server, and a time after which the Manager stops waiting for an answer).
//
// Failures: ConnectToDatabase shows its own dialogs and returns false. When
// another operation finds the connection lost (the server restarted, say), the
// module connects again once with the same login and repeats the call; if the
// server still cannot be reached it throws EServerUnreachable. A server that
// does not answer in time gives EServerTimeout (the call is not repeated). A
// call made after DisconnectFromDatabase, or whose wait the closing window
// abandoned, throws EWaitAbandoned. Every other exception (EDatabaseError and
// others) travels to the caller; the application-wide handler shows it and
// the window stays open.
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

// The server did not answer a call within the Manager's time limit. what() is
// the plain sentence for the user.
class EServerTimeout : public EDatabaseError {
public:
    EServerTimeout(const std::string& server, int seconds);
};

// Where the server's address and port come from, for the boxes that name the
// server: "Its address and port are the local settings server_address and
// server_port in /etc/orvalet6/orvalet6.conf."
std::string ServerSettingsSentence();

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

    // The session's time limits, in seconds (tests shorten them).
    int ConnectTimeoutSeconds = 10;
    int KeepAliveSeconds = 10;
    int StatementTimeoutSeconds = 20;
    int AnswerTimeoutSeconds = 25;

    struct TSessionState;

private:
    // Runs one call on the session beside the window, connecting again once
    // when the connection turns out to be lost.
    template <class T>
    T WithSession(const std::function<T(TDatabaseSession&)>& call);
    std::shared_ptr<TSessionState> FState;
};

}  // namespace manager
