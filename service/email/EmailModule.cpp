#include "EmailModule.h"

#include <memory>

#include "BwEmailMessages.h"
#include "ChannelModules.h"
#include "Globals.h"
#include "ServiceLog.h"

// The texts that tell the phone and the text operation apart.
struct TQueueTexts {
    const char* ProcedureName;
    const char* Kind;             // "phone" or "text"
    const char* BatchErrorCode;   // E300 / E304
    const char* CorruptionCode;   // E301 / E305
    const char* DatabaseCode;     // E302 / E306
    const char* OtherCode;        // E303 / E307
};

namespace {

const TQueueTexts kPhoneTexts{"GetAutoForwardEmailPhoneMessages", "phone", "E300", "E301", "E302", "E303"};
const TQueueTexts kTextTexts{"GetAutoForwardEmailTextMessages", "text", "E304", "E305", "E306", "E307"};

std::string ErrorPrefix(const char* code) { return std::string("ERROR (") + code + "): "; }

void SetAccountSettings(TBaseEmailMessages& p)
{
    const TAuthenticationMethods& m = Global.AuthenticationMethods;
    p.SMTPServer = Global.SMTPServer;
    p.SMTPPort = Global.SMTPPort;
    p.SMTPUsername = Global.SMTPUsername;
    p.SMTPPassword = Global.SMTPPassword;
    p.EmailSubject = Global.EmailSubject;
    p.EmailSubjectFormat = Global.EmailSubjectFormat;
    p.EmailSubjectField = Global.EmailSubjectField;
    p.FromEmailAddress = Global.SenderEmail;
    p.FromName = Global.SenderName;
    p.SSLConnection = m.SSLConnection;
    p.ESMTP = m.ESMTP;
    p.Authentication = m.Authentication;
    p.AuthenticationMethod = m.AuthenticationMethod;
    p.EHLO = m.EHLO;
    p.SASL = m.SASL;
    p.SASLOnly = m.SASLOnly;
    p.UseTLS = m.UseTLS;
    p.TLS = m.TLS;
    p.TLS11 = m.TLS11;
    p.TLS12 = m.TLS12;
    p.SSL2 = m.SSL2;
    p.SSL3 = m.SSL3;
}

void SetProcessorSettings(TEmailPhoneMessages& p)
{
    SetAccountSettings(p);
    p.Labels = Global.MessageLabels;
}

void SetProcessorSettings(TEmailTextMessages& p) { SetAccountSettings(p); }

const std::string& TemplateFor(const TEmailPhoneMessages&) { return Global.EmailPhoneMessageTemplate; }
const std::string& TemplateFor(const TEmailTextMessages&) { return Global.EmailTextMessageTemplate; }

}  // namespace

template <class TProcessor>
void TdmEmail::ProcessQueue(const TQueueTexts& t)
{
    const std::string kind = t.Kind;
    try {
        auto processor = std::make_unique<TProcessor>();
        processor->SetLogActive(true);
        TDataSet rows = FDataModule.OpenQueue(t.ProcedureName);
        int count = rows.RecordCount();
        if (count == 1)
            LogEntry("There is 1 message to process.");
        else
            LogEntry("There are " + std::to_string(count) + " " + kind + " messages to process via email.");
        if (count > 0) {
            try {
                LogEntry("Processing " + kind + " messages...");
                processor->TemplateFilename = TemplateFor(*processor);
                if (processor->ParameterCheck()) {
                    SetProcessorSettings(*processor);
                    processor->DataSource = &rows;
                    processor->DataModule = &FDataModule;
                    processor->DetailedLog = Global.DetailedLog;
                    // Each entry is marked as soon as it is done with: a crash
                    // later in the batch sends again only the message under way.
                    processor->OnEntryDone = [this](const std::string& id) {
                        FDataModule.MarkEmailMessagesForDeletion({id});
                    };
                    processor->ProcessEmails();
                    ProcessingSuccessful = processor->ProcessingSuccessful();
                }
                LogEntry("Finished processing " + kind + " messages.");
            } catch (const std::exception& e) {
                LogError(ErrorPrefix(t.BatchErrorCode) + e.what());
            } catch (...) {
                LogError(ErrorPrefix(t.BatchErrorCode) + "Unknown error.");
            }
        }
    } catch (const EDatabaseError& e) {
        if (e.ErrorCode == 601)
            LogError(ErrorPrefix(t.CorruptionCode) +
                     "There is some data corruption in your Quorvel database.  Please repair it.");
        else
            LogError(ErrorPrefix(t.DatabaseCode) + "An error occurred: " + e.what());
    } catch (const std::exception& e) {
        LogError(ErrorPrefix(t.OtherCode) + e.what());
    } catch (...) {
        LogError(ErrorPrefix(t.OtherCode) + "Unknown error.");
    }
}

void TdmEmail::ProcessPhoneEmails() { ProcessQueue<TEmailPhoneMessages>(kPhoneTexts); }

void TdmEmail::ProcessTextEmails() { ProcessQueue<TEmailTextMessages>(kTextTexts); }

std::unique_ptr<TChannelModule> CreateEmailModule(TdmMain& dataModule)
{
    return std::make_unique<TdmEmail>(dataModule);
}
