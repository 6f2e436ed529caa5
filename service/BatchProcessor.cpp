/*
 * Sets up a batch's processor log, for which FLogDate must be initialised first, and lists
 * finished entry IDs as text.
 */
#include "service/BatchProcessor.h"

#include "common/DataFolder.h"
#include "service/Globals.h"

TBatchProcessor::TBatchProcessor()
    : FLogDate(FormatLogDate()), FProcessorLog(OrvaletLogIn(Global.ApplicationDataFolder, FLogDate))
{
}

TMessageList TBatchProcessor::MessageList() const
{
    TMessageList list;
    for (int64_t id : FOutcome.Done)
        list.push_back(std::to_string(id));
    return list;
}
