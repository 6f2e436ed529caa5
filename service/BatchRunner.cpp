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
            processor.ProcessRows(kind.PhoneMessages, rows, dataModule, [&dataModule, &kind](const std::string& id) {
                return (dataModule.*kind.Mark)({id});
            });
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
