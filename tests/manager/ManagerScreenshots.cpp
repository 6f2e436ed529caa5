// Not a test: draws the main window with each page current, at the minimum
// size, maximised on a 1366 x 768 laptop (less a panel and the title bar) and
// at a large size, into PNG files for looking at.
//   manager_screenshots <folder>
#include <QDir>
#include <QTest>
#include <QFile>
#include <QPixmap>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "manager/About.h"
#include "common/CommandChannel.h"
#include "common/DeliveryLedger.h"
#include "manager/ErrorDialogs.h"
#include "manager/ManagerDataModule.h"
#include "manager/ManagerGlobals.h"
#include "common/LocalSettings.h"
#include "manager/ManagerApplication.h"
#include "tests/support/ManagerTestSupport.h"
#include "manager/MessageDialogs.h"
#include "manager/ServiceControl.h"

using namespace manager;

namespace {

// A few entries in the queue.
const TMessageQueueList kSampleQueue = {
    {101, "2024-03-09 09:12:00", 5012, "Phone Message", "Email",
     "ann.lee@example.org\r\nfront.desk@example.org", "Call from Brenda Ortiz"},
    {102, "2024-03-09 09:12:00", 5012, "Phone Message", "SMS", "+15550100", "Call from Brenda Ortiz"},
    {103, "2024-03-09 09:40:00", 5013, "Text Message", "Pushover", "uQiRzpo4DXghDmr9QzzfQu27cmVRsG",
     "Delivery at the loading dock"},
};

// What the service's ledger says about them: delivered to one of two,
// retrying, held.
void WriteSampleLedger(const QString& dataFolder)
{
    // mkpath also succeeds on a folder that exists, so it does no harm that WriteSampleLog has
    // already made this one on its way to Logs.
    QDir().mkpath(dataFolder);
    TDeliveryLedger ledger(TDeliveryLedger::PathIn(dataFolder.toStdString()));
    const std::time_t now = std::time(nullptr);
    // The channel, number and recipients repeat those in kSampleQueue. Change both places
    // together, or the results no longer belong to the queued messages.
    ledger.Plan({TDeliveryChannel::Email, 101}, {"ann.lee@example.org", "front.desk@example.org"}, now);
    ledger.Record({TDeliveryChannel::Email, 101}, {"ann.lee@example.org", TDeliveryOutcome::Delivered, "250 2.0.0 OK", {}}, now);
    ledger.Record({TDeliveryChannel::Email, 101},
                  {"front.desk@example.org", TDeliveryOutcome::TemporaryFailure, "451 4.7.1 Greylisted, try again", {}},
                  now);
    ledger.Plan({TDeliveryChannel::SMS, 102}, {"+15550100"}, now);
    ledger.Record({TDeliveryChannel::SMS, 102},
                  {"+15550100", TDeliveryOutcome::TemporaryFailure, "HTTP 503 Service Unavailable", {}}, now);
    // The permanent failure gives this message its held state; the temporary ones above stand for
    // messages that are tried again.
    ledger.Plan({TDeliveryChannel::Pushover, 103}, {"uQiRzpo4DXghDmr9QzzfQu27cmVRsG"}, now);
    ledger.Record({TDeliveryChannel::Pushover, 103},
                  {"uQiRzpo4DXghDmr9QzzfQu27cmVRsG", TDeliveryOutcome::PermanentFailure, "user key is invalid", {}},
                  now);
}

void WriteSampleLog(const QString& folder)
{
    QDir().mkpath(folder);
    QFile file(folder + "/Orvalet2024-03-09.log");
    if (!file.open(QIODevice::WriteOnly))
        return;
    QTextStream out(&file);
    const char* lines[] = {"Orvalet Service Started - Version 6.0.0", "There is 1 message to process.",
                           "Email sent to ann.lee@example.org", "Clearing message queue."};
    // The minute is written without padding, so starting at 10 keeps it at two digits: the four
    // lines run from 09:10 to 09:13.
    int minute = 10;
    for (const char* line : lines)
        out << "2024-03-09  09:" << minute++ << ":00  " << line << "\r\n";
}

}  // namespace

// Prepares a temporary environment with sample files, starts the main window on a fake data module
// and takes the pictures in four rounds: the pages, Send Now in progress, the About box and the
// error dialog. Returns 2 when no folder is given.
int main(int argc, char** argv)
{
    TManagerApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: manager_screenshots <folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    // Locals are destroyed in reverse order, so env outlives dm, and dm outlives the window that
    // refers to it. The sample files are written before the window starts.
    TManagerTestEnvironment env;
    WriteSampleLog(env.DataFolder() + "/Logs");
    WriteSampleLedger(env.DataFolder());
    TFakeDataModule dm;
    dm.Queue = kSampleQueue;
    dm.Row.Active = true;
    dm.Row.ProcessEmails = true;
    auto frm = StartMainWindow(dm);
    // The check goes on after this call returns. Waiting for it, at most 10 seconds, lets the
    // pictures show a settled status; after a timeout they are taken anyway.
    frm->UpdateServiceStatus(false);
    (void)QTest::qWaitFor([&] { return !frm->ServiceCheckRunning(); }, 10000);
    frm->LoadMessageQueueGrid();
    const struct {
        const char* Name;
        QWidget* Page;
    } pages[] = {
        {"activity-log", frm->tabActivityLog},     {"message-queue", frm->tabMessageQueue},
        {"general-settings", frm->tabGeneralSettings}, {"email-settings", frm->tabEmailSettings},
        {"sms-settings", frm->tabSMSSettings},     {"pushover-settings", frm->tabPushover},
    };
    // Three sizes and six pages give 18 pictures, with names such as activity-log-1366x690.png.
    // The height 690 is the laptop's 768 less 78 for the panel and the title bar.
    const QSize sizes[] = {frm->minimumSize(), QSize(1366, 690), QSize(1600, 1000)};
    for (QSize size : sizes) {
        frm->resize(size);
        for (const auto& p : pages) {
            frm->ShowPage(p.Page);
            // Resizing and changing the page leave events waiting; running them first lets grab()
            // draw the settled page.
            ProcessPendingEvents();
            const QString file = QString("%1/%2-%3x%4.png").arg(out, p.Name).arg(size.width()).arg(size.height());
            frm->grab().save(file);
            std::printf("%s\n", qPrintable(file));
        }
    }
    // Send Now while the service works through its cycle.
    TCommandChannelListener service(
        kServiceCommandPort, [](int, const std::string&) { std::this_thread::sleep_for(std::chrono::seconds(2)); },
        env.RuntimeDir().toStdString());
    // This listener takes the place of the service. Its handler sleeps for 2 seconds, so Send Now
    // is still running when the picture is taken 300 ms after the trigger.
    service.Start();
    frm->ShowPage(frm->tabMessageQueue);
    for (QSize size : sizes) {
        frm->resize(size);
        frm->actSendNow->trigger();
        // qWait keeps the event loop turning, which a plain sleep would not, so the window can
        // show the running state. The longer wait at the end of the round lets this send finish
        // before the next trigger.
        QTest::qWait(300);
        const QString file = QString("%1/send-now-%2x%3.png").arg(out).arg(size.width()).arg(size.height());
        frm->grab().save(file);
        std::printf("%s\n", qPrintable(file));
        (void)QTest::qWaitFor([&] { return !frm->SendNowRunning(); }, 10000);
    }
    service.Stop();

    // A child on the stack must be gone before its parent deletes its children. Declaring it after
    // frm ensures that.
    TfrmAbout about("6.0.0", frm.get());
    about.show();
    ProcessPendingEvents();
    about.grab().save(out + "/about.png");
    std::printf("%s\n", qPrintable(out + "/about.png"));

    // The connection failure dialog as a user meets it.
    TMessageDialogs::SetTestMode(false);
    // ShowErrorDialog blocks until its box is closed, so the timer has to be started first. It
    // fires inside the dialog's own event loop after half a second, takes the picture and closes
    // the box, which lets the call return.
    QTimer::singleShot(500, [out] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->grab().save(out + "/connection-error.png");
            box->close();
        }
    });
    ShowErrorDialog("Unable to connect to server!",
                    "A connection could not be established with the Quorvel Server at 192.0.2.10",
                    "connection to server at \"192.0.2.10\", port 12600 failed: Connection refused. Is the server "
                    "running on that host and accepting TCP/IP connections?\n\nThe Manager looks for the server at "
                    "192.0.2.10, port 12600. " + ToQ(ServerSettingsSentence()),
                    "Check to make sure that the server is running.");
    std::printf("%s\n", qPrintable(out + "/connection-error.png"));
    return 0;
}
