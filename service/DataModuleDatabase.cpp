/*
 * Does the service's database work over two connections: FSession runs the stored procedures, and
 * FLockSession holds the lock on the message queue. ConnectToDatabase must succeed first, because
 * LockMessageQueue copies the login it stored. A mark can be sent without waiting for its answer,
 * so a command may be pending on FSession; the methods that run something on that session
 * therefore call SettleMark first. Failures are logged here, except that OpenQueue passes its own
 * on to the batch runner.
 */
#include "service/DataModuleDatabase.h"

#include <unistd.h>

#include "common/Credentials.h"
#include "service/Globals.h"
#include "common/LocalAddress.h"
#include "common/LocalSettings.h"
#include "common/OrvaletSettingsStore.h"
#include "service/DataModuleQueueWatch.h"
#include "service/ServiceLog.h"

namespace {

constexpr int kKeepAliveSeconds = 10;
constexpr int kStatementTimeoutSeconds = 60;
// Longer than the statement limit, so a statement stopped after 60 seconds still has 15 seconds to
// report its error before the connection is given up.
constexpr int kAnswerTimeoutSeconds = 75;
// The lock's session answers a ping quickly, or is taken for lost.
constexpr int kLockAnswerTimeoutSeconds = 10;
// How often the lock's session is asked for an answer while a cycle sends.
constexpr auto kLockCheckPeriod = std::chrono::seconds(1);

// This computer's name, for the other services' line about who holds the queue.
std::string HostName()
{
    // The zero fill and the length of one less keep the name terminated even when gethostname cuts
    // it off at 255 characters.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "an unnamed computer";
    return name;
}

// The line a failed connect writes, chosen by the error code.
std::string ConnectFailureText(int code, const std::string& address, const std::string& message)
{
    // Only the 1100 line names the address. LockMessageQueue throws the same code itself when
    // there is no main connection, but logs it with its own text.
    switch (code) {
    case 501:
        return "ERROR (E200): An error occurred when attempting to login to the Quorvel 5 Server: " + message;
    case 409:
        return "ERROR (E201): An error occurred when attempting to connect to the Quorvel 5 Server: " + message;
    case 1100:
        return "ERROR (E202): A connection could not be established with the Quorvel 5 Server at " + address +
               ": " + message;
    default:
        return "ERROR (E203): An error occurred when trying to connect to the Quorvel 5 Server: " + message;
    }
}

// Blank text stands for no callback port at all: it reads as 0.
int32_t ReadCallbackPort(const TOutputParams& out)
{
    std::string text = out.AsString("PCallbackPort");
    // An empty text also gives npos here, so neither "" nor blanks reach ParseInteger.
    if (text.find_first_not_of(" \t") == std::string::npos)
        return 0;
    return ParseInteger(text, "PCallbackPort");
}

// Builds the single text parameter that the marking procedures take: the IDs 12, 15 and 20 become
// "12,15,20", and an empty list becomes an empty text.
std::string JoinWithCommas(const TMessageList& list)
{
    std::string text;
    for (const auto& id : list) {
        if (!text.empty())
            text += ',';
        text += id;
    }
    return text;
}

}  // namespace

// Fills in who connects and where; the time limits are left to the caller. The throw for an empty
// address comes before the credentials are loaded, and ConnectToDatabase turns it into its E204
// line.
TConnectionParams ServiceLogin(const std::string& address, const std::string& role)
{
    if (address.empty())
        throw std::runtime_error("this computer has no IPv4 address and server_address is not set");
    TDatabaseCredentials credentials = LoadDatabaseCredentials();
    TConnectionParams params;
    params.Host = address;
    params.Port = LocalSettings().Integer("server_port");
    params.User = credentials.LoginUser;
    params.Password = credentials.LoginPassword;
    params.ApplicationName = role + " on " + HostName();
    return params;
}

bool TdmMainDatabase::ConnectToDatabase()
{
    // A mark still under way is settled before the session is dropped, so that its outcome is
    // recorded and a failure is logged.
    SettleMark();
    FSession.Disconnect();
    std::string address = LocalSettings().Text("server_address");
    // The address is stored in Global before the attempt because the failure lines below quote it.
    Global.ServerInfo.ServerIP = address.empty() ? GetLocalIPAddress() : address;
    Global.ServerInfo.ServerPort = LocalSettings().Integer("server_port");
    try {
        TConnectionParams params = ServiceLogin(Global.ServerInfo.ServerIP, "Orvalet6");
        if (auto notice = BuiltInCredentialsNotice(
                TDatabaseCredentials{.LoginUser = params.User, .LoginPassword = params.Password, .EncryptionPassword = {}, .Signature = {}}))
            WriteErrorLog(*notice);
        // A server that goes silent (cut off, not shut down) is noticed
        // within about a minute, never hours: TCP keepalives, unanswered data
        // ending the connection, and time limits for every call.
        params.KeepAliveSeconds = kKeepAliveSeconds;
        params.StatementTimeoutSeconds = kStatementTimeoutSeconds;
        params.AnswerTimeoutSeconds = kAnswerTimeoutSeconds;
        FSession.Connect(params);
        // Kept only after a successful connect; the lock's session logs in with a copy of these
        // parameters.
        FParams = params;
        return true;
    } catch (const EDatabaseError& e) {
        LogError(ConnectFailureText(e.ErrorCode, Global.ServerInfo.ServerIP, e.what()));
    } catch (const std::exception& e) {
        // Catches what fails without a database error code, such as a missing address.
        LogError("ERROR (E204): A connection could not be established with the Quorvel 5 Server at " +
                 Global.ServerInfo.ServerIP + ": " + e.what());
    }
    return false;
}

void TdmMainDatabase::DisconnectFromDatabase()
{
    SettleMark();
    FSession.Disconnect();
}

std::unique_ptr<TQueueWatch> TdmMainDatabase::CreateQueueWatch() { return std::make_unique<TDatabaseQueueWatch>(); }

// The key every Orvalet service asks for: "Orvalet6" in ASCII.
constexpr int64_t kMessageQueueLock = 0x4F7276616C657436;

// Returns true only while this service holds the lock. A lock already held is kept if its session
// still answers a ping; otherwise the state is cleared and a new session tries to take it. False
// means either that another session has the lock, in which case FLockHolder tells who, or that the
// attempt failed and was logged.
bool TdmMainDatabase::LockMessageQueue()
{
    if (FLockHeld && FLockSession.StillConnected() && FLockSession.Ping())
        return true;
    FLockHeld = false;
    FLockLost = false;
    FLockHolder.clear();
    try {
        if (!FSession.Connected())
            throw EDatabaseError(1100, "Not connected to the database server");
        // A copy, so the shorter answer limit of 10 seconds does not change the 75 seconds stored
        // for the main session.
        TConnectionParams params = FParams;
        params.AnswerTimeoutSeconds = kLockAnswerTimeoutSeconds;
        FLockSession.Connect(params);
        FLockHeld = FLockSession.TryAdvisoryLock(kMessageQueueLock);
        if (!FLockHeld) {
            // The holder must be asked for before the disconnect, since the question goes over
            // this same session.
            FLockHolder = FLockSession.AdvisoryLockHolder(kMessageQueueLock);
            FLockSession.Disconnect();
        }
        // Starts the one-second period, so SessionAlive does not ping again right after the lock
        // was taken.
        FLockChecked = std::chrono::steady_clock::now();
        return FLockHeld;
    } catch (const std::exception& e) {
        FLockSession.Disconnect();
        LogError(std::string("The lock on the message queue could not be taken: ") + e.what());
        return false;
    }
}

// The lock belongs to its session, so closing the session gives it up and no unlock call is
// needed. Clearing FLockLost makes SessionAlive judge by the main session alone again.
void TdmMainDatabase::ReleaseMessageQueue()
{
    FLockSession.Disconnect();
    FLockHeld = false;
    FLockLost = false;
}

// Tells whether sending may go on: the main session must be connected and a lock once taken must
// not have been lost. A loss is remembered in FLockLost, so the answer stays false until
// LockMessageQueue or ReleaseMessageQueue clears it.
bool TdmMainDatabase::SessionAlive()
{
    if (!FSession.StillConnected() || FLockLost)
        return false;
    if (!FLockHeld)
        return true;  // no lock taken by this module (its own operations, as tests run them)
    // This local check runs on each call that gets here; the ping below costs a round trip and is
    // therefore limited in rate.
    if (!FLockSession.StillConnected()) {
        FLockHeld = false;
        FLockLost = true;
        return false;
    }
    // A connection that went silent shows nothing locally: once a second it
    // must answer.
    const auto now = std::chrono::steady_clock::now();
    // With the last check at 10.0 seconds, a call at 10.4 skips the ping and a call at 11.0 sends
    // one.
    if (now - FLockChecked >= kLockCheckPeriod) {
        FLockChecked = now;
        if (!FLockSession.Ping()) {
            FLockHeld = false;
            FLockLost = true;
            return false;
        }
    }
    return true;
}

void TdmMainDatabase::LoadOrvaletSettings(TOrvaletSettings& ASettings, bool& DefaultSettings)
{
    SettleMark();
    try {
        OrvaletSettingsStore::LoadOrvaletSettings(FSession, Global.ApplicationDataFolder, ASettings,
                                                  DefaultSettings);
    } catch (const std::exception& e) {
        LogError(std::string("ERROR (E210): Unable to retrieve Orvalet settings: ") + e.what());
    }
}

// If the procedure call fails, s keeps the values the caller passed in. The fields are filled one
// by one, so a read that throws leaves the earlier ones new and the later ones as they were.
void TdmMainDatabase::LoadSystemEmailSettings(TEmailSettings& s)
{
    SettleMark();
    try {
        TOutputParams out = FSession.ExecuteProcedure("LoadSystemEmailSettings");
        s.MailServer = out.AsString("PMailServer");
        s.MailPort = out.AsInteger("PMailPort");
        s.AccountUsername = out.AsString("PAccountUsername");
        s.AccountPassword = out.AsString("PAccountPassword");
        s.UsernameNotRequired = out.AsBoolean("PUsernameNotRequired");
        TAuthenticationMethods& engine = s.AuthenticationMethods;
        engine.SSLConnection = out.AsBoolean("PSecureConnection");
        engine.ESMTP = out.AsBoolean("PESMTP");
        engine.Authentication = out.AsInteger("PAuthentication");
        engine.AuthenticationMethod = out.AsInteger("PAuthenticationMethod");
        s.SenderEmail = out.AsString("PSenderEmail");
        s.SenderName = out.AsString("PSenderName");
        engine.EHLO = out.AsBoolean("PEHLO");
        engine.SASL = out.AsBoolean("PSASL");
        engine.SASLOnly = out.AsBoolean("PSASLOnly");
        engine.UseTLS = out.AsInteger("PUseTLS");
        engine.TLS = out.AsBoolean("PTLS");
        engine.TLS11 = out.AsBoolean("PTLS11");
        engine.TLS12 = out.AsBoolean("PTLS12");
        engine.SSL2 = out.AsBoolean("PSSL2");
        engine.SSL3 = out.AsBoolean("PSSL3");
    } catch (const std::exception& e) {
        LogError(std::string("ERROR (E207): Unable to retrieve email settings: ") + e.what());
    }
}

void TdmMainDatabase::GetSystemSMSSettings(TSMSSettings& s)
{
    SettleMark();
    try {
        TOutputParams out = FSession.ExecuteProcedure("GetSystemSMSSettings");
        s.ProviderID = out.AsInteger("PProviderID");
        s.Provider = out.AsString("PProvider");
        s.Enabled = out.AsBoolean("PEnabled");
        s.Username = out.AsString("PUsername");
        s.Password = out.AsString("PPassword");
        s.HTTPAPIID = out.AsString("PHTTPAPIID");
        s.ClientID = out.AsString("PClientID");
        s.SenderID = out.AsString("PSenderID");
        s.Key = out.AsString("PKey");
        s.Secret = out.AsString("PSecret");
        s.CallbackURL = out.AsString("PCallbackURL");
        // Goes through ReadCallbackPort, not AsInteger, because the port may be blank.
        s.CallbackPort = ReadCallbackPort(out);
        s.GatewayURL = out.AsString("PGatewayURL");
    } catch (const std::exception& e) {
        LogError(std::string("ERROR (E206): Unable to retrieve SMS Settings: ") + e.what());
    }
}

void TdmMainDatabase::LoadSystemPushoverSettings(TPushoverSettings& s)
{
    SettleMark();
    try {
        TOutputParams out = FSession.ExecuteProcedure("LoadSystemPushoverSettings");
        s.ApplicationKey = out.AsString("PApplicationKey");
        s.UserKey = out.AsString("PUserKey");
    } catch (const std::exception& e) {
        LogError(std::string("ERROR (E208): Unable to retrieve Pushover settings: ") + e.what());
    }
}

void TdmMainDatabase::LoadLabels(TLabelList& ALabelList)
{
    SettleMark();
    // Cleared before the query, so a failed query leaves an empty list and not the labels of an
    // earlier load.
    ALabelList.clear();
    try {
        TDataSet rows = FSession.OpenProcedure("GetLabelList");
        // The list is sized from the row count first, and the loop then moves one row on for each
        // label, which keeps the two in step.
        ALabelList.resize(static_cast<std::size_t>(rows.RecordCount()));
        for (TLabels& label : ALabelList) {
            label.LabelName = rows.AsString("LabelName");
            label.LabelCaption = rows.AsString("Caption");
            rows.Next();
        }
    } catch (const std::exception& e) {
        LogError(std::string("ERROR (E209): Unable to retrieve labels: ") + e.what());
    }
}

// Errors are not caught here: RunQueueBatch needs the error code to tell data corruption (601)
// from other database errors.
TDataSet TdmMainDatabase::OpenQueue(const std::string& procedureName)
{
    SettleMark();
    return FSession.OpenProcedure(procedureName);
}

void TdmMainDatabase::ClearMessageQueue()
{
    // A mark still pending must be finished first, so that its entries are already marked when the
    // queue is cleared.
    SettleMark();
    try {
        FSession.ExecuteCommand("ClearMarkedMessagesFromQueue");
    } catch (const std::exception& e) {
        LogError(std::string("ERROR (E211): An error occurred when clearing the message queue: ") + e.what());
    }
}

namespace {

// The marking procedure of a channel and the start of its failure line.
struct TMarkProcedure {
    const char* Name;
    const char* ErrorPrefix;
};

// Email sits after the switch, so it is also the result for a value that no case lists. SMS and
// email share the code E212; only the text tells their lines apart.
TMarkProcedure MarkProcedure(TDeliveryChannel channel)
{
    switch (channel) {
    case TDeliveryChannel::SMS:
        return {"MarkQueuedSMSMessagesForDeletion",
                "ERROR (E212): An error occurred when marking queued SMS messages for deletion: "};
    case TDeliveryChannel::Pushover:
        return {"MarkQueuedPushoverMessagesForDeletion",
                "ERROR (E213): An error occurred when marking queued Pushover messages for deletion: "};
    case TDeliveryChannel::Email:
        break;
    }
    return {"MarkQueuedEmailMessagesForDeletion",
            "ERROR (E212): An error occurred when marking queued email messages for deletion: "};
}

}  // namespace

// Marks the entries and waits for the answer. The result speaks for this list alone; the outcome
// of an earlier mark that is settled here stays in FMarkTaken for FinishMarkForDeletion.
bool TdmMainDatabase::MarkForDeletion(TDeliveryChannel channel, const TMessageList& AMessageList)
{
    SettleMark();
    if (AMessageList.empty())
        return true;
    const TMarkProcedure procedure = MarkProcedure(channel);
    try {
        FSession.ExecuteCommand(procedure.Name, TProcParams().Add("PMessageList", JoinWithCommas(AMessageList)));
        return true;
    } catch (const std::exception& e) {
        LogError(procedure.ErrorPrefix + std::string(e.what()));
        return false;
    }
}

bool TdmMainDatabase::MarkEmailMessagesForDeletion(const TMessageList& AMessageList)
{
    return MarkForDeletion(TDeliveryChannel::Email, AMessageList);
}

bool TdmMainDatabase::MarkSMSMessagesForDeletion(const TMessageList& AMessageList)
{
    return MarkForDeletion(TDeliveryChannel::SMS, AMessageList);
}

bool TdmMainDatabase::MarkPushoverMessagesForDeletion(const TMessageList& AMessageList)
{
    return MarkForDeletion(TDeliveryChannel::Pushover, AMessageList);
}

// Sends the mark without waiting. True means that it was sent or that the list was empty, not that
// the database took it; FinishMarkForDeletion tells that. Start the next mark only after fetching
// this outcome, because FMarkTaken is overwritten here.
bool TdmMainDatabase::BeginMarkForDeletion(TDeliveryChannel channel, const TMessageList& AMessageList)
{
    SettleMark();
    FMarkTaken = true;
    if (AMessageList.empty())
        return true;
    const TMarkProcedure procedure = MarkProcedure(channel);
    try {
        FSession.SendCommand(procedure.Name, TProcParams().Add("PMessageList", JoinWithCommas(AMessageList)));
        // The error may surface much later, in SettleMark, which does not know the channel, so the
        // start of its line is kept here.
        FMarkErrorPrefix = procedure.ErrorPrefix;
        return true;
    } catch (const std::exception& e) {
        LogError(procedure.ErrorPrefix + std::string(e.what()));
        // Makes FinishMarkForDeletion report the failure too, although no command is pending.
        FMarkTaken = false;
        return false;
    }
}

// Nothing pending counts as answered, so a caller that polls does not wait for an empty list or
// for a mark that another method has already settled.
bool TdmMainDatabase::MarkAnswered() { return !FSession.CommandPending() || FSession.CommandAnswered(); }

// Waits for a pending answer and returns the outcome, which is still there if another call settled
// the mark in between. The flag then goes back to true, so a failure is reported once.
bool TdmMainDatabase::FinishMarkForDeletion()
{
    SettleMark();
    const bool taken = FMarkTaken;
    FMarkTaken = true;
    return taken;
}

// Collects the answer of a pending mark and turns a failure into a log line and a false
// FMarkTaken, so the method that happens to call it can go on with its own work. With nothing
// pending it leaves FMarkTaken as it was.
void TdmMainDatabase::SettleMark()
{
    if (!FSession.CommandPending())
        return;
    try {
        FSession.FinishCommand();
        FMarkTaken = true;
    } catch (const std::exception& e) {
        LogError(FMarkErrorPrefix + std::string(e.what()));
        FMarkTaken = false;
    }
}

std::unique_ptr<TdmMain> CreateDataModule() { return std::make_unique<TdmMainDatabase>(); }
