#pragma once
// The batch runner that serves every channel (email, SMS, Pushover).
//
// A module operation runs one batch: it makes the channel's processor, opens
// the queue, says how many entries it holds, checks the template, and lets the
// processor walk the rows. The processor walks them with RunQueueRows: take a
// row's recipients, ask the delivery ledger which of them are due, read the
// row, let the channel send to those, record each one's outcome in the ledger,
// and report the entry done once every recipient has it. Entries done are
// marked in the queue in groups (TMarkQueue), without the next row waiting.
//
// What tells the channels apart is data: TQueueBatchKind (texts, codes,
// procedure, template, marking) for the module, TRowRules for the processor.
// The six batch kinds are in ChannelBatches.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/BwActivityLogs.h"
#include "service/DataModuleMain.h"
#include "common/DataSet.h"
#include "common/DeliveryLedger.h"
#include "service/Globals.h"

using TStringList = std::vector<std::string>;

// Told the decimal AutoForwardID of each entry its channel is done with;
// marks it and says whether the database took the mark.
using TEntryDone = std::function<bool(const std::string& AutoForwardID)>;

// What every channel's processor offers the runner. One processor serves one batch.
class TBatchProcessor {
public:
    virtual ~TBatchProcessor() = default;

    std::string TemplateFilename;

    // Whether the template file can be used; the processor logs why not.
    virtual bool ParameterCheck() = 0;
    // Sends the rows from the current one on (phone or text messages);
    // entryDone hears each entry as soon as the channel is done with it.
    virtual void ProcessRows(bool phoneMessages, TDataSet& rows, TdmMain& dataModule, TEntryDone entryDone) = 0;
    virtual bool ProcessingSuccessful() const = 0;
};

// One queue batch of a channel: a phone or a text queue.
struct TQueueBatchKind {
    const char* Procedure;   // the stored procedure that returns the queue
    const char* CountText;   // after "There are " + count
    const char* StartLine;   // before the processor walks the rows
    const char* FinishLine;
    bool FinishAfterGuard;   // the finishing line follows a batch error too
    bool ErrorsToErrorLog;   // the module's error lines also go to the error log
    bool PhoneMessages;
    std::string TGlobal::*Template;  // the template file's setting
    int Channel;             // the entries' channel code (kLedgerEmail, ...), for their marks
    const char* BatchError;  // prefix of a failure while the rows are walked
    const char* CorruptionError;
    const char* DatabaseError;  // followed by the error's message
    const char* OtherError;     // followed by the error's message
};

// Makes the processor of one batch with its settings from Global; may throw
// (logged with the batch's OtherError, the queue is then not opened).
using TProcessorFactory = std::function<std::unique_ptr<TBatchProcessor>(bool phoneMessages)>;

// One module operation. Nothing escapes: every failure is logged and the
// outcome of a batch that ran goes to processingSuccessful.
void RunQueueBatch(TdmMain& dataModule, const TQueueBatchKind& kind, const TProcessorFactory& makeProcessor,
                   bool& processingSuccessful);

// ---- The rows of one batch ----------------------------------------------

// How a processor walks its rows: the lines it writes, what an error does,
// and how its channel reaches recipients.
struct TRowRules {
    std::string NoRecipients;     // logged for a row without addresses; the entry is done with
    bool NoRecipientsToErrorLog;
    std::string RowError;         // starts the line of a row that could not be read or rendered
    bool RowErrorNamesEntry;      // the line then names the AutoForwardID and the message
                                  // follows alone; either way the row is held and the next follows
    bool EmptyBatchSucceeds;      // a batch without rows counts as successful
    TStringList (*SplitRecipients)(const std::string& addresses);
    int Channel;                  // queue message type code (kLedgerEmail, kLedgerSMS, kLedgerPushover)
    const char* ChannelName;      // "Email", "SMS" or "Pushover" in the held line
    bool OneRequestPerRecipient;  // Send is given one recipient at a time
};

// What a channel does with one row.
struct TRowSteps {
    // Reads the current row into the channel's record; returns its AutoForwardID.
    std::function<int32_t(const TDataSet& rows)> Read;
    // Sends the record read last to these recipients (those due, or one of
    // them) and tells each one's outcome. Throws when the message cannot be
    // rendered.
    std::function<std::vector<TAttempt>(const TStringList& recipients)> Send;
    // Optional: written after the count line (the email's settings block).
    std::function<void()> AfterCount;
};

struct TRowsOutcome {
    bool ProcessingSuccessful = false;
};

// Walks the rows from the current one: "Sending n messages..." in the
// processor log, then per row take the recipients, plan them in the delivery
// ledger of the cycle (or, outside a cycle, one of the batch's own), read,
// send to those due, record, and report the entry done (added to doneList,
// then told to entryDone) once every recipient has it. A held recipient gets
// one E900 line. Stops before the next message once a stop was asked for or
// the cycle's delivery halted.
TRowsOutcome RunQueueRows(TDataSet& rows, const TRowRules& rules, const TRowSteps& steps, TActivityLog& processorLog,
                          TMessageList& doneList, const TEntryDone& entryDone);
