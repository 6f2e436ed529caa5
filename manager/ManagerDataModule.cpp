#include "ManagerDataModule.h"

#include "Database.h"
#include "ErrorDialogs.h"
#include "ManagerApplication.h"
#include "ManagerGlobals.h"
#include "MessageDialogs.h"
#include "OrvaletSettingsStore.h"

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
        return true;
    } catch (const EDatabaseError& e) {
        ReportConnectionFailure(e);
    } catch (const std::exception& e) {
        ShowPlainError(QString::fromUtf8(e.what()));
    }
    return false;
}

void TdmMain::DisconnectFromDatabase() { FSession->Disconnect(); }

bool TdmMain::Connected() const { return FSession->Connected(); }

TDatabaseSession& TdmMain::Session()
{
    if (!FSession->Connected())
        throw EDatabaseError(0, "There is no connection to the Quorvel Server.");
    return *FSession;
}

void TdmMain::ShowCommunicationSettings(TCommunicationSettings& ACommunicationSettings)
{
    TDataSet rows = Session().OpenProcedure("ShowCommunicationSettings");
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
    OrvaletSettingsStore::LoadOrvaletSettings(Session(), ToStd(Global.ApplicationDataFolder), ASettings,
                                              DefaultSettings);
}

void TdmMain::SaveOrvaletSettings(const TOrvaletSettings& ASettings)
{
    OrvaletSettingsStore::SaveOrvaletSettings(Session(), ASettings);
}

void TdmMain::LoadMessageQueue(TMessageQueueList& MessageList)
{
    TDataSet rows = Session().OpenProcedure("GetAutoForwardQueue");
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
    return Session().ExecuteProcedure("GetQueueCount").AsInteger("PQueueCount");
}

void TdmMain::ClearMessageQueue() { Session().ExecuteCommand("ClearMessageQueue"); }

void TdmMain::DeleteQueuedMessagesByMessageType(int AMessageType)
{
    Session().ExecuteCommand("DeleteQueuedMessagesByMessageType",
                             TProcParams().Add("PMessageType", static_cast<int32_t>(AMessageType)));
}

void TdmMain::DeleteSelectedQueueMessages(const QStringList& AMessageList)
{
    Session().ExecuteCommand("DeleteSelectedQueueMessages",
                             TProcParams().Add("PMessageList", ToStd(JoinMessageList(AMessageList))));
}

QString TdmMain::JoinMessageList(const QStringList& AMessageList) { return AMessageList.join(','); }

}  // namespace manager
