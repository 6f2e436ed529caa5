/*
 * Holds the wording, error codes, stored procedures and template settings of the queues as
 * constant tables and passes them to the batch runner. A module call picks one half of its table
 * and hands it to RunQueueBatch with the data module, the processor factory and the running cycle.
 * The runner opens the queue, walks the rows and writes the outcome to ProcessingSuccessful, which
 * both operations share. That flag changes only after a walk, so an empty queue leaves the earlier
 * value in place.
 */
#include "service/ChannelBatches.h"

// The leading space in CountText matters, because the runner joins it straight to the number: 3
// entries give "There are 3 phone messages to process via email." A count of 1 uses a fixed line
// instead. With ErrorsToErrorLog set, the error lines go through LogError, not LogEntry.
const TChannelBatches kEmailBatches = {
    .Phone = {.Procedure = "GetAutoForwardEmailPhoneMessages",
              .CountText = " phone messages to process via email.",
              .StartLine = "Processing phone messages...",
              .FinishLine = "Finished processing phone messages.",
              .FinishAfterGuard = false,
              .ErrorsToErrorLog = true,
              .PhoneMessages = true,
              .Template = &TGlobal::EmailPhoneMessageTemplate,
              .Codes = {.Batch = "E300", .Corruption = "E301", .Database = "E302", .Other = "E303"}},
    .Text = {.Procedure = "GetAutoForwardEmailTextMessages",
             .CountText = " text messages to process via email.",
             .StartLine = "Processing text messages...",
             .FinishLine = "Finished processing text messages.",
             .FinishAfterGuard = false,
             .ErrorsToErrorLog = true,
             .PhoneMessages = false,
             .Template = &TGlobal::EmailTextMessageTemplate,
             .Codes = {.Batch = "E304", .Corruption = "E305", .Database = "E306", .Other = "E307"}},
};

// The two halves differ in FinishAfterGuard: if the walk throws, the phone batch logs E400 and no
// finishing line, while the text batch logs E404 and then its finishing line.
const TChannelBatches kSMSBatches = {
    .Phone = {.Procedure = "GetAutoForwardSMSPhoneMessages",
              .CountText = " phone messages to process via SMS.",
              .StartLine = "Processing SMS phone messages...",
              .FinishLine = "Finished processing SMS phone messages.",
              .FinishAfterGuard = false,
              .ErrorsToErrorLog = false,
              .PhoneMessages = true,
              .Template = &TGlobal::SMSPhoneMessageTemplate,
              .Codes = {.Batch = "E400", .Corruption = "E401", .Database = "E402", .Other = "E403"}},
    .Text = {.Procedure = "GetAutoForwardSMSTextMessages",
             .CountText = " text messages to process via SMS.",
             .StartLine = "Processing SMS text messages...",
             .FinishLine = "Finished processing SMS text messages.",
             .FinishAfterGuard = true,
             .ErrorsToErrorLog = false,
             .PhoneMessages = false,
             .Template = &TGlobal::SMSTextMessageTemplate,
             .Codes = {.Batch = "E404", .Corruption = "E405", .Database = "E406", .Other = "E407"}},
};

const TChannelBatches kPushoverBatches = {
    .Phone = {.Procedure = "GetAutoForwardPushoverPhoneMessages",
              .CountText = " phone messages to process via Pushover.",
              .StartLine = "Processing Pushover phone messages...",
              .FinishLine = "Finished processing Pushover phone messages.",
              .FinishAfterGuard = false,
              .ErrorsToErrorLog = false,
              .PhoneMessages = true,
              .Template = &TGlobal::PushoverPhoneMessageTemplate,
              .Codes = {.Batch = "E500", .Corruption = "E501", .Database = "E502", .Other = "E503"}},
    .Text = {.Procedure = "GetAutoForwardPushoverTextMessages",
             .CountText = " text messages to process via Pushover.",
             .StartLine = "Processing Pushover text messages...",
             .FinishLine = "Finished processing Pushover text messages.",
             .FinishAfterGuard = true,
             .ErrorsToErrorLog = false,
             .PhoneMessages = false,
             .Template = &TGlobal::PushoverTextMessageTemplate,
             .Codes = {.Batch = "E504", .Corruption = "E505", .Database = "E506", .Other = "E507"}},
};

// Only references to the data module and the table are kept, so both must outlive the module; the
// tables above live as long as the program.
TBatchChannelModule::TBatchChannelModule(TdmMain& dataModule, const TChannelBatches& batches,
                                         TProcessorFactory makeProcessor)
    : FDataModule(dataModule), FBatches(batches), FMakeProcessor(std::move(makeProcessor))
{
}

void TBatchChannelModule::ProcessPhoneMessages(TDeliveryCycle& cycle)
{
    RunQueueBatch(FDataModule, FBatches.Phone, FMakeProcessor, cycle, ProcessingSuccessful);
}

void TBatchChannelModule::ProcessTextMessages(TDeliveryCycle& cycle)
{
    RunQueueBatch(FDataModule, FBatches.Text, FMakeProcessor, cycle, ProcessingSuccessful);
}

void TBatchChannelModule::ProcessPhoneMessages()
{
    // The runner tries to send the waiting marks before it returns, while this local cycle still
    // exists.
    TDeliveryCycle own(&FDataModule);
    ProcessPhoneMessages(own);
}

void TBatchChannelModule::ProcessTextMessages()
{
    TDeliveryCycle own(&FDataModule);
    ProcessTextMessages(own);
}
