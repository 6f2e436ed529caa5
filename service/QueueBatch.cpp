/*
 * Runs one queue from setup to finishing line and turns standard exceptions into log entries. The
 * channel's setup comes first, then the queue is opened and counted, and rows are handed over only
 * when there are some. Failures during delivery are caught in an inner layer, leaving setup,
 * opening and counting to the outer handlers.
 */
#include "QueueBatch.h"

#include <string>

#include "ServiceLog.h"

namespace {

void LogQueueCount(const TQueueBatchKind& kind, int count)
{
    if (count == 1)
        LogEntry("There is 1 message to process.");
    else
        LogEntry("There are " + std::to_string(count) + kind.CountText);
}

// The rows are there: deliver them, the start and finishing lines around.
void DeliverRows(const TQueueBatchKind& kind, const TQueueBatchDelivery& deliver, TDataSet& rows)
{
    try {
        LogEntry(kind.StartLine);
        deliver(rows);
        // Inside the try, so a throwing delivery skips it; the twin below runs in either case.
        if (!kind.FinishAfterGuard)
            LogEntry(kind.FinishLine);
    } catch (const std::exception& e) {
        LogEntry(kind.BatchError + std::string(e.what()));
    }
    if (kind.FinishAfterGuard)
        LogEntry(kind.FinishLine);
}

}  // namespace

void ProcessQueueBatch(TdmMain& dataModule, const TQueueBatchKind& kind,
                       const std::function<TQueueBatchDelivery()>& prepare)
{
    try {
        TQueueBatchDelivery deliver = prepare();
        TDataSet rows = dataModule.OpenQueue(kind.Procedure);
        const int count = rows.RecordCount();
        LogQueueCount(kind, count);
        if (count > 0)
            DeliverRows(kind, deliver, rows);
    } catch (const EDatabaseError& e) {
        // Code 601 logs the fixed corruption text without the exception's message.
        LogEntry(e.ErrorCode == 601 ? std::string(kind.CorruptionError) : kind.DatabaseError + std::string(e.what()));
    } catch (const std::exception& e) {
        LogEntry(kind.OtherError + std::string(e.what()));
    }
}
