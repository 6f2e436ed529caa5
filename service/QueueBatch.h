#pragma once
// One queue batch of a channel module: open the queue, say how many entries
// it holds, let the channel deliver them, and log every failure with the
// channel's own error codes. Nothing escapes: the cycle goes on.
#include <functional>

#include "DataModuleMain.h"
#include "DataSet.h"

// The texts and codes of one batch (a channel's phone or text queue).
struct TQueueBatchKind {
    const char* Procedure;   // the stored procedure that returns the queue
    const char* CountText;   // after "There are " + count
    const char* StartLine;   // before the channel delivers the rows
    const char* FinishLine;
    bool FinishAfterGuard;   // the finishing line follows a batch error too
    bool PhoneMessages;
    const char* BatchError;  // prefix of a failure while delivering
    const char* CorruptionError;
    const char* DatabaseError;
    const char* OtherError;
};

// Delivers the open rows of the batch; may throw.
using TQueueBatchDelivery = std::function<void(TDataSet& rows)>;

// prepare is called before the queue is opened (it sets up the channel's
// sender and may throw); it returns what delivers the rows.
void ProcessQueueBatch(TdmMain& dataModule, const TQueueBatchKind& kind,
                       const std::function<TQueueBatchDelivery()>& prepare);
