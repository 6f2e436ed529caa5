#include "BatchRunner.h"

#include "ServiceLog.h"

namespace {

void LogModuleLine(const TQueueBatchKind& kind, const std::string& text)
{
    if (kind.ErrorsToErrorLog)
        LogError(text);
    else
        LogEntry(text);
}

void LogQueueCount(const TQueueBatchKind& kind, int count)
{
    if (count == 1)
        LogEntry("There is 1 message to process.");
    else
        LogEntry("There are " + std::to_string(count) + kind.CountText);
}

// The rows are there: check the template and let the processor walk them,
// the start and finishing lines around.
void DeliverRows(TdmMain& dataModule, const TQueueBatchKind& kind, TBatchProcessor& processor, TDataSet& rows,
                 bool& processingSuccessful)
{
    try {
        LogEntry(kind.StartLine);
        processor.TemplateFilename = Global.*kind.Template;
        if (processor.ParameterCheck()) {
            // Each entry is marked as soon as it is done with: a crash later
            // in the batch sends again only the message that was under way.
            processor.ProcessRows(kind.PhoneMessages, rows, dataModule,
                                  [&dataModule, &kind](const std::string& id) { (dataModule.*kind.Mark)({id}); });
            processingSuccessful = processor.ProcessingSuccessful();
        }
        if (!kind.FinishAfterGuard)
            LogEntry(kind.FinishLine);
    } catch (const std::exception& e) {
        LogModuleLine(kind, kind.BatchError + std::string(e.what()));
    } catch (...) {
        LogModuleLine(kind, kind.BatchError + std::string("Unknown error."));
    }
    if (kind.FinishAfterGuard)
        LogEntry(kind.FinishLine);
}

}  // namespace

void RunQueueBatch(TdmMain& dataModule, const TQueueBatchKind& kind, const TProcessorFactory& makeProcessor,
                   bool& processingSuccessful)
{
    try {
        std::unique_ptr<TBatchProcessor> processor = makeProcessor(kind.PhoneMessages);
        TDataSet rows = dataModule.OpenQueue(kind.Procedure);
        const int count = rows.RecordCount();
        LogQueueCount(kind, count);
        if (count > 0)
            DeliverRows(dataModule, kind, *processor, rows, processingSuccessful);
    } catch (const EDatabaseError& e) {
        LogModuleLine(kind, e.ErrorCode == 601 ? std::string(kind.CorruptionError)
                                               : kind.DatabaseError + std::string(e.what()));
    } catch (const std::exception& e) {
        LogModuleLine(kind, kind.OtherError + std::string(e.what()));
    } catch (...) {
        LogModuleLine(kind, kind.OtherError + std::string("Unknown error."));
    }
}

// ---- The rows of one batch ----------------------------------------------

namespace {

// The AutoForwardID of the current row as stored, for error lines; the row
// may be the one that could not be read.
std::string RawAutoForwardID(const TDataSet& rows)
{
    try {
        return rows.AsString("AutoForwardID");
    } catch (const std::exception&) {
        return "?";
    }
}

struct TRowWalk {
    const TRowRules& Rules;
    const TRowSteps& Steps;
    TActivityLog& Log;
    int Handled = 0;   // rows taken: sent (or tried), or without recipients
    bool Failed = false;

    // The current row: its AutoForwardID when the entry is done with (sent,
    // or without recipients, which can never be sent); nothing otherwise.
    std::optional<int32_t> Run(const TDataSet& rows)
    {
        const int32_t autoForwardID = Steps.Read(rows);
        const TStringList recipients = Rules.SplitRecipients(rows.AsString("Addresses"));
        if (recipients.empty()) {
            Log.AddLogEntry(Rules.NoRecipients);
            if (Rules.NoRecipientsToErrorLog)
                WriteErrorLog(Rules.NoRecipients);
            ++Handled;
            return autoForwardID;
        }
        const std::optional<bool> sent = Steps.Send(recipients);
        if (sent)
            ++Handled;
        if (!sent || !*sent) {
            Failed = true;
            return std::nullopt;
        }
        return autoForwardID;
    }

    // A row that raised an error; true when the batch ends here.
    bool RowError(const std::string& id, const std::exception& e)
    {
        Failed = true;
        const std::string line = Rules.EndOnRowError ? Rules.RowError + id + " - " + e.what() : Rules.RowError + e.what();
        Log.AddLogEntry(line);
        WriteErrorLog(line);
        if (Rules.EndOnRowError)
            Log.AddLogEntry(e.what());
        return Rules.EndOnRowError;
    }
};

}  // namespace

TRowsOutcome RunQueueRows(TDataSet& rows, const TRowRules& rules, const TRowSteps& steps, TActivityLog& processorLog,
                          TMessageList& doneList, const TEntryDone& entryDone)
{
    const int count = rows.RecordCount();
    processorLog.AddLogEntry("Sending " + std::to_string(count) + (count == 1 ? " message..." : " messages..."));
    if (steps.AfterCount)
        steps.AfterCount();
    TRowWalk walk{rules, steps, processorLog};
    for (; !rows.Eof(); rows.Next()) {
        const std::string id = RawAutoForwardID(rows);
        std::optional<int32_t> done;
        try {
            done = walk.Run(rows);
        } catch (const std::exception& e) {
            if (walk.RowError(id, e))
                break;
        }
        // A failure to record the entry is not the row's: it leaves the batch.
        if (done) {
            doneList.push_back(std::to_string(*done));
            if (entryDone)
                entryDone(doneList.back());
        }
    }
    return {!walk.Failed && (walk.Handled > 0 || rules.EmptyBatchSucceeds)};
}
