#include "service/ChannelBatches.h"

// Columns: procedure; count text; start and finishing lines; finishing line
// after a batch error; module errors also to the error log; phone messages;
// template setting; channel code of the marks; batch, corruption, database and other errors.

const TChannelBatches kEmailBatches = {
    {"GetAutoForwardEmailPhoneMessages", " phone messages to process via email.", "Processing phone messages...",
     "Finished processing phone messages.", false, true, true, &TGlobal::EmailPhoneMessageTemplate,
     kLedgerEmail, "ERROR (E300): ",
     "ERROR (E301): There is some data corruption in your Quorvel database.  Please repair it.",
     "ERROR (E302): An error occurred: ", "ERROR (E303): "},
    {"GetAutoForwardEmailTextMessages", " text messages to process via email.", "Processing text messages...",
     "Finished processing text messages.", false, true, false, &TGlobal::EmailTextMessageTemplate,
     kLedgerEmail, "ERROR (E304): ",
     "ERROR (E305): There is some data corruption in your Quorvel database.  Please repair it.",
     "ERROR (E306): An error occurred: ", "ERROR (E307): "},
};

const TChannelBatches kSMSBatches = {
    {"GetAutoForwardSMSPhoneMessages", " phone messages to process via SMS.", "Processing SMS phone messages...",
     "Finished processing SMS phone messages.", false, false, true, &TGlobal::SMSPhoneMessageTemplate,
     kLedgerSMS, "ERROR (E400): ",
     "ERROR (E401): There is some data corruption in your Quorvel database.  Please repair it.",
     "ERROR (E402): An error occurred: ", "ERROR (E403): "},
    {"GetAutoForwardSMSTextMessages", " text messages to process via SMS.", "Processing SMS text messages...",
     "Finished processing SMS text messages.", true, false, false, &TGlobal::SMSTextMessageTemplate,
     kLedgerSMS, "ERROR (E404): ",
     "ERROR (E405): There is some data corruption in your Quorvel database.  Please repair it.",
     "ERROR (E406): An error occurred: ", "ERROR (E407): "},
};

const TChannelBatches kPushoverBatches = {
    {"GetAutoForwardPushoverPhoneMessages", " phone messages to process via Pushover.",
     "Processing Pushover phone messages...", "Finished processing Pushover phone messages.", false, false, true,
     &TGlobal::PushoverPhoneMessageTemplate, kLedgerPushover, "ERROR (E500): ",
     "ERROR (E501): There is some data corruption in your Quorvel database.  Please repair it.",
     "ERROR (E502): An error occurred: ", "ERROR (E503): "},
    {"GetAutoForwardPushoverTextMessages", " text messages to process via Pushover.",
     "Processing Pushover text messages...", "Finished processing Pushover text messages.", true, false, false,
     &TGlobal::PushoverTextMessageTemplate, kLedgerPushover, "ERROR (E504): ",
     "ERROR (E505): There is some data corruption in your Quorvel database.  Please repair it.",
     "ERROR (E506): An error occurred: ", "ERROR (E507): "},
};
