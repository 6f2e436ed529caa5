#pragma once
// What a channel tells the batch runner about one batch of its queue (its
// processor): the rules of its rows as data, how a row becomes its message
// and how that message goes out. The runner walks the rows (QueueRows.h) and
// asks; a processor never calls back into the runner.
#include <cstdint>
#include <string>
#include <vector>

#include "common/BwActivityLogs.h"
#include "common/DataSet.h"
#include "common/DeliveryLedger.h"
#include "common/Text.h"
#include "service/DataModuleMain.h"

// How the runner treats the rows of a batch: the lines it writes for them and
// how the channel reaches recipients.
struct TRowRules {
    TDeliveryChannel Channel = TDeliveryChannel::Email;
    std::string NoRecipients{};          // logged for a row without addresses; the entry is done with
    bool NoRecipientsToErrorLog = false;
    std::string RowError{};              // starts the line of a row that could not be read or rendered
    bool RowErrorNamesEntry = false;     // the line then names the AutoForwardID and the message follows
                                         // alone; either way the row is held and the next follows
    bool EmptyBatchSucceeds = false;     // a batch without rows counts as successful
    TStringList (*SplitRecipients)(const std::string& addresses) = nullptr;
    bool OneRequestPerRecipient = false;  // Send is given one recipient at a time
};

// What a walk over the rows of a batch came to.
struct TRowsOutcome {
    bool Started = false;               // the processor was ready, so the rows were walked
    bool ProcessingSuccessful = false;  // a row was handled and none failed (or EmptyBatchSucceeds)
    std::vector<int64_t> Done;          // the AutoForwardIDs of the entries done with, in order
};

// One processor serves one batch.
class TBatchProcessor {
public:
    // The processor log: "Orvalet" + today + ".log" in the data folder.
    TBatchProcessor();
    virtual ~TBatchProcessor() = default;
    TBatchProcessor(const TBatchProcessor&) = delete;
    TBatchProcessor& operator=(const TBatchProcessor&) = delete;

    std::string TemplateFilename;

    // Whether the template file can be used; the processor logs why not.
    virtual bool ParameterCheck() = 0;

    // --- What the runner asks, row by row -------------------------------

    // The rules of a phone batch or of a text batch.
    virtual TRowRules Rules(bool phoneMessages) const = 0;
    // Whether the batch can start; when not, the processor logs why and no
    // row is read.
    virtual bool ReadyToSend() { return true; }
    // Lines that follow the count line in the processor log.
    virtual void LogBatchStart() {}
    // Reads the current row into the message of a phone (or text) batch.
    // Throws when the row cannot be read.
    virtual void ReadMessage(bool phoneMessages, const TDataSet& rows) = 0;
    // Sends the message read last to these recipients (those due, or one of
    // them) and tells each one's outcome. Throws when the message cannot be
    // rendered.
    virtual std::vector<TAttempt> Send(const TStringList& recipients) = 0;

    // The count line and the lines of failed rows go here too.
    const TActivityLog& ProcessorLog() const { return FProcessorLog; }

    // --- The last batch walked on its own (RunQueueRows without a cycle) ---

    // True when it handled a row and no row failed.
    bool ProcessingSuccessful() const { return FOutcome.ProcessingSuccessful; }
    // The decimal AutoForwardIDs of the entries it was done with: the ones
    // delivered and the ones without recipients (they can never be sent).
    TMessageList MessageList() const;
    void KeepOutcome(TRowsOutcome outcome) { FOutcome = std::move(outcome); }

protected:
    std::string FLogDate;  // the date in the names of this batch's log files
    TActivityLog FProcessorLog;

private:
    TRowsOutcome FOutcome;
};
