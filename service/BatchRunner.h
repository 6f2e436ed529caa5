#pragma once
// The batch runner that serves every channel (email, SMS, Pushover).
//
// A module operation runs one batch: it makes the channel's processor, opens
// the queue, says how many entries it holds, checks the template, and walks
// the rows with the processor (QueueRows.h) in the running cycle, which marks
// the entries done in groups (DeliveryCycle.h).
//
// What tells the channels apart is data: TQueueBatchKind (texts, codes,
// procedure, template) here, TRowRules from the processor. The six batch kinds
// are in ChannelBatches.cpp.
#include <functional>
#include <memory>
#include <string>

#include "service/BatchProcessor.h"
#include "service/DataModuleMain.h"
#include "service/DeliveryCycle.h"
#include "service/Globals.h"

// The error codes of one batch kind ("E300", ...).
struct TBatchErrorCodes {
    const char* Batch;       // a failure while the rows are walked: "ERROR (<code>): " + message
    const char* Corruption;  // the queue read fails on data corruption (database error 601)
    const char* Database;    // any other database error: "ERROR (<code>): An error occurred: " + message
    const char* Other;       // any other failure before the rows: "ERROR (<code>): " + message
};

// One queue batch of a channel: a phone or a text queue.
struct TQueueBatchKind {
    const char* Procedure;   // the stored procedure that returns the queue
    const char* CountText;   // after "There are " + count
    const char* StartLine;   // before the rows are walked
    const char* FinishLine;
    bool FinishAfterGuard;   // the finishing line follows a batch error too
    bool ErrorsToErrorLog;   // the module's error lines also go to the error log
    bool PhoneMessages;
    std::string TGlobal::*Template;  // the template file's setting
    TBatchErrorCodes Codes;
};

// Makes the processor of one batch with its settings from Global; may throw
// (logged with the batch's Other code, the queue is then not opened).
using TProcessorFactory = std::function<std::unique_ptr<TBatchProcessor>(bool phoneMessages)>;

// One module operation in the cycle. Nothing escapes: every failure is logged
// and the outcome of a batch whose rows were walked goes to processingSuccessful.
void RunQueueBatch(TdmMain& dataModule, const TQueueBatchKind& kind, const TProcessorFactory& makeProcessor,
                   TDeliveryCycle& cycle, bool& processingSuccessful);
