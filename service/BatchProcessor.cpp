#include "service/BatchProcessor.h"

#include "service/DeliveryCycle.h"
#include "service/Globals.h"
#include "service/QueueRows.h"

TBatchProcessor::TBatchProcessor()
    : FLogDate(FormatLogDate()), FProcessorLog(Global.ApplicationDataFolder + "/Orvalet" + FLogDate + ".log")
{
}

TMessageList TBatchProcessor::MessageList() const
{
    TMessageList list;
    for (int64_t id : FOutcome.Done)
        list.push_back(std::to_string(id));
    return list;
}

void TBatchProcessor::ProcessBatch(bool phoneMessages, TDataSet& rows)
{
    TDeliveryCycle own;
    TRowsOutcome outcome = RunQueueRows(rows, *this, phoneMessages, own);
    if (outcome.Started)
        FOutcome = std::move(outcome);
}
