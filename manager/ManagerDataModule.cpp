#include "manager/ManagerDataModule.h"

#include "common/Database.h"
#include "manager/ErrorDialogs.h"
#include "manager/ManagerApplication.h"
#include "manager/ManagerGlobals.h"
#include "manager/MessageDialogs.h"
#include "common/OrvaletSettingsStore.h"

namespace manager {

namespace {

const char* const kSupportEmail = "support@brellwicksoftware.com";

void ShowPlainError(const QString& message)
{
    TMessageDialogs::Show(nullptr, TMessageDialogs::TIcon::Error, "Orvalet Manager", message);
}

// What the user sees when opening the session failed.
void ReportConnectionFailure(const EDatabaseError& e)
{
    const QString message = QString::fromUtf8(e.what());
    switch (e.ErrorCode) {
    case 501:
        ShowErrorDialog("Unable to login!", "An error occurred when attempting to login to the server.",
                        message, QString("Please report this error to ") + kSupportEmail + ".");
        RequestTerminate();
        break;
    case 1100:
        ShowErrorDialog("Unable to connect to server!",
                        "A connection could not be established with the Quorvel Server at "
                            + ToQ(Global.ServerInfo.ServerIP),
                        message, "Check to make sure that the server is running.");
        break;
    default:
        ShowPlainError(message);
        break;
    }
}

}  // namespace

EServerUnreachable::EServerUnreachable(const std::string& server, std::string details)
    : EDatabaseError(1100, "The Quorvel 5 Server at " + server + " cannot be reached."),
      FDetails(std::move(details))
{
}

TdmMain::TdmMain() : FSession(std::make_unique<TDatabaseSession>()) {}
TdmMain::~TdmMain() = default;

bool TdmMain::ConnectToDatabase(const QString& AUsername, const QString& APassword)
{
    FSession->Disconnect();
    if (Global.ServerInfo.ServerIP.empty()) {
        ShowErrorDialog("Server Connection Error", "Unable to connect to the Quorvel Server.",
                        "The server's IP Address has not been specified.",
                        "Make sure that the Quorvel Ostrel service is running, or manually configure "
                        "the QUORVEL.INI file.");
        RequestTerminate();
        return false;
    }
    try {
        TConnectionParams params;
        params.Host = Global.ServerInfo.ServerIP;
        params.Port = Global.ServerInfo.ServerPort;
        params.User = ToStd(AUsername);
        params.Password = ToStd(APassword);
        FSession->Connect(params);
        FLogin = params;
        return true;
    } catch (const EDatabaseError& e) {
        ReportConnectionFailure(e);
    } catch (const std::exception& e) {
        ShowPlainError(QString::fromUtf8(e.what()));
    }
    return false;
}

void TdmMain::DisconnectFromDatabase()
{
    FSession->Disconnect();
    FLogin.reset();
}

bool TdmMain::Connected() const { return FSession->Connected(); }

namespace {

std::string ServerName(const TConnectionParams& login)
{
    return login.Host + ":" + std::to_string(login.Port);
}

}  // namespace

void TdmMain::Reconnect()
{
    try {
        FSession->Connect(*FLogin);
    } catch (const EDatabaseError& e) {
        throw EServerUnreachable(ServerName(*FLogin), e.what());
    }
}

template <class T>
T TdmMain::WithSession(const std::function<T(TDatabaseSession&)>& call)
{
    if (!FLogin)
        throw EDatabaseError(0, "There is no connection to the Quorvel Server.");
    if (FSession->Connected()) {
        try {
            return call(*FSession);
        } catch (const EDatabaseError& e) {
            // Anything but a lost connection is the call's own failure.
            if (e.ErrorCode != 1100 && FSession->Connected())
                throw;
        }
    }
    Reconnect();
    try {
        return call(*FSession);
    } catch (const EDatabaseError& e) {
        if (e.ErrorCode == 1100 || !FSession->Connected())
            throw EServerUnreachable(ServerName(*FLogin), e.what());
        throw;
    }
}

void TdmMain::ShowCommunicationSettings(TCommunicationSettings& ACommunicationSettings)
{
    TDataSet rows = WithSession<TDataSet>(
        [](TDatabaseSession& session) { return session.OpenProcedure("ShowCommunicationSettings"); });
    TCommunicationSettings s;
    if (!rows.Eof()) {
        s.EmailActive = rows.AsBoolean("EmailActive");
        s.MailServer = ToQ(rows.AsString("MailServer"));
        s.MailPort = rows.AsInteger("MailPort");
        s.AccountUsername = ToQ(rows.AsString("AccountUsername"));
        s.AccountPassword = ToQ(rows.AsString("AccountPassword"));
        s.SMSActive = rows.AsBoolean("SMSActive");
        s.SMSProvider = ToQ(rows.AsString("SMSProvider"));
        s.PushoverActive = rows.AsBoolean("PushoverActive");
        s.SenderEmail = ToQ(rows.AsString("SenderEmail"));
        s.SenderName = ToQ(rows.AsString("SenderName"));
    }
    ACommunicationSettings = s;
}

void TdmMain::LoadOrvaletSettings(TOrvaletSettings& ASettings, bool& DefaultSettings)
{
    WithSession<void>([&](TDatabaseSession& session) {
        OrvaletSettingsStore::LoadOrvaletSettings(session, ToStd(Global.ApplicationDataFolder), ASettings,
                                                  DefaultSettings);
    });
}

void TdmMain::SaveOrvaletSettings(const TOrvaletSettings& ASettings)
{
    WithSession<void>(
        [&](TDatabaseSession& session) { OrvaletSettingsStore::SaveOrvaletSettings(session, ASettings); });
}

void TdmMain::LoadMessageQueue(TMessageQueueList& MessageList)
{
    TDataSet rows = WithSession<TDataSet>(
        [](TDatabaseSession& session) { return session.OpenProcedure("GetAutoForwardQueue"); });
    TMessageQueueList list(static_cast<std::size_t>(rows.RecordCount()));
    for (TMessageQueue& entry : list) {
        entry.AutoForwardID = rows.AsInteger("AutoForwardID");
        entry.QueueDate = ToQ(rows.AsString("QueueDate"));
        entry.MessageID = rows.AsInteger("MessageID");
        entry.MessageType = ToQ(rows.AsString("MessageType"));
        entry.SendMethod = ToQ(rows.AsString("Method"));
        entry.Addresses = ToQ(rows.AsString("Addresses"));
        entry.Subject = ToQ(rows.AsString("Subject"));
        rows.Next();
    }
    MessageList = std::move(list);
}

int TdmMain::GetQueueCount()
{
    return WithSession<int>([](TDatabaseSession& session) {
        return session.ExecuteProcedure("GetQueueCount").AsInteger("PQueueCount");
    });
}

void TdmMain::ClearMessageQueue()
{
    WithSession<void>([](TDatabaseSession& session) { session.ExecuteCommand("ClearMessageQueue"); });
}

void TdmMain::DeleteQueuedMessagesByMessageType(int AMessageType)
{
    const TProcParams params = TProcParams().Add("PMessageType", static_cast<int32_t>(AMessageType));
    WithSession<void>([&](TDatabaseSession& session) {
        session.ExecuteCommand("DeleteQueuedMessagesByMessageType", params);
    });
}

void TdmMain::DeleteSelectedQueueMessages(const QStringList& AMessageList)
{
    const TProcParams params = TProcParams().Add("PMessageList", ToStd(JoinMessageList(AMessageList)));
    WithSession<void>(
        [&](TDatabaseSession& session) { session.ExecuteCommand("DeleteSelectedQueueMessages", params); });
}

QString TdmMain::JoinMessageList(const QStringList& AMessageList) { return AMessageList.join(','); }

}  // namespace manager
