#pragma once
// The walk over the rows of one batch, through the delivery ledger: every
// recipient gets its message once, or is held with one line that says why.
#include "common/DataSet.h"
#include "service/BatchProcessor.h"
#include "service/DeliveryCycle.h"

// Walks the rows from the current one: "Sending n messages..." in the
// processor log, then per row take the recipients, plan them in the cycle's
// delivery ledger, have the processor read the row and send to those due,
// record each one's outcome, and tell the cycle the entry is done once every
// recipient has it. A held recipient gets one E900 line. Stops before the
// next message once the cycle says so (a stop, or delivery halted). Nothing
// is walked when the processor is not ready to send.
TRowsOutcome RunQueueRows(TDataSet& rows, TBatchProcessor& processor, bool phoneMessages, TDeliveryCycle& cycle);

// The same on its own, outside a processing cycle (a processor's own
// operations): a delivery ledger in memory, no database to mark in. The
// processor keeps the outcome of a batch that started.
void RunQueueRows(TDataSet& rows, TBatchProcessor& processor, bool phoneMessages);
