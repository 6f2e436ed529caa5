#include "service/BatchRunner.h"

#include "service/MarkQueue.h"
#include "service/ServiceLog.h"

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

// Marks still waiting when the walk ended with an error (none when it ended
// well: they went before the finishing line). A failure here is the batch's
// error too; the marks stay owed in the ledger.
void FlushWaitingMarks(const TQueueBatchKind& kind, TMarkQueue& marks)
{
    try {
        marks.Flush();
    } catch (const std::exception& e) {
        LogModuleLine(kind, kind.BatchError + std::string(e.what()));
    }
}

// The rows are there: check the template and let the processor walk them,
// the start and finishing lines around. The entries done are marked in
// groups; what waits is sent when the walk ends, however it ends.
void DeliverRows(TdmMain& dataModule, const TQueueBatchKind& kind, TBatchProcessor& processor, TDataSet& rows,
                 bool& processingSuccessful)
{
    TMarkQueue marks(dataModule, kind.Channel);
    try {
        LogEntry(kind.StartLine);
        processor.TemplateFilename = Global.*kind.Template;
        if (processor.ParameterCheck()) {
            processor.ProcessRows(kind.PhoneMessages, rows, dataModule,
                                  [&marks](const std::string& id) { return marks.Add(id); });
            processingSuccessful = processor.ProcessingSuccessful();
        }
        marks.Flush();
        if (!kind.FinishAfterGuard)
            LogEntry(kind.FinishLine);
    } catch (const std::exception& e) {
        LogModuleLine(kind, kind.BatchError + std::string(e.what()));
    } catch (...) {
        LogModuleLine(kind, kind.BatchError + std::string("Unknown error."));
    }
    FlushWaitingMarks(kind, marks);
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
