#pragma once
// The email processors: one per batch of queued messages. A processor walks
// the rows of its queue result set, renders each message through its
// template, builds the subject, hands the message to the mail client that
// Authentication names and records what happened in its processor log.
//
// The rows are walked by the batch runner (BatchRunner.h); the mail client
// comes from the factory (MailClientFactory.h).
//
// MessageList holds the AutoForwardIDs of the entries that are done with:
// the ones delivered and the ones skipped because they have no recipients
// (they can never be delivered). An entry whose send failed is not listed and
// stays queued for the next cycle. ProcessingSuccessful is true when the batch
// handled at least one row and no row in it failed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/BatchRunner.h"
#include "common/BwActivityLogs.h"
#include "service/DataModuleMain.h"
#include "common/DataSet.h"
#include "service/email/EmailTemplateRenderer.h"
#include "service/email/MailAddress.h"
#include "service/email/MailClientFactory.h"
#include "common/MessageRecords.h"
#include "common/TemplateFiles.h"

// The account and engine settings (Authentication, SMTPServer, ...) are the
// TEmailAccountSettings part; the mail client factory takes them from there.
class TBaseEmailMessages : public TBatchProcessor, public TEmailAccountSettings {
public:
    TBaseEmailMessages();
    TBaseEmailMessages(const TBaseEmailMessages&) = delete;
    TBaseEmailMessages& operator=(const TBaseEmailMessages&) = delete;

    // Settings, set by the module (and TemplateFilename).
    TdmMain* DataModule = nullptr;     // not used by the processor
    TDataSet* DataSource = nullptr;    // the open result set to walk
    bool DetailedLog = false;
    std::string EmailSubject;
    int32_t EmailSubjectFormat = 0;
    int32_t EmailSubjectField = 0;

    bool LogActive() const { return FProcessorLog.Active(); }
    void SetLogActive(bool value) { FProcessorLog.SetActive(value); }
    const TMessageList& MessageList() const { return FMessageList; }
    // Told each of those IDs as soon as the entry is done with, before the
    // next row goes out, so that a crash later in the batch cannot send it again.
    TEntryDone OnEntryDone;
    bool ProcessingSuccessful() const override { return FProcessingSuccessful; }
    const TActivityLog& ProcessorLog() const { return FProcessorLog; }

    // Whether the template file is usable; logs E608 / E609 when it is not.
    bool ParameterCheck() override;
    // The batch over rows (TBatchProcessor): ProcessEmails with rows bound.
    void ProcessRows(bool phoneMessages, TDataSet& rows, TdmMain& dataModule, TEntryDone entryDone) override;
    virtual void ProcessEmails() {}
    void InitialiseSMTPServer() {}
    bool CloseConnection() { return false; }

    void ApplyTextTemplate(const TTextMessageData& data, TTemplateLines& lines) const;
    static std::string CheckBoxText(bool checked) { return ::CheckBoxText(checked); }
    void LogAuthenticationSettings() const;

    // The line of a send that raised an error, and whether the error log gets it too.
    struct TSendError {
        std::string Prefix;
        bool ToErrorLog;
    };

protected:
    // How a batch reports its particular failures.
    struct TBatchTexts {
        std::string NoSender;
        std::string NoRecipients;
        bool NoRecipientsToErrorLog;
        std::string RowErrorPrefix;  // followed by the AutoForwardID
    };
    // Walks the rows of DataSource through the batch runner: reads each row
    // with read, sends it with SendMessage.
    void RunBatch(const TBatchTexts& texts, const std::function<int32_t(const TDataSet&)>& read);

    // What one send needs from the kind of message.
    struct TEmailContent {
        bool ShowSSLLine = false;
        std::string Subject;
        std::function<void(TTemplateLines&)> Render;
        const TSendError* Errors;  // one per engine, in engine order
    };
    // The content of the row read last.
    virtual TEmailContent Content() const = 0;

    void AddLogEntry(const std::string& text) const { FProcessorLog.AddLogEntry(text); }

    TTemplateFile FTemplateFile;  // TemplateFilename's lines, kept between messages

private:
    // Sends the row read last through the mail client Authentication names,
    // in one session to the addresses given, and tells each one's outcome (a
    // temporary failure for all when it names no client). Logs and passes on
    // an error (the message cannot be built).
    std::vector<TAttempt> SendMessage(const TStringList& addresses);
    TStringList TakeAcceptable(const TStringList& addresses, std::vector<TAttempt>& refused) const;

    TActivityLog FProcessorLog;
    TMessageList FMessageList;
    bool FProcessingSuccessful = false;
    bool FPasswordWarningGiven = false;
};

class TEmailPhoneMessages : public TBaseEmailMessages {
public:
    void ProcessEmails() override;

    // The captions the phone template shows.
    TMessageLabels Labels;

    std::string BuildEmailSubject(const std::string& caller, const std::string& company,
                                  const std::string& subject) const;
    // Substitutes every tag, <message> included; NotedText receives the text
    // that took the place of <message>.
    void ApplyPhoneTemplate(const TPhoneMessageData& data, TTemplateLines& lines, std::string& NotedText) const;

protected:
    TEmailContent Content() const override;

private:
    TPhoneMessageData FRecord;  // the row being sent
};

class TEmailTextMessages : public TBaseEmailMessages {
public:
    void ProcessEmails() override;

protected:
    TEmailContent Content() const override;

private:
    TTextMessageData FRecord;  // the row being sent
};

// The address lines of the "Addresses" column: split at CR LF, CR or LF;
// blank lines are left out, the others kept as they are.
TStringList SplitAddressLines(const std::string& text);
// The recipients of an Addresses value, one per mailbox of its lines, each as
// text that parses back to it ("Jo Baker" <jo@example.test>); a line that does
// not parse stays whole, to be refused with its reason.
TStringList SplitRecipients(const std::string& text);
