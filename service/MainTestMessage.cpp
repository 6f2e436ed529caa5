// The service object's test message: the settings as a cycle reads them, one
// message through the channel's module, one line in the activity log.
#include "common/BwActivityLogs.h"
#include "common/CommandChannel.h"
#include "service/DeliveryOutcomes.h"
#include "service/Globals.h"
#include "service/LogFolders.h"
#include "service/Main.h"
#include "service/ServiceLog.h"

namespace {

// As for a cycle: the logs written are closed and Global.Processing cleared.
struct TTestProcessingGuard {
    ~TTestProcessingGuard()
    {
        CloseLogFiles();
        Global.Processing = false;
    }
};

}  // namespace

// A request that fails to decode is still answered: its reason goes into a kInvalid report, which
// passes through the same encoder, capped at kMaxAnswerBytes, as a real outcome.
std::string TfrmMain::AnswerTestMessage(const std::string& command)
{
    std::string problem;
    const auto request = DecodeTestMessageRequest(command, &problem);
    TTestMessageReport report;
    if (request) {
        report = SendTestMessage(*request);
    } else {
        report.Verdict = test_message::kInvalid;
        report.Summary = "The test message request was refused: " + problem + ".";
    }
    return EncodeTestMessageReport(report, kMaxAnswerBytes);
}

TTestMessageReport TfrmMain::SendTestMessage(const TTestMessageRequest& request)
{
    // Tested before the processing flag is touched, so a refused recipient returns with nothing to
    // undo.
    if (std::string problem = TestRecipientProblem(request.Recipient); !problem.empty())
        return {test_message::kInvalid, "The test message request was refused: " + problem + ".", {}};
    // True means a cycle or another test message already holds the flag. The guard does not exist
    // yet at this return, so the holder's flag stays set.
    if (Global.Processing.TestAndSet())
        return {test_message::kBusy, "A processing cycle is under way; try again in a moment.", {}};
    std::lock_guard cycle(FCycleMutex);
    // Constructed only once the flag is won, and after the lock: destruction runs in reverse, so
    // on each later return the logs are closed and the flag cleared while FCycleMutex is still
    // held.
    TTestProcessingGuard clearProcessing;
    if (!FRunning)
        return {test_message::kFailed, "The service is stopping.", {}};
    PrepareLogsForCycle(Global.LogFolder);
    const std::string what = std::string("Test message by ") + TestChannelName(request.Channel) + " to " +
                             EscapeControlCharacters(request.Recipient);
    if (!Connect()) {
        LogError("ERROR (E121): Unable to connect to database!");
        LogEntry(what + ": not sent, the database could not be reached.");
        return {test_message::kFailed, "The settings could not be read: the database could not be reached.", {}};
    }
    TTestMessageReport report;
    try {
        LoadSettings();
        FdmMain.DisconnectFromDatabase();  // the settings are in Global; the send needs no session
        // A channel other than Email or SMS falls through to Pushover; a null module gives a
        // failed report instead of a call.
        TChannelModule* module = request.Channel == TDeliveryChannel::Email ? FdmEmail.get()
                                 : request.Channel == TDeliveryChannel::SMS ? FdmSMS.get()
                                                                            : FdmPushover.get();
        report = module ? module->SendTestMessage(request.Recipient)
                        : TTestMessageReport{test_message::kFailed, "The channel is not ready.", {}};
    } catch (const std::exception& e) {
        // A throw from the settings or the module becomes the report, so the attempt still reaches
        // the log line below.
        EndCycleOnError(e.what());
        report = {test_message::kFailed, std::string("The test message could not be sent: ") + e.what(), {}};
    }
    LogEntry(what + ": " + (report.Passed() ? "sent. " : "failed. ") + EscapeControlCharacters(report.Summary));
    return report;
}
