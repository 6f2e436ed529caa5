// Screenshots of the Manager's pages and template editors with realistic
// data, at the window's minimum size and at a large one, for looking at the
// layout. Needs no server: the data module serves fixed data.
//
//   xvfb-run -s "-screen 0 1920x1200x24" manager_pages_screenshots <folder>
//   xvfb-run -s "-screen 0 1366x768x24" manager_pages_screenshots <folder>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/ManagerFakeDataModule.h"
#include "common/CommandChannel.h"
#include "common/DeliveryLedger.h"
#include "common/LocalSettings.h"
#include "manager/DeliveryHistoryDialog.h"
#include "manager/DeliveryStatus.h"
#include "manager/ManagerMain.h"
#include "manager/ManagerGlobals.h"
#include "manager/MessageDialogs.h"
#include "manager/SettingsPages.h"
#include "manager/TemplateEditorBase.h"
#include "manager/TestMessageCommand.h"
#include "common/TemplateFiles.h"

using namespace manager;

namespace {

// Fixed, realistic data instead of the database.
class TShowcaseDataModule : public TFakeDataModule {
public:
    // Fills Communication, Row and Queue, which are not declared in this class and so belong to
    // the base. It happens in the constructor so that the data is complete before main hands the
    // module to TfrmMain.
    TShowcaseDataModule()
    {
        TCommunicationSettings& s = Communication;
        s.EmailActive = true;
        s.MailServer = "smtp.brightwater-dental.co.uk";
        s.MailPort = 587;
        s.AccountUsername = "reception@brightwater-dental.co.uk";
        s.AccountPassword = "not shown";
        s.SMSActive = true;
        s.SMSProvider = "Clickatell";
        s.SenderEmail = "reception@brightwater-dental.co.uk";
        s.SenderName = "Brightwater Dental Reception";
        FillSettings(Row);
        FillQueue(Queue);
    }

private:
    static void FillSettings(TOrvaletSettings& s)
    {
        // The trailing slash is needed, because each default file name is appended directly. These
        // paths are display data: main saves the real template files under
        // Global.ApplicationDataFolder.
        const std::string folder = "/var/lib/Brellwick Software/Orvalet6/";  // as installed
        s = TOrvaletSettings{};
        s.Active = true;
        s.ProcessEmails = true;
        s.ProcessSMS = true;
        s.ProcessCheckTime = 2;
        s.TempDirectory = "/tmp/";
        s.DetailedLog = true;
        s.AutoRefreshLog = true;
        s.EmailPhoneMessageTemplate = folder + DefaultTemplateFileName(TTemplateKind::EmailPhone);
        s.EmailTextMessageTemplate = folder + DefaultTemplateFileName(TTemplateKind::EmailText);
        s.SMSPhoneMessageTemplate = folder + DefaultTemplateFileName(TTemplateKind::SMSPhone);
        s.SMSTextMessageTemplate = folder + DefaultTemplateFileName(TTemplateKind::SMSText);
        s.PushoverPhoneMessageTemplate = folder + DefaultTemplateFileName(TTemplateKind::PushoverPhone);
        s.PushoverTextMessageTemplate = folder + DefaultTemplateFileName(TTemplateKind::PushoverText);
    }
    // Builds 14 entries with AutoForwardID 3100 to 3113, and picks method, type, subject and
    // addresses from the index by remainder. WriteLedger names 3100, 3101, 3103, 3104 and 3110 by
    // number and expects a certain channel for each, so a change to the first ID or to the
    // remainders must be carried over there.
    static void FillQueue(TMessageQueueList& list)
    {
        const char* subjects[] = {"Appointment change", "Lab results ready", "Please call back",
                                  "Invoice 20431 query", "New patient enquiry"};
        list.clear();
        for (int i = 0; i < 14; ++i) {
            TMessageQueue e;
            e.AutoForwardID = 3100 + i;
            // IDs go up in steps of three: 88410, 88413, 88416 and so on. The first two also
            // appear in the lines of WriteLogs, so the log and the queue talk about the same
            // messages.
            e.MessageID = 88410 + i * 3;
            e.MessageType = i % 3 == 2 ? "Text Message" : "Phone Message";
            // The method repeats every four entries as 0, 1, 0, 4. Index 0 gives Email, 1 gives
            // SMS, 2 gives Email and 3 gives Pushover; index 10 leaves remainder 2, so entry 3110
            // is an email. In all there are seven emails, four SMS and three Pushover entries.
            const int method = i % 4 == 3 ? 4 : i % 4 == 1 ? 1 : 0;
            e.SendMethod = method == 0 ? "Email" : method == 1 ? "SMS" : "Pushover";
            e.Subject = subjects[i % 5];
            // An email gets three addresses when its index divides by five. Index 5 is an SMS, so
            // that leaves 0 and 10, entries 3100 and 3110, the two that WriteLedger plans with the
            // three practice addresses. Among the SMS entries, index 9 alone gets two numbers.
            if (method == 0)
                e.Addresses = i % 5 == 0 ? "anna.berg@brightwater-dental.co.uk\nfront.desk@brightwater-dental.co.uk\n"
                                           "practice.manager@brightwater-dental.co.uk"
                                         : "tom.wright@brightwater-dental.co.uk";
            else if (method == 1)
                e.Addresses = i % 3 == 0 ? "+44 7700 900123\n+44 7700 900456" : "+44 7700 900789";
            else
                e.Addresses = "uQiRzpo4DXghDmr9QzzfQu27cmVRsG";
            list.push_back(e);
        }
    }
};

// The delivery state of a few showcase entries: one recipient delivered, one
// retrying and one held; partly delivered; retrying; held.
void WriteLedger(const QString& dataFolder)
{
    // The folder has to be there before the ledger is opened in it; mkpath also succeeds when it
    // already exists.
    QDir().mkpath(dataFolder);
    TDeliveryLedger ledger(TDeliveryLedger::PathIn(ToStd(dataFolder)));
    // One clock reading serves all the calls below, so the times in the ledger do not depend on
    // how long the writing takes.
    const std::time_t now = std::time(nullptr);
    const std::vector<std::string> practice = {"anna.berg@brightwater-dental.co.uk",
                                               "front.desk@brightwater-dental.co.uk",
                                               "practice.manager@brightwater-dental.co.uk"};
    // Plan names the recipients of an entry first, then Record adds an outcome for each. The key
    // is channel and entry ID together, so both must match the queue for the state to show beside
    // the right row.
    ledger.Plan({TDeliveryChannel::Email, 3100}, practice, now);
    ledger.Record({TDeliveryChannel::Email, 3100},
                  {{practice[0], TDeliveryOutcome::Delivered, "250 2.0.0 OK", {}},
                   {practice[1], TDeliveryOutcome::TemporaryFailure, "452 4.2.2 Mailbox full", {}},
                   {practice[2], TDeliveryOutcome::PermanentFailure, "550 5.1.1 No such user", {}}},
                  now);
    ledger.Plan({TDeliveryChannel::Email, 3110}, practice, now);
    ledger.Record({TDeliveryChannel::Email, 3110},
                  {{practice[0], TDeliveryOutcome::Delivered, "250 2.0.0 OK", {}},
                   {practice[1], TDeliveryOutcome::Delivered, "250 2.0.0 OK", {}},
                   {practice[2], TDeliveryOutcome::TemporaryFailure, "421 4.3.2 Service not available", {}}},
                  now);
    ledger.Plan({TDeliveryChannel::SMS, 3101}, {"+447700900123"}, now);
    ledger.Record({TDeliveryChannel::SMS, 3101}, {"+447700900123", TDeliveryOutcome::TemporaryFailure,
                                       "HTTP 503 Service Unavailable", {}}, now);
    ledger.Plan({TDeliveryChannel::Pushover, 3103}, {"uQiRzpo4DXghDmr9QzzfQu27cmVRsG"}, now);
    ledger.Record({TDeliveryChannel::Pushover, 3103}, {"uQiRzpo4DXghDmr9QzzfQu27cmVRsG", TDeliveryOutcome::PermanentFailure,
                                            "user key is invalid", {}}, now);
    ledger.Plan({TDeliveryChannel::Email, 3104}, {"tom.wright@brightwater-dental.co.uk"}, now);
    // Three temporary failures are recorded at now, now + 120 and now + 240 seconds, which gives
    // the entry a history of several attempts without any waiting. The last two therefore lie
    // slightly in the future.
    for (int attempt = 0; attempt < 3; ++attempt)
        ledger.Record({TDeliveryChannel::Email, 3104}, {"tom.wright@brightwater-dental.co.uk", TDeliveryOutcome::TemporaryFailure,
                                             "451 4.7.1 Greylisted, please try again later", {}},
                      now + attempt * 120);
}

void WriteLogs(const QString& folder)
{
    QDir().mkpath(folder);
    const char* lines[] = {
        "Processing started.", "Connected to the Quorvel 5 Server at 127.0.0.1:12600.",
        "There is 1 message to process.", "Email sent to anna.berg@brightwater-dental.co.uk (message 88410).",
        "There are 2 messages to process.", "SMS sent to +44 7700 900123 (message 88413).",
        "Clearing message queue.", "Processing finished."};
    for (const char* day : {"2024-05-01", "2024-05-02", "2024-05-03"}) {
        QFile log(folder + "/Orvalet" + day + ".log");
        log.open(QIODevice::WriteOnly);
        // Minutes run 0, 2, 4 up to 58, so each file holds 30 rounds of eight lines, 240 in all,
        // enough to make the view scroll. The minute is padded to two digits: 4 becomes 09:04:05.
        for (int minute = 0; minute < 60; minute += 2)
            for (const char* line : lines)
                log.write(QString("%1  09:%2:05  %3\r\n").arg(day).arg(minute, 2, 10, QChar('0')).arg(line).toUtf8());
    }
    // By name, Errors- sorts before Orvalet, so the log of 2024-05-03 remains the last name in the
    // folder.
    QFile errors(folder + "/Errors-2024-05-02.log");
    errors.open(QIODevice::WriteOnly);
    errors.write("2024-05-02  11:42:17:381 - ERROR (E805): The SMS gateway answered: 401 Unauthorized\r\n");
}

// Handling one event often posts another, as when a resize leads to a layout and then a repaint,
// so a single round may leave work behind. This does not wait for time to pass or for other
// threads; a caller that needs that must loop on a condition.
void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Settles first, so that a page change or resize made just before is laid out in the picture.
// QWidget::grab renders the widget itself, so other windows on the screen do not matter, and save
// takes the format from the file suffix. A failure is printed and returned rather than ending the
// run, so the remaining pictures are still tried.
bool Save(QWidget* widget, const QString& file)
{
    Settle();
    const bool ok = widget->grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Orvalet Manager");
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    // Declared before the data module, the form and the listener, so it is destroyed after them
    // and the folder is removed once they are gone.
    QTemporaryDir root;
    // Both settings have to be in place before the form is built and before
    // Global.ApplicationDataFolder is used, so that the run works in the temporary folder and not
    // on an installed service's data.
    LocalSettings().Set("data_root", ToStd(root.path()));
    LocalSettings().Set("runtime_dir", ToStd(root.path() + "/run"));
    TMessageDialogs::SetTestMode(true);
    qputenv("ORVALET_NO_SYSTEMCTL", "1");  // the state shown is the stand-in service's

    TShowcaseDataModule dm;
    TfrmMain frm(dm);
    // The form is asked for its log folder, so it must exist by now; the logs, ledger and
    // templates are written before it is first shown.
    WriteLogs(frm.ActivityLogFolder());
    WriteLedger(Global.ApplicationDataFolder);
    for (TTemplateKind kind : {TTemplateKind::EmailPhone, TTemplateKind::EmailText, TTemplateKind::SMSPhone,
                               TTemplateKind::SMSText, TTemplateKind::PushoverPhone, TTemplateKind::PushoverText})
        SaveTemplateFile(ToStd(Global.ApplicationDataFolder) + "/" + DefaultTemplateFileName(kind),
                         DefaultTemplateLines(kind));
    frm.resize(frm.minimumSize());
    frm.show();
    Settle();
    // Stopped after show and Settle, so timers started by showing the window are caught too. A
    // tick during the captures could change the status or the log between two pictures.
    for (QTimer* timer : {frm.tmrRefresh, frm.tmrCheckForService, frm.tmrServiceStatus})
        timer->stop();
    // A service that answers on the command channel, as the installed one does.
    TCommandChannelListener service(kServiceCommandPort, nullptr, ToStd(root.path() + "/run"));
    // Set before Start, so a request cannot arrive while there is no handler. It answers RUNNING
    // whatever the command is.
    service.SetAnswerHandler([](int, const std::string&) { return std::string("RUNNING"); });
    service.Start();
    // The check can still be running when this call returns. Settle keeps events moving while the
    // loop waits, and the pictures start after the result is in.
    frm.UpdateServiceStatus(false);
    while (frm.ServiceCheckRunning())
        Settle();
    frm.LoadMessageQueueGrid();

    const std::pair<const char*, QWidget*> pages[] = {
        {"activity-log", frm.tabActivityLog},   {"message-queue", frm.tabMessageQueue},
        {"general", frm.tabGeneralSettings},    {"email", frm.tabEmailSettings},
        {"sms", frm.tabSMSSettings},            {"pushover", frm.tabPushover}};
    // Combined with &= below, which does not short-circuit: Save runs for the later pictures even
    // when an earlier one failed.
    bool ok = true;
    // The smallest window, a window maximised on a 1366 x 768 laptop (less a
    // panel and the title bar), and a large one.
    for (const auto& [size, name] : {std::pair{frm.minimumSize(), "min"}, std::pair{QSize(1366, 690), "laptop"},
                                     std::pair{QSize(1680, 1050), "large"}}) {
        frm.resize(size);
        for (const auto& [page, widget] : pages) {
            frm.ShowPage(widget);
            ok &= Save(&frm, QString("%1/page-%2-%3.png").arg(out, page, name));
        }
    }

    const std::pair<const char*, TSettingsPages::TEditorKind> editors[] = {
        {"email", TSettingsPages::TEditorKind::Email},
        {"sms", TSettingsPages::TEditorKind::SMS},
        {"pushover", TSettingsPages::TEditorKind::Pushover}};
    // Runs parallel to editors: index i must mean the same channel in both. The names must also
    // equal those under which the default templates were saved above, or the editor has no file to
    // load.
    const char* files[] = {"EmailPhoneMessageTemplate.template", "SMSPhoneMessageTemplate.template",
                           "PushoverPhoneMessageTemplate.template"};
    for (int i = 0; i < 3; ++i) {
        auto editor = CreateTemplateEditor(editors[i].second, &frm, Global.ApplicationDataFolder + "/" + files[i], 0);
        editor->show();
        // Taken at the size the editor opens with; the resize for the large picture has to come
        // after it.
        ok &= Save(editor.get(), QString("%1/editor-%2-min.png").arg(out, editors[i].first));
        editor->resize(1400, 900);
        ok &= Save(editor.get(), QString("%1/editor-%2-large.png").arg(out, editors[i].first));
        editor->hide();
    }
    // Delivery History on an entry with a delivered, a retrying and a held
    // recipient, and the transcript of an email test message.
    frm.resize(QSize(1366, 690));
    {
        // The dialog lives on the stack but has frm as its parent. The block ends its life before
        // the form's, which matters because a Qt parent deletes the children it still has.
        TfrmDeliveryHistory history(TDeliveryStatus(Global.ApplicationDataFolder).LedgerPath(), &frm);
        history.ShowEntry({TDeliveryChannel::Email, 3100});
        history.edtSearch->setText("brightwater");
        history.show();
        ok &= Save(&history, QString("%1/delivery-history.png").arg(out));
    }
    {
        // EHLO appears twice because a client must greet again after STARTTLS, and the second
        // reply no longer offers STARTTLS. The queue ID in the summary is the one in the last 250
        // line, so keep the two the same.
        const TTestMessageReport report{
            "PASSED",
            "The mail server took the test message for anna.berg@brightwater-dental.co.uk: 250 2.0.0 OK queued as 4F2A1",
            {"S: 220 mail.brightwater-dental.co.uk ESMTP ready", "C: EHLO reception-pc",
             "S: 250-mail.brightwater-dental.co.uk", "S: 250-SIZE 52428800", "S: 250-STARTTLS",
             "S: 250 AUTH PLAIN LOGIN", "C: STARTTLS", "S: 220 2.0.0 Ready to start TLS", "C: EHLO reception-pc",
             "S: 250-mail.brightwater-dental.co.uk", "S: 250 AUTH PLAIN LOGIN", "C: AUTH PLAIN ********",
             "S: 235 2.7.0 Authentication successful", "C: MAIL FROM:<reception@brightwater-dental.co.uk>",
             "S: 250 2.1.0 Ok", "C: RCPT TO:<anna.berg@brightwater-dental.co.uk>", "S: 250 2.1.5 Ok", "C: DATA",
             "S: 354 End data with <CR><LF>.<CR><LF>", "S: 250 2.0.0 OK queued as 4F2A1", "C: QUIT",
             "S: 221 2.0.0 Bye"}};
        TfrmTestTranscript transcript(TDeliveryChannel::Email, report, &frm);
        transcript.show();
        ok &= Save(&transcript, QString("%1/send-test-message.png").arg(out));
    }
    frm.hide();
    // A failed picture makes the exit code 1, so a script that runs this can tell.
    return ok ? 0 : 1;
}
