#include "service/BatchRunner.h"

#include "service/QueueRows.h"
#include "service/ServiceLog.h"

namespace {

std::string ErrorLine(const char* code, const std::string& text) { return "ERROR (" + std::string(code) + "): " + text; }

void LogModuleLine(const TQueueBatchKind& kind, const std::string& text)
{
    if (kind.ErrorsToErrorLog)
        LogError(text);
    else
        LogEntry(text);
}

// The AutoForwardIDs the queue holds (those that can be read); the rows are
// on the first again afterwards.
std::vector<int64_t> QueuedIDs(TDataSet& rows)
{
    std::vector<int64_t> ids;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        try {
            const std::string text = rows.AsString("AutoForwardID");
            if (!text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos)
                ids.push_back(std::stoll(text));
        } catch (const std::exception&) {
            // a row without a readable ID is no entry of the ledger
        }
    }
    rows.First();
    return ids;
}

void LogQueueCount(const TQueueBatchKind& kind, int count)
{
    if (count == 1)
        LogEntry("There is 1 message to process.");
    else
        LogEntry("There are " + std::to_string(count) + kind.CountText);
}

// Marks still waiting when the walk ended with an error (none when it ended
// well: they went before the finishing line). A failure here is the batch's
// error too; the marks stay owed in the ledger.
void FlushWaitingMarks(const TQueueBatchKind& kind, TDeliveryCycle& cycle)
{
    try {
        cycle.FlushMarks();
    } catch (const std::exception& e) {
        LogModuleLine(kind, ErrorLine(kind.Codes.Batch, e.what()));
    }
}

// The rows are there: check the template and walk them, the start and
// finishing lines around. The entries done are marked in groups; what waits
// is sent when the walk ends, however it ends.
void DeliverRows(const TQueueBatchKind& kind, TBatchProcessor& processor, TDataSet& rows, TDeliveryCycle& cycle,
                 bool& processingSuccessful)
{
    try {
        LogEntry(kind.StartLine);
        processor.TemplateFilename = Global.*kind.Template;
        if (processor.ParameterCheck())
            processingSuccessful = RunQueueRows(rows, processor, kind.PhoneMessages, cycle).ProcessingSuccessful;
        cycle.FlushMarks();
        if (!kind.FinishAfterGuard)
            LogEntry(kind.FinishLine);
    } catch (const std::exception& e) {
        LogModuleLine(kind, ErrorLine(kind.Codes.Batch, e.what()));
    } catch (...) {
        LogModuleLine(kind, ErrorLine(kind.Codes.Batch, "Unknown error."));
    }
    FlushWaitingMarks(kind, cycle);
    if (kind.FinishAfterGuard)
        LogEntry(kind.FinishLine);
}

}  // namespace

void RunQueueBatch(TdmMain& dataModule, const TQueueBatchKind& kind, const TProcessorFactory& makeProcessor,
                   TDeliveryCycle& cycle, bool& processingSuccessful)
{
    try {
        std::unique_ptr<TBatchProcessor> processor = makeProcessor(kind.PhoneMessages);
        TDataSet rows = dataModule.OpenQueue(kind.Procedure);
        cycle.QueueRead(processor->Rules(kind.PhoneMessages).Channel, kind.PhoneMessages, QueuedIDs(rows));
        const int count = rows.RecordCount();
        LogQueueCount(kind, count);
        if (count > 0)
            DeliverRows(kind, *processor, rows, cycle, processingSuccessful);
    } catch (const EDatabaseError& e) {
        LogModuleLine(kind, e.ErrorCode == 601
                                ? ErrorLine(kind.Codes.Corruption,
                                            "There is some data corruption in your Quorvel database.  Please repair it.")
                                : ErrorLine(kind.Codes.Database, std::string("An error occurred: ") + e.what()));
    } catch (const std::exception& e) {
        LogModuleLine(kind, ErrorLine(kind.Codes.Other, e.what()));
    } catch (...) {
        LogModuleLine(kind, ErrorLine(kind.Codes.Other, "Unknown error."));
    }
}
