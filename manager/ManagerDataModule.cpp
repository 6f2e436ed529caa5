/*
 * Runs stored procedures on one database session beside the window. The settings and queue
 * operations hand a lambda to WithSession, whose work takes the session's lock and goes through
 * CallWithReconnect, which connects again with the stored login when the connection is lost.
 * ConnectToDatabase has to succeed first, because it stores that login. DisconnectFromDatabase
 * sets the shared Closed flag; from then on calls end in EWaitAbandoned, which the application's
 * error box passes over in silence.
 */
#include "manager/ManagerDataModule.h"

#include <atomic>
#include <mutex>
#include <type_traits>

#include "common/Database.h"
#include "common/LocalSettings.h"
#include "manager/BackgroundCall.h"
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
    // Of these cases only 501, a refused login, also asks the application to quit; after 1100 or
    // any other code the Manager stays open.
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
                        message + QString("\n\nThe Manager looks for the server at %1, port %2. %3")
                                      .arg(ToQ(Global.ServerInfo.ServerIP))
                                      .arg(Global.ServerInfo.ServerPort)
                                      .arg(ToQ(ServerSettingsSentence())),
                        "Check to make sure that the server is running.");
        break;
    default:
        ShowPlainError(message);
        break;
    }
}

}  // namespace

std::string ServerSettingsSentence()
{
    return "Its address and port are the local settings server_address and server_port in "
           + TLocalSettings::DefaultPath() + ".";
}

// The server's own text stays out of what() and goes to FDetails, from where ExceptionDetails puts
// it behind the details button.
EServerUnreachable::EServerUnreachable(const std::string& server, std::string details)
    : EDatabaseError(1100, "The Quorvel 5 Server at " + server + " cannot be reached.\n\n" + ServerSettingsSentence()),
      FDetails(std::move(details))
{
}

// Shares code 1100 with EServerUnreachable but is a separate type, so ExceptionDetails finds no
// details for it.
EServerTimeout::EServerTimeout(const std::string& server, int seconds)
    : EDatabaseError(1100, "The Quorvel 5 Server at " + server + " did not answer within " + std::to_string(seconds)
                               + " seconds, so the Manager stopped waiting. What was asked may or may not have "
                                 "been done: check that the server is running, then try again.\n\n"
                               + ServerSettingsSentence())
{
}

// The session and its login, shared by the window and the threads that run
// its calls. Lock is held for the length of each call; Closed says that the
// window disconnected (a call still under way then ends the session itself).
struct TdmMain::TSessionState {
    std::mutex Lock;
    TDatabaseSession Session;
    // Empty until a connect succeeds and again after the session is ended; CallWithReconnect
    // refuses to work without it.
    std::optional<TConnectionParams> Login;  // of the last successful connect
    // Atomic because the window sets and reads it without holding Lock.
    std::atomic<bool> Closed{false};
};

namespace {

using TSessionState = TdmMain::TSessionState;

std::string ServerName(const TConnectionParams& login)
{
    return login.Host + ":" + std::to_string(login.Port);
}

// After a call (under the lock): a window that disconnected meanwhile ends the
// session now.
void EndSessionIfClosed(TSessionState& state)
{
    if (!state.Closed)
        return;
    state.Session.Disconnect();
    // Without a stored login, a later call cannot open the session again by reconnecting.
    state.Login.reset();
}

void Reconnect(TSessionState& state)
{
    try {
        // Reads Login unchecked: CallWithReconnect has already made sure that it is set.
        state.Session.Connect(*state.Login);
    } catch (const EDatabaseError& e) {
        throw EServerUnreachable(ServerName(*state.Login), e.what());
    }
}

// One call on the session (under the lock), connecting again once when the
// connection turns out to be lost. A call without an answer in time is not
// repeated: the server may have carried it out.
template <class T>
T CallWithReconnect(TSessionState& state, const std::function<T(TDatabaseSession&)>& call)
{
    if (!state.Login)
        throw EDatabaseError(0, "There is no connection to the Quorvel Server.");
    const std::string server = ServerName(*state.Login);
    if (state.Session.Connected()) {
        // Three outcomes of a failure here: a time-out leaves at once; an error other than 1100 on
        // a session that is still connected goes to the caller; 1100, or any code once the session
        // has dropped, falls through to Reconnect.
        try {
            return call(state.Session);
        } catch (const EDatabaseTimeout& e) {
            throw EServerTimeout(server, e.Seconds);
        } catch (const EDatabaseError& e) {
            // Anything but a lost connection is the call's own failure.
            if (e.ErrorCode != 1100 && state.Session.Connected())
                throw;
        }
    }
    // Also reached without a first try when the session is already known to be disconnected. After
    // a failed first try the same call runs a second time, so a call passed in here must bear
    // being repeated.
    Reconnect(state);
    try {
        return call(state.Session);
    } catch (const EDatabaseTimeout& e) {
        throw EServerTimeout(server, e.Seconds);
    } catch (const EDatabaseError& e) {
        // A second loss ends the attempts: it becomes EServerUnreachable, and there is no further
        // reconnect.
        if (e.ErrorCode == 1100 || !state.Session.Connected())
            throw EServerUnreachable(server, e.what());
        throw;
    }
}

}  // namespace

TdmMain::TdmMain() : FState(std::make_shared<TSessionState>()) {}
TdmMain::~TdmMain() = default;

bool TdmMain::ConnectToDatabase(const QString& AUsername, const QString& APassword)
{
    if (Global.ServerInfo.ServerIP.empty()) {
        // Also sets Closed, so operations called after this give EWaitAbandoned instead of using
        // an earlier session.
        DisconnectFromDatabase();
        ShowErrorDialog("Server Connection Error", "Unable to connect to the Quorvel Server.",
                        "The server's IP Address has not been specified.",
                        "Make sure that the Quorvel Ostrel service is running, or manually configure "
                        "the QUORVEL.INI file.");
        RequestTerminate();
        return false;
    }
    TConnectionParams params;
    params.Host = Global.ServerInfo.ServerIP;
    params.Port = Global.ServerInfo.ServerPort;
    params.User = ToStd(AUsername);
    params.Password = ToStd(APassword);
    params.ConnectTimeoutSeconds = ConnectTimeoutSeconds;
    params.KeepAliveSeconds = KeepAliveSeconds;
    params.StatementTimeoutSeconds = StatementTimeoutSeconds;
    params.AnswerTimeoutSeconds = AnswerTimeoutSeconds;
    // The work gets its own reference to the state and its own copy of params, so neither depends
    // on this object or this function still being there when it runs.
    const std::shared_ptr<TSessionState> state = FState;
    // Undoes an earlier disconnect; otherwise EndSessionIfClosed would end the new session right
    // after it was opened.
    state->Closed = false;
    try {
        RunBeside([state, params] {
            std::lock_guard<std::mutex> lock(state->Lock);
            // Cleared before connecting and set only after success, so a failed attempt leaves no
            // old login for CallWithReconnect to use.
            state->Login.reset();
            state->Session.Connect(params);
            state->Login = params;
            EndSessionIfClosed(*state);
        });
        // False when the window disconnected during the attempt, even though the connect itself
        // worked.
        return !state->Closed;
    } catch (const EWaitAbandoned&) {
        // The window closed meanwhile.
    } catch (const EDatabaseError& e) {
        if (!state->Closed)
            ReportConnectionFailure(e);
    } catch (const std::exception& e) {
        if (!state->Closed)
            ShowPlainError(QString::fromUtf8(e.what()));
    }
    return false;
}

void TdmMain::DisconnectFromDatabase()
{
    // Set before the lock is tried, so that a call holding the lock can see it when it finishes.
    // The lock is only tried, never waited for, because a call may hold it for many seconds and
    // the window would freeze.
    FState->Closed = true;
    std::unique_lock<std::mutex> lock(FState->Lock, std::try_to_lock);
    if (lock)
        EndSessionIfClosed(*FState);
    // Otherwise the call under way ends the session when it returns.
}

bool TdmMain::Connected() const
{
    std::unique_lock<std::mutex> lock(FState->Lock, std::try_to_lock);
    // A taken lock means that a call or a connect is under way. The session cannot be asked then,
    // so the answer is true unless the window has disconnected, even while a first connect is
    // still trying.
    return lock ? FState->Session.Connected() : !FState->Closed.load();
}

template <class T>
T TdmMain::WithSession(const std::function<T(TDatabaseSession&)>& call)
{
    const std::shared_ptr<TSessionState> state = FState;
    // Refuses before any work is started. Closed begins as false, so a call made before the first
    // connect passes here and fails in CallWithReconnect with code 0.
    if (state->Closed)
        throw EWaitAbandoned();
    const std::function<T()> work = [state, &call]() -> T {
        std::lock_guard<std::mutex> lock(state->Lock);
        // The destructor runs whether the call returns or throws. Declared after lock, it is
        // destroyed first, so the session is ended while the lock is still held.
        struct TAfterCall {
            TSessionState& State;
            ~TAfterCall() { EndSessionIfClosed(State); }
        } after{*state};
        return CallWithReconnect<T>(*state, call);
    };
    // A window closed meanwhile has nobody to tell what came of the call.
    const auto closedMeanwhile = [&state] {
        if (state->Closed)
            throw EWaitAbandoned();
    };
    try {
        // A void call has no result to hold while Closed is checked, hence the two branches.
        if constexpr (std::is_void_v<T>) {
            RunBeside<void>(work);
            closedMeanwhile();
        } else {
            T result = RunBeside<T>(work);
            closedMeanwhile();
            return result;
        }
    } catch (const EWaitAbandoned&) {
        throw;
    } catch (...) {
        // A failure that arrives after the window disconnected is replaced by EWaitAbandoned, so
        // no error box appears for it.
        closedMeanwhile();
        throw;
    }
}

void TdmMain::ShowCommunicationSettings(TCommunicationSettings& ACommunicationSettings)
{
    TDataSet rows = WithSession<TDataSet>(
        [](TDatabaseSession& session) { return session.OpenProcedure("ShowCommunicationSettings"); });
    TCommunicationSettings s;
    // Without a row the defaults stay, and they still replace whatever the caller's record held.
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
    // Read before the work starts, so the work uses this copy and not the global.
    const std::string dataFolder = ToStd(Global.ApplicationDataFolder);
    TOrvaletSettings settings;
    bool defaults = false;
    WithSession<void>([&](TDatabaseSession& session) {
        OrvaletSettingsStore::LoadOrvaletSettings(session, dataFolder, settings, defaults);
    });
    // Both results are handed over only after the call succeeded; if it throws, the caller's
    // values stay as they were.
    ASettings = settings;
    DefaultSettings = defaults;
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
    // One entry is made per row, and the loop moves the rows on by one for each: three rows fill
    // three entries. An empty queue gives an empty list.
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
    // Replaced only once every row has been read, so a failure on the way leaves the caller's old
    // list.
    MessageList = std::move(list);
}

int TdmMain::GetQueueCount()
{
    return WithSession<int>([](TDatabaseSession& session) {
        // The count comes back as the procedure's PQueueCount value, not as rows to be counted.
        return session.ExecuteProcedure("GetQueueCount").AsInteger("PQueueCount");
    });
}

void TdmMain::ClearMessageQueue()
{
    WithSession<void>([](TDatabaseSession& session) { session.ExecuteCommand("ClearMessageQueue"); });
}

void TdmMain::DeleteQueuedMessagesByMessageType(int AMessageType)
{
    // The number is passed on unchecked; keeping to the TQueueMessageType values is up to the
    // caller.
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

// Adds no spaces and checks no entry: "12" and "15" become "12,15". An empty list gives an empty
// text, and DeleteSelectedQueueMessages still sends it to the server.
QString TdmMain::JoinMessageList(const QStringList& AMessageList) { return AMessageList.join(','); }

}  // namespace manager
