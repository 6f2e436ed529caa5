#pragma once
// The email processors: one per batch of queued messages. A processor walks
// the rows of its queue result set, renders each message through its
// template, builds the subject, hands the message to the mail client that
// Authentication names and records what happened in its processor log.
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

#include "BwActivityLogs.h"
#include "DataModuleMain.h"
#include "DataSet.h"
#include "EmailTemplateRenderer.h"
#include "MailAddress.h"
#include "MailClient.h"
#include "MessageRecords.h"

class TSSLEmail;
class TSMTPEmail;
class TCleverEmail;

class TBaseEmailMessages {
public:
    TBaseEmailMessages();
    virtual ~TBaseEmailMessages() = default;
    TBaseEmailMessages(const TBaseEmailMessages&) = delete;
    TBaseEmailMessages& operator=(const TBaseEmailMessages&) = delete;

    // Settings, set by the module.
    int32_t Authentication = 0;        // 0 TSSLEmail, 1 TSMTPEmail, 2 TCleverEmail
    int32_t AuthenticationMethod = 0;  // TSMTPEmail's mechanism
    TdmMain* DataModule = nullptr;     // not used by the processor
    TDataSet* DataSource = nullptr;    // the open result set to walk
    bool DetailedLog = false;
    std::string EmailSubject;
    int32_t EmailSubjectFormat = 0;
    int32_t EmailSubjectField = 0;
    bool ESMTP = false;
    std::string FromEmailAddress;
    std::string FromName;
    std::string SMTPPassword;
    int32_t SMTPPort = 0;
    std::string SMTPServer;
    std::string SMTPUsername;
    bool SSLConnection = true;
    std::string TemplateFilename;
    bool EHLO = false;
    bool SASL = false;
    bool SASLOnly = false;
    int32_t UseTLS = 0;
    bool TLS = false;
    bool TLS11 = false;
    bool TLS12 = false;
    bool SSL2 = false;
    bool SSL3 = false;

    bool LogActive() const { return FProcessorLog.Active(); }
    void SetLogActive(bool value) { FProcessorLog.SetActive(value); }
    const TMessageList& MessageList() const { return FMessageList; }
    // Told each of those IDs as soon as the entry is done with, before the
    // next row goes out, so that a crash later in the batch cannot send it again.
    std::function<void(const std::string& AutoForwardID)> OnEntryDone;
    bool ProcessingSuccessful() const { return FRowsHandled > 0 && !FRowFailed; }
    const TActivityLog& ProcessorLog() const { return FProcessorLog; }

    // Whether the template file is usable; logs E608 / E609 when it is not.
    bool ParameterCheck();
    virtual void ProcessEmails() {}
    void InitialiseSMTPServer() {}
    bool CloseConnection() { return false; }

    // Text-message sends, one per mail client; true when the message went out.
    bool SendAutomaticAuthenticationEmail(const TTextMessageData& data, const TStringList& addresses);
    bool SendIPEmail(const TTextMessageData& data, const TStringList& addresses);
    bool SendCleverEmail(const TTextMessageData& data, const TStringList& addresses);

    void ApplyTextTemplate(const TTextMessageData& data, TTemplateLines& lines) const;
    static std::string CheckBoxText(bool checked) { return ::CheckBoxText(checked); }
    void LogAuthenticationSettings() const;

protected:
    // How a batch reports its particular failures.
    struct TBatchTexts {
        std::string NoSender;
        std::string NoRecipients;
        bool NoRecipientsToErrorLog;
        std::string RowErrorPrefix;  // followed by the AutoForwardID
    };
    // Reads the current row into the subclass's record; returns its AutoForwardID.
    using TReadRow = std::function<int32_t(const TDataSet&)>;
    // Sends the record to the addresses; empty when the engine is unknown.
    using TSendRow = std::function<std::optional<bool>(const TStringList&)>;
    void RunBatch(const TBatchTexts& texts, const TReadRow& readRow, const TSendRow& sendRow);

    // What one send operation needs from the kind of message.
    struct TEmailContent {
        int32_t AutoForwardID = 0;
        bool ShowSSLLine = false;
        std::string Subject;
        std::function<void(TTemplateLines&)> Render;
    };
    struct TSendError {
        std::string Prefix;
        bool ToErrorLog;
    };
    template <class TAdapter>
    bool SendThrough(const TStringList& addresses, const TEmailContent& content, const TSendError& error);

    void AddLogEntry(const std::string& text) const { FProcessorLog.AddLogEntry(text); }

private:
    void Configure(TSSLEmail& adapter, const TTemplateLines& body) const;
    void Configure(TSMTPEmail& adapter, const TTemplateLines& body) const;
    void Configure(TCleverEmail& adapter, const TTemplateLines& body) const;
    bool RecipientsRefused(const TStringList& addresses) const;
    std::optional<int32_t> RunRow(const TBatchTexts& texts, const TReadRow& readRow, const TSendRow& sendRow,
                                  const TDataSet& rows);
    void EntryDone(int32_t AutoForwardID);
    TEmailContent TextContent(const TTextMessageData& data) const;

    TActivityLog FProcessorLog;
    TMessageList FMessageList;
    int FRowsHandled = 0;
    bool FRowFailed = false;
    bool FPasswordWarningGiven = false;
};

class TEmailPhoneMessages : public TBaseEmailMessages {
public:
    void ProcessEmails() override;

    // The captions the phone template shows.
    TMessageLabels Labels;

    using TBaseEmailMessages::SendAutomaticAuthenticationEmail;
    using TBaseEmailMessages::SendCleverEmail;
    using TBaseEmailMessages::SendIPEmail;
    bool SendAutomaticAuthenticationEmail(const TPhoneMessageData& data, const TStringList& addresses);
    bool SendIPEmail(const TPhoneMessageData& data, const TStringList& addresses);
    bool SendCleverEmail(const TPhoneMessageData& data, const TStringList& addresses);

    std::string BuildEmailSubject(const std::string& caller, const std::string& company,
                                  const std::string& subject) const;
    // Substitutes every tag, <message> included; NotedText receives the text
    // that took the place of <message>.
    void ApplyPhoneTemplate(const TPhoneMessageData& data, TTemplateLines& lines, std::string& NotedText) const;

private:
    TEmailContent Content(const TPhoneMessageData& data) const;
};

class TEmailTextMessages : public TBaseEmailMessages {
public:
    void ProcessEmails() override;
};

// The address lines of the "Addresses" column: split at CR LF, CR or LF;
// blank lines are left out, the others kept as they are.
TStringList SplitAddressLines(const std::string& text);
