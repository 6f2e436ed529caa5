#include "service/Main.h"

#include <algorithm>
#include <filesystem>

#include "common/BwActivityLogs.h"
#include "common/DataFolder.h"
#include "common/ServiceCommands.h"
#include "common/LocalAddress.h"
#include "common/LocalSettings.h"
#include "common/Version.h"
#include "common/WallClock.h"
#include "service/Globals.h"
#include "service/LogFolders.h"
#include "service/ServiceLog.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kFirstInterval = std::chrono::milliseconds(60000);
constexpr auto kMinute = std::chrono::milliseconds(60000);

// When the cycle ends, whichever way it ends, the log files it wrote are
// closed (an idle service holds none open) and Global.Processing is cleared.
struct TProcessingGuard {
    ~TProcessingGuard()
    {
        CloseLogFiles();
        Global.Processing = false;
    }
};

}  // namespace

TfrmMain::TfrmMain(TdmMain& dataModule, TChannelModuleFactories factories, TActivityTimer::TNowFunction clock)
    : ActivityTimer(std::move(clock)), FdmMain(dataModule), FFactories(std::move(factories))
{
    ActivityTimer.SetInterval(kFirstInterval);
}

TfrmMain::~TfrmMain() = default;

std::string TfrmMain::VersionText() { return ORVALET_VERSION_TEXT; }

void TfrmMain::SetUpGlobals()
{
    Global.ApplicationDataFolder = DataFolder();
    Global.LogFolder = LogFolderIn(Global.ApplicationDataFolder);
    Global.ActivityLogFilename = OrvaletLogIn(Global.LogFolder, FormatLogDate());
    Global.ProcessCheckTime = 1;
    Global.OldProcessCheckTime = 1;
    std::string address = LocalSettings().Text("server_address");
    Global.ServerInfo.ServerIP = address.empty() ? GetLocalIPAddress() : address;
    Global.ServerInfo.ServerPort = LocalSettings().Integer("server_port");
    FdmEmail = FFactories.Email();
    FdmSMS = FFactories.SMS();
    FdmPushover = FFactories.Pushover();
    Global.Processing = false;
    FStopRequested = false;
    CreateSharedFolder(Global.LogFolder);
    SetMainLogFilename(Global.ActivityLogFilename);
}

void TfrmMain::PrepareForCommand()
{
    SetUpGlobals();
    FRunning = true;
    CloseLogFiles();
}

void TfrmMain::NtServiceStart()
{
    SetUpGlobals();
    LogEntry("Orvalet Service Started - Version " + VersionText());
    LogEntry("Forwards Quorvel 5 messages by email, SMS and Pushover.");
    LogEntry("");
    ActivityTimer.SetEnabled(false);
    ActivityTimer.SetInterval(kFirstInterval);
    ActivityTimer.SetEnabled(true);
    FSettingsState = TSettingsState::Unknown;
    FWatch.reset();
    if (LocalSettings().Boolean("watch_queue"))
        FWatch = FdmMain.CreateQueueWatch();
    FRunning = true;
    CloseLogFiles();  // idle until the first cycle
}

void TfrmMain::NtServiceStop()
{
    FRunning = false;
    if (FWatch)
        FWatch->Stop();                  // its thread ends; the watch itself stays until the next start
    RequestStop();                       // a running cycle ends after the message in flight
    std::lock_guard cycle(FCycleMutex);  // and this waits for it
    try {
        FdmMain.ReleaseMessageQueue();
    } catch (...) {
        // the session ends with the process anyway
    }
    LogEntry("Orvalet Service Stopped");
    SetMainLogFilename("");
    CloseLogFiles();
    ActivityTimer.SetEnabled(false);
    FdmEmail.reset();
    FdmSMS.reset();
    FdmPushover.reset();
}

void TfrmMain::ActivityTimerTimer() { ProcessMessageQueue(); }

void TfrmMain::WatchQueue()
{
    if (!FWatch)
        return;
    while (std::optional<int64_t> from = FWatch->WaitForNewEntries())
        RequestPass(*from);
}

void TfrmMain::RequestPass(int64_t newFrom)
{
    {
        std::lock_guard lock(FPassMutex);
        FPassFrom = FPassFrom ? std::min(*FPassFrom, newFrom) : newFrom;
    }
    ActivityTimer.Wake();
}

void TfrmMain::DeliverNewEntries()
{
    std::optional<int64_t> from;
    {
        std::lock_guard lock(FPassMutex);
        std::swap(from, FPassFrom);
    }
    if (from)
        RunCycle(from);
}

void TfrmMain::AppCommsReceive(int BufferType, const std::string& Buffer) { AppCommsAnswer(BufferType, Buffer); }

std::string TfrmMain::AppCommsAnswer(int BufferType, const std::string& Buffer)
{
    namespace commands = service_commands;
    if (BufferType != 0)
        return {};
    const std::string message = Buffer.substr(0, 255);
    if (message == commands::kStatus)
        return Global.Processing ? commands::kProcessing : commands::kRunning;
    if (Buffer.rfind(std::string(test_message::kCommand) + " ", 0) == 0)
        return AnswerTestMessage(Buffer);
    if (message != commands::kSendNow)
        return {};
    LogEntry("Manually sending messages!");
    if (ProcessMessageQueue())
        return commands::kSent;
    // Turned away: another cycle holds the flag, or this one found no database.
    return Global.Processing ? commands::kBusy : commands::kNotSent;
}

bool TfrmMain::ProcessMessageQueue() { return RunCycle(std::nullopt); }

bool TfrmMain::RunCycle(std::optional<int64_t> newFrom)
{
    if (Global.Processing.TestAndSet()) {
        if (newFrom) {
            std::lock_guard lock(FPassMutex);  // after the running cycle (see below)
            FPassFrom = FPassFrom ? std::min(*FPassFrom, *newFrom) : *newFrom;
        }
        return false;
    }
    bool connected = false;
    {
        std::lock_guard cycle(FCycleMutex);
        TProcessingGuard clearProcessing;
        if (!FRunning)
            return false;
        if (newFrom && FSettingsState == TSettingsState::NotReady)
            return false;  // nothing can go out before the timer's cycle finds the settings usable
        PrepareLogsForCycle(Global.LogFolder);
        if (!Connect()) {
            LogError("ERROR (E121): Unable to connect to database!");
            return false;
        }
        connected = true;
        LogEntry("Connected to Quorvel 5 Server.");
        try {
            if (newFrom && FSettingsState == TSettingsState::Ready)
                DeliverNew(*newFrom);
            else
                RunConnectedSteps();
        } catch (const std::exception& e) {
            EndCycleOnError(e.what());
        } catch (...) {
            EndCycleOnError("unknown exception");
        }
    }
    // A short pass turned away while this cycle ran goes next.
    std::lock_guard lock(FPassMutex);
    if (FPassFrom)
        ActivityTimer.Wake();
    return connected;
}

bool TfrmMain::Connect()
{
    // The data module reports its own failures; anything it lets through
    // still must not end the thread that runs the cycle.
    try {
        return FdmMain.ConnectToDatabase();
    } catch (const std::exception& e) {
        LogError(std::string("The connection attempt ended on an unexpected error: ") + e.what());
    } catch (...) {
        LogError("The connection attempt ended on an unexpected error.");
    }
    return false;
}

void TfrmMain::RunConnectedSteps()
{
    FSettingsState = TSettingsState::NotReady;
    LoadSettings();
    LogCheckTime();
    if (!CheckSettings()) {
        LogError("ERROR (E120): There were one or more problems with the settings. "
                 "Please see above for more details.");
    } else {
        if (!Global.Active) {
            LogEntry("The Orvalet service is not active.");
            FdmMain.ReleaseMessageQueue();
        } else {
            FSettingsState = TSettingsState::Ready;
            if (HoldQueue())
                Deliver();
        }
        DeleteOldLogFiles();
    }
    ApplyCheckTime();
    FdmMain.DisconnectFromDatabase();
}

// The queue's lock is held for the service's life: a second installation's
// service stands by (saying so once) and takes over at the first cycle after
// the lock is free again (saying so).
bool TfrmMain::HoldQueue()
{
    if (!FdmMain.LockMessageQueue()) {
        if (!FStandingBy) {
            FStandingBy = true;
            LogEntry("Another Orvalet service is processing the message queue.");
            const std::string holder = FdmMain.QueueLockHolder();
            if (!holder.empty())
                LogEntry("It is " + holder + "; this service stands by until that one stops.");
        }
        return false;
    }
    if (FStandingBy) {
        FStandingBy = false;
        LogEntry("The other Orvalet service no longer processes the message queue; this service takes it over.");
    }
    return true;
}

// The short pass: the settings, labels and checks of the last cycle, the
// entries from newFrom on.
void TfrmMain::DeliverNew(int64_t newFrom)
{
    Global.ActivityLogFilename = OrvaletLogIn(Global.LogFolder, FormatLogDate());
    SetMainLogFilename(Global.ActivityLogFilename);
    if (HoldQueue())
        Deliver(newFrom);
    FdmMain.DisconnectFromDatabase();
}

void TfrmMain::EndCycleOnError(const std::string& message)
{
    LogError("The processing cycle ended on an unexpected error: " + message);
    try {
        FdmMain.DisconnectFromDatabase();
    } catch (...) {
        // The next cycle's connect closes whatever is left open.
    }
}

void TfrmMain::LogCheckTime()
{
    if (Global.ProcessCheckTime == 1)
        LogEntry("Checking for messages to process every 1 minute.");
    else
        LogEntry("Checking for messages to process every " + std::to_string(Global.ProcessCheckTime) + " minutes");
}

void TfrmMain::ApplyCheckTime()
{
    if (Global.OldProcessCheckTime == Global.ProcessCheckTime)
        return;
    int minutes = Global.ProcessCheckTime < 1 ? 1 : Global.ProcessCheckTime;
    ActivityTimer.SetEnabled(false);
    ActivityTimer.SetInterval(kMinute * minutes);
    ActivityTimer.SetEnabled(true);
}

// The state of this cycle, with its delivery ledger; nothing (after an E901
// line) when the ledger cannot be used.
std::unique_ptr<TDeliveryCycle> TfrmMain::OpenCycle(bool prune)
{
    const std::string path = TDeliveryLedger::PathIn(Global.ApplicationDataFolder);
    try {
        auto ledger = std::make_unique<TDeliveryLedger>(path, TLedgerCreation::FirstOnly);
        if (prune)
            ledger->Prune(WallClockTime());
        return std::make_unique<TDeliveryCycle>(FdmMain, std::move(ledger), FStopRequested);
    } catch (const EDeliveryLedgerMissing& e) {
        LogError(std::string("ERROR (E901): ") + e.what() +
                 "; nothing is sent until there is one. Restore it from a backup, or start a new one with "
                 "\"Orvalet6 --new-ledger\" (recipients of entries partly delivered so far may then get them again).");
        return nullptr;
    } catch (const std::exception& e) {
        LogError("ERROR (E901): The delivery ledger " + path + " cannot be used; nothing is sent until it can: " +
                 e.what());
        return nullptr;
    }
}

void TfrmMain::Deliver(std::optional<int64_t> newFrom)
{
    if (!newFrom)
        LoadMessageLabels();
    LogEntry("");
    if (newFrom)
        LogEntry("New messages were queued: delivering them now.");
    LogEntry("*** Start Processing ***");
    if (!newFrom)
        CheckTempFolder();
    std::unique_ptr<TDeliveryCycle> cycle = OpenCycle(!newFrom);
    if (cycle && newFrom)
        cycle->OnlyEntriesFrom(*newFrom);
    if (cycle)
        RunChannels(*cycle);
    LogEntry("*** End Processing ***");
    if (FdmEmail->ProcessingSuccessful || FdmSMS->ProcessingSuccessful || FdmPushover->ProcessingSuccessful) {
        LogEntry("Clearing message queue.");
        FdmMain.ClearMessageQueue();
    }
}

void TfrmMain::RunChannels(TDeliveryCycle& cycle)
{
    struct TChannelRun {
        bool Enabled;
        TChannelModule& Module;
        const char* NotEnabled;
    };
    const TChannelRun channels[] = {
        {Global.ProcessEmails, *FdmEmail, "Email processing not enabled. No need to process."},
        {Global.ProcessSMS, *FdmSMS, "SMS processing not enabled. No need to process."},
        {Global.ProcessPushover, *FdmPushover, "Pushover processing not enabled. No need to process."},
    };
    for (const auto& c : channels) {
        if (cycle.StopBeforeNextMessage())
            break;  // a stop came, or the database lost track: nothing new goes out
        if (c.Enabled) {
            c.Module.ProcessPhoneMessages(cycle);
            c.Module.ProcessTextMessages(cycle);
        } else if (Global.DetailedLog) {
            LogEntry(c.NotEnabled);
        }
    }
}

void TfrmMain::CheckTempFolder()
{
    bool blank = std::all_of(Global.TempDirectory.begin(), Global.TempDirectory.end(),
                             [](unsigned char c) { return c <= ' '; });
    if (blank) {
        LogEntry("Using Windows temp folder.");
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(Global.TempDirectory, ec)) {
        Global.TempDirectory.clear();
        LogEntry("Specified temp folder does not exist. Using Windows temp folder.");
    }
}

void TfrmMain::LoadSettings()
{
    // A read that fails part-way leaves the fields it did not reach empty,
    // false or zero: no channel, no pruning, a check time of one minute.
    TOrvaletSettings settings = ClearedOrvaletSettings();
    bool defaultSettings = false;
    TEmailSettings email;
    TSMSSettings sms;
    TPushoverSettings pushover;
    FdmMain.LoadOrvaletSettings(settings, defaultSettings);
    FdmMain.LoadSystemEmailSettings(email);
    FdmMain.GetSystemSMSSettings(sms);
    FdmMain.LoadSystemPushoverSettings(pushover);
    // The activity log and the mail adapters' lines follow the calendar day.
    Global.ActivityLogFilename = OrvaletLogIn(Global.LogFolder, FormatLogDate());
    SetMainLogFilename(Global.ActivityLogFilename);
    CopyLoadedSettings(settings, email, sms, pushover);
}
