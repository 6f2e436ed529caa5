#pragma once
// The service object TfrmMain: the start and stop steps, the processing cycle
// and the command-channel handler. The data module and the channel modules
// are handed in, so tests can put in-memory stand-ins in their place.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "service/ActivityTimer.h"
#include "service/ChannelModule.h"
#include "service/DataModuleMain.h"
#include "service/DeliveryCycle.h"
#include "common/TestMessage.h"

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
    bool Connect();
    void RunConnectedSteps();
    void Deliver();
    std::unique_ptr<TDeliveryCycle> OpenCycle();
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
};
