#pragma once
// The service object TfrmMain: the start and stop steps, the processing cycle
// and the command-channel handler. The data module and the channel modules
// are handed in, so tests can put in-memory stand-ins in their place.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "service/ActivityTimer.h"
#include "service/ChannelModule.h"
#include "service/DataModuleMain.h"
#include "service/DeliveryCycle.h"
#include "common/TestMessage.h"
#include "service/QueueWatch.h"

class TfrmMain {
public:
    // dataModule must outlive this object.
    TfrmMain(TdmMain& dataModule, TChannelModuleFactories factories,
             TActivityTimer::TNowFunction clock = &TActivityTimer::TClock::now);
    ~TfrmMain();
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // Start steps: folders and server address in Global, channel modules,
    // activity log, start lines, timer at 60 s. Throws when a step fails.
    void NtServiceStart();
    // Waits for a running cycle to end, then the stop steps. No cycle starts
    // afterwards.
    void NtServiceStop();
    // A stop is coming: a running cycle ends after the message in flight.
    void RequestStop() { FStopRequested = true; }

    // Timer tick: one processing cycle.
    void ActivityTimerTimer();

    // The queue watch (local setting watch_queue, when the data module can
    // watch): WatchQueue runs it until the stop, on a thread of its own, and
    // wakes the timer's thread when entries were queued; that thread then
    // calls DeliverNewEntries, a short pass over the new entries (no
    // settings reload, no pruning: those stay with the timer's cycle; the
    // first pass before any cycle is a whole cycle). Timer cycles and passes
    // thus never overlap; a Send Now is turned away by the cycle guard as
    // during a timer cycle, and a pass turned away by a Send Now runs after it.
    void WatchQueue();
    void DeliverNewEntries();
    // Command channel: exactly "SEND_NOW" of type 0 runs a cycle.
    void AppCommsReceive(int BufferType, const std::string& Buffer);
    // The same, with the answer that goes back to the sender
    // (common/ServiceCommands.h); "STATUS" only answers.
    std::string AppCommsAnswer(int BufferType, const std::string& Buffer);

    // Ready for SendTestMessage without running as the service: the folders,
    // the server address and the channel modules, no timer and no start lines.
    void PrepareForCommand();
    // Reads the settings from the database as a cycle does and has the
    // channel's module send one test message with them; the activity log
    // gets one line. Turned away (kBusy) while a cycle runs. Never throws.
    TTestMessageReport SendTestMessage(const TTestMessageRequest& request);

    // One processing cycle. True when this call ran a cycle that connected to
    // the database; false when it could not connect or another cycle ran.
    bool ProcessMessageQueue();

    void LoadSettings();
    bool CheckSettings();
    void LoadMessageLabels();
    void LoadDefaultLabels();
    void DeleteOldLogFiles();

    // "major.minor.release" of this program.
    static std::string VersionText();

    // The timer whose ticks the host turns into ActivityTimerTimer calls.
    TActivityTimer ActivityTimer;

    TChannelModule* dmEmail() const { return FdmEmail.get(); }
    TChannelModule* dmSMS() const { return FdmSMS.get(); }
    TChannelModule* dmPushover() const { return FdmPushover.get(); }

private:
    // A cycle, or with newFrom the short pass for entries from that ID on.
    bool RunCycle(std::optional<int64_t> newFrom);
    bool Connect();
    void RunConnectedSteps();
    void DeliverNew(int64_t newFrom);
    void Deliver(std::optional<int64_t> newFrom = std::nullopt);
    std::unique_ptr<TDeliveryCycle> OpenCycle(bool prune);
    void RequestPass(int64_t newFrom);
    void RunChannels(TDeliveryCycle& cycle);
    void CheckTempFolder();
    void LogCheckTime();
    void ApplyCheckTime();
    void EndCycleOnError(const std::string& message);
    void SetUpGlobals();
    std::string AnswerTestMessage(const std::string& command);
    bool HoldQueue();

    TdmMain& FdmMain;
    TChannelModuleFactories FFactories;
    std::unique_ptr<TChannelModule> FdmEmail;
    std::unique_ptr<TChannelModule> FdmSMS;
    std::unique_ptr<TChannelModule> FdmPushover;
    std::mutex FCycleMutex;  // held while a cycle runs; the stop waits for it
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStopRequested{false};  // the running cycle sends nothing new
    bool FStandingBy = false;                 // another service holds the queue (said once)

    // Whether the last cycle's settings let a short pass deliver: unknown
    // before the first cycle (the pass is a whole cycle then).
    enum class TSettingsState { Unknown, Ready, NotReady };
    std::atomic<TSettingsState> FSettingsState{TSettingsState::Unknown};
    std::unique_ptr<TQueueWatch> FWatch;
    std::mutex FPassMutex;
    std::optional<int64_t> FPassFrom;  // a short pass is due, for the entries from this ID on
};
