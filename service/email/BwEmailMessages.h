#pragma once
// The email processors: one per batch of queued messages. For the batch
// runner (BatchProcessor.h) a processor reads each row into its record,
// renders the message through its template, builds the subject, hands the
// message to the mail client that Authentication names (MailClientFactory.h)
// and records what happened in its processor log.
//
// MessageList holds the AutoForwardIDs of the entries that are done with:
// the ones delivered and the ones skipped because they have no recipients
// (they can never be delivered). An entry whose send failed is not listed and
// stays queued for the next cycle. ProcessingSuccessful is true when the batch
// handled at least one row and no row in it failed.
#include <cstdint>
#include <string>

#include "common/DataSet.h"
#include "service/MessageRecords.h"
#include "common/TemplateFiles.h"
#include "service/BatchProcessor.h"
#include "service/DataModuleMain.h"
#include "service/email/EmailTemplateRenderer.h"
#include "service/email/MailClientFactory.h"

// The account and engine settings (Authentication, SMTPServer, ...) are the
// TEmailAccountSettings part; the mail client factory takes them from there.
class TBaseEmailMessages : public TBatchProcessor, public TEmailAccountSettings {
public:
    // Settings, set by the module (and TemplateFilename).
    TdmMain* DataModule = nullptr;   // not used by the processor
    TDataSet* DataSource = nullptr;  // the open result set that ProcessEmails walks
    bool DetailedLog = false;
    std::string EmailSubject;
    int32_t EmailSubjectFormat = 0;
    int32_t EmailSubjectField = 0;

    bool LogActive() const { return FProcessorLog.Active(); }
    void SetLogActive(bool value) { FProcessorLog.SetActive(value); }

    // Whether the template file is usable; logs E608 / E609 when it is not.
    bool ParameterCheck() override;
    // Sends every row of DataSource from its current one, on its own (outside
    // a processing cycle).
    virtual void ProcessEmails() {}
    void InitialiseSMTPServer() {}
    bool CloseConnection() { return false; }

    void ApplyTextTemplate(const TTextMessageData& data, TStringList& lines) const;
    static std::string CheckBoxText(bool checked) { return ::CheckBoxText(checked); }
    void LogAuthenticationSettings() const;

    // The line of a send that raised an error, and whether the error log gets it too.
    struct TSendError {
        std::string Prefix;
        bool ToErrorLog;
    };

    // --- For the batch runner --------------------------------------------

    TRowRules Rules(bool) const override { return Kind().Rows; }
    // A batch needs a sender address; without one it logs why and ends.
    bool ReadyToSend() override;
    // The settings block, when DetailedLog is on.
    void LogBatchStart() override;
    // Sends the row read last through the mail client Authentication names,
    // in one session to the addresses given, and tells each one's outcome (a
    // temporary failure for all when it names no client). Logs and passes on
    // an error (the message cannot be built).
    std::vector<TAttempt> Send(const TStringList& addresses) override;

protected:
    // What tells a phone batch from a text batch.
    struct TEmailKind {
        TRowRules Rows;
        const char* NoSender;           // the line when the sender address is blank
        bool ShowSSLLine;               // "SSL Connection: " before each message
        const TSendError* SendErrors;   // one per engine, in engine order
    };
    virtual const TEmailKind& Kind() const = 0;
    // The subject and the rendering of the row read last.
    virtual std::string Subject() const = 0;
    virtual void Render(TStringList& lines) const = 0;

    // ProcessEmails of either kind: the batch over DataSource.
    void ProcessDataSource(bool phoneMessages);

    void AddLogEntry(const std::string& text) const { FProcessorLog.AddLogEntry(text); }

    TTemplateFile FTemplateFile;  // TemplateFilename's lines, kept between messages

private:
    TStringList TakeAcceptable(const TStringList& addresses, std::vector<TAttempt>& refused) const;

    bool FPasswordWarningGiven = false;
};

class TEmailPhoneMessages : public TBaseEmailMessages {
public:
    void ProcessEmails() override { ProcessDataSource(true); }

    // The captions the phone template shows.
    TMessageLabels Labels;

    std::string BuildEmailSubject(const std::string& caller, const std::string& company,
                                  const std::string& subject) const;
    // Substitutes every tag, <message> included; NotedText receives the text
    // that took the place of <message>.
    void ApplyPhoneTemplate(const TPhoneMessageData& data, TStringList& lines, std::string& NotedText) const;

    void ReadMessage(bool phoneMessages, const TDataSet& rows) override;

protected:
    const TEmailKind& Kind() const override;
    std::string Subject() const override;
    void Render(TStringList& lines) const override;

private:
    TPhoneMessageData FRecord;  // the row being sent
};

class TEmailTextMessages : public TBaseEmailMessages {
public:
    void ProcessEmails() override { ProcessDataSource(false); }

    void ReadMessage(bool phoneMessages, const TDataSet& rows) override;

protected:
    const TEmailKind& Kind() const override;
    std::string Subject() const override { return FRecord.Subject; }
    void Render(TStringList& lines) const override { ApplyTextTemplate(FRecord, lines); }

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
