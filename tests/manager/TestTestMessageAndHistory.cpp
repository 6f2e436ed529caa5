// Send Test Message from the channel pages against a service object on the
// SMTP stand-in and the HTTP stub, over the command channel; Delivery History
// from the queue page (context menu, double-click, Enter) and its search box,
// on a ledger with delivered, retrying and held recipients.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "common/CommandChannel.h"
#include "common/LocalSettings.h"
#include "manager/DeliveryHistoryDialog.h"
#include "manager/ManagerGlobals.h"
#include "manager/MessageQueueModel.h"
#include "manager/MessageQueueView.h"
#include "manager/SettingsPageWidgets.h"
#include "manager/SettingsPages.h"
#include "manager/TestMessageCommand.h"
#include "service/ChannelModuleFactories.h"
#include "service/Globals.h"
#include "service/Main.h"
#include "tests/support/HistoryLedger.h"
#include "tests/support/HttpStub.h"
#include "tests/support/ManagerTestSupport.h"
#include "tests/support/MemoryDataModule.h"
#include "tests/support/SmtpTestServer.h"

using namespace manager;

namespace {

// The service object in this process, listening on the Manager's command channel.
class TInProcessService {
public:
    // The settings are filled in before the service object is built from them, and the listener
    // starts last, so no command can come in before the service is prepared and the answer handler
    // is set.
    TInProcessService(const std::string& runtimeDir, int smtpPort, const std::string& httpUrl)
    {
        ::ResetGlobal();
        Dm.Email.MailServer = "127.0.0.1";
        Dm.Email.MailPort = smtpPort;
        Dm.Email.SenderEmail = "reception@example.test";
        Dm.Email.AccountUsername = "mailer";
        Dm.Email.AccountPassword = "s3cret-mail-pw";
        Dm.Email.AuthenticationMethods.Authentication = 1;
        Dm.SMS.Provider = "SMS Global";
        Dm.SMS.GatewayURL = httpUrl;
        Dm.SMS.Password = "s3cret-sms-pw";
        Dm.Pushover.ApplicationKey = "appTOKENsecret";
        Dm.Pushover.UserKey = "userKEYsecret";
        Service = std::make_unique<::TfrmMain>(Dm, ChannelModuleFactories(Dm));
        Service->PrepareForCommand();
        Listener = std::make_unique<TCommandChannelListener>("O6", nullptr, runtimeDir, std::nullopt);
        // The handler reaches Service through this, so the listener must not outlive either of
        // them.
        Listener->SetAnswerHandler([this](int type, const std::string& b) { return Service->AppCommsAnswer(type, b); });
        Listener->Start();
    }
    ~TInProcessService()
    {
        // The listener goes first: its handler calls Service, so a command that arrived after
        // Service was reset would go through a null pointer.
        Listener.reset();
        Service.reset();
        ::ResetGlobal();
    }

    // Declared before Dm because Dm is constructed with it, and members are initialised in the
    // order of their declaration.
    TStringList Calls;
    TMemoryDataModule Dm{Calls};
    std::unique_ptr<::TfrmMain> Service;
    std::unique_ptr<TCommandChannelListener> Listener;
};

// Runs both ends of the command channel in one process: the window and the in-process service meet
// in the same runtime folder. Hooks on the command take the place of the two dialogs, so one click
// on a page button runs the whole exchange and leaves its results in the lists below.
class ManagerTestMessage : public TWithHttpStub<> {
protected:
    void SetUp() override
    {
        TWithHttpStub::SetUp();
        // Pushover's address comes from the local settings, while the SMS gateway's is handed to
        // the service as a setting. Both lead to the same stub and differ only in path, so the
        // stub's request count covers the two channels together.
        LocalSettings().Set("pushover_api_url", stub->Url("/1/messages.json"));
        LocalSettings().Set("http_timeout", "5");
        service = std::make_unique<TInProcessService>(Env.RuntimeDir().toStdString(), smtp.Port(),
                                                      stub->Url("/sms"));
        window = StartMainWindow(Dm);
        command = window->findChild<TTestMessageCommand*>("TestMessageCommand");
        ASSERT_NE(command, nullptr);
        // Stands in for the recipient prompt: it records the prompt and answers with Recipient,
        // which a test must therefore set before it clicks. It always returns a value, so a
        // cancelled prompt is not covered here.
        command->AskRecipient = [this](const QString&, const QString& prompt) -> std::optional<QString> {
            Prompts << prompt;
            return Recipient;
        };
        // The dialog is read while it exists, inside the hook. Pressing its copy button here lets
        // a test compare the clipboard with the transcript afterwards.
        command->ShowTranscript = [this](TfrmTestTranscript& dialog) {
            Summaries << dialog.lblSummary->text();
            Transcripts << dialog.TranscriptText();
            dialog.btnCopy->click();
            Copied = QApplication::clipboard()->text();
        };
    }
    void TearDown() override
    {
        // The window is the client of the channel, so it is closed while the service is still
        // there.
        window.reset();
        service.reset();
    }

    TManagerTestEnvironment Env;
    TFakeDataModule Dm;
    // The account must match the one TInProcessService puts in its mail settings. The rejected
    // address is the one used by the refusal test.
    TSmtpTestServer smtp{{.Auth = "mailer:s3cret-mail-pw", .Reject = {"nobody@example.test"}}};
    std::unique_ptr<TInProcessService> service;
    std::unique_ptr<manager::TfrmMain> window;
    // Found as a child of the window, which owns it; the pointer is not valid after window is
    // reset.
    TTestMessageCommand* command = nullptr;
    QString Recipient;
    QStringList Prompts, Summaries, Transcripts;
    QString Copied;
};

TEST_F(ManagerTestMessage, EachChannelPageSendsATestAndShowsTheTranscript)
{
    stub->SetAnswers(TStubAnswer::Text("OK: 0; Sent queued message ID: 941"));
    struct TCase {
        QPushButton* Button;
        QString Recipient;
        QString Expected;  // in the transcript
    };
    const TCase cases[] = {
        {window->SettingsPages()->EmailPage()->btnSendTestMessage, "ann@example.test", "C: RCPT TO:<ann@example.test>"},
        {window->SettingsPages()->SMSPage()->btnSendTestMessage, "+15550001", "Sent queued message ID: 941"},
        {window->SettingsPages()->PushoverPage()->btnSendTestMessage, "phone1", "device=phone1"},
    };
    for (const auto& c : cases) {
        // The last case is recognised by its address, which works only because the loop takes the
        // cases by reference. A case added or moved must keep Pushover at index 2, or the JSON
        // answer is set for the wrong channel.
        if (&c == &cases[2])
            stub->SetAnswers(TStubAnswer::Json(R"({"status":1,"request":"r1"})"));
        EXPECT_EQ(c.Button->text(), QString("Send Test Message\u2026"));
        Recipient = c.Recipient;
        c.Button->click();
        ASSERT_FALSE(Transcripts.isEmpty()) << c.Recipient.toStdString();
        // Taking the entry out empties the list again, so the check above shows for each case that
        // this click produced a transcript of its own.
        const QString text = Transcripts.takeLast();
        EXPECT_TRUE(text.contains(c.Expected)) << text.toStdString();
        EXPECT_TRUE(Summaries.takeLast().contains("took the test message")) << text.toStdString();
        // These are the strings TInProcessService stores. If one is changed there and not here,
        // this check still passes but no longer tests anything.
        for (const char* secret : {"s3cret-mail-pw", "s3cret-sms-pw", "appTOKENsecret", "userKEYsecret"})
            EXPECT_FALSE(text.contains(secret)) << secret;
        EXPECT_EQ(Copied, text);
    }
    // Three cases make one mail and two HTTP requests. A test message belongs to no queue entry,
    // so nothing may be marked as delivered.
    EXPECT_EQ(smtp.Count(), 1u);
    EXPECT_EQ(stub->Count(), 2);
    EXPECT_TRUE(service->Dm.Marks.empty());
}

TEST_F(ManagerTestMessage, ARefusedAddressIsShownAsRefusedAndUnsavedChangesAreNamed)
{
    // The service works from its own settings record, so changes still unsaved in the window have
    // no part in the test; the prompt has to say so.
    window->MarkSettingsChanged();
    Recipient = "nobody@example.test";
    window->SettingsPages()->EmailPage()->btnSendTestMessage->click();
    ASSERT_EQ(Prompts.size(), 1);
    EXPECT_TRUE(Prompts[0].contains("unsaved changes")) << Prompts[0].toStdString();
    ASSERT_EQ(Summaries.size(), 1);
    EXPECT_TRUE(Summaries[0].contains("refused")) << Summaries[0].toStdString();
    // The refusal of the only recipient ends the attempt before a message is taken, yet a
    // transcript is still shown with its summary.
    EXPECT_EQ(smtp.Count(), 0u);
}

TEST_F(ManagerTestMessage, ABadRecipientIsRefusedBeforeTheServiceIsAsked)
{
    // 300 characters with no at sign. The command refuses it by itself: the transcript hook is not
    // called, and the user gets a message instead.
    Recipient = QString(300, 'a');
    window->SettingsPages()->EmailPage()->btnSendTestMessage->click();
    EXPECT_TRUE(Transcripts.isEmpty());
    const QStringList shown = TakeShownTexts();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(shown.last().contains("No test message was sent")) << shown.last().toStdString();
}

TEST(ManagerTestMessageWithoutService, SaysThatNoServiceWasReached)
{
    TManagerTestEnvironment env;
    // No TInProcessService was created, so nothing listens in this runtime folder. The request
    // must come back as a failed report with a readable summary.
    const TTestMessageReport report =
        TTestMessageCommand::Request(env.RuntimeDir().toStdString(), {TDeliveryChannel::Email, "ann@example.test"}, 1000);
    EXPECT_FALSE(report.Passed());
    EXPECT_NE(report.Summary.find("No running Orvalet service"), std::string::npos) << report.Summary;
}

// --- Delivery History ---------------------------------------------------------

class ManagerDeliveryHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ledger file lives in the data folder, so the folder has to exist before the ledger
        // is written.
        QDir().mkpath(Env.DataFolder());
        WriteHistoryLedger(TDeliveryLedger::PathIn(Env.DataFolder().toStdString()));
        TMessageQueue entry;
        // This ID links the queue row to its entry in the ledger; the history is expected under
        // the same number.
        entry.AutoForwardID = 1001;
        entry.MessageID = 5;
        entry.SendMethod = "Email";
        entry.Addresses = "bob@example.test\r\ncarol@example.test\r\ndave@example.test";
        Dm.Queue = {entry};
        window = StartMainWindow(Dm);
        view = window->QueueView();
        // Runs in place of the dialog. The first text is taken before any search, so a plain run
        // adds one item to Shown and a run with Search set adds two: index 0 is the selected
        // entry, index 1 the search result.
        view->ShowHistory = [this](TfrmDeliveryHistory& dialog) {
            // A fixed clock keeps the ledger's entries at the same age whatever day the test runs
            // on.
            dialog.Now = [] { return kHistoryT0 + 3600; };
            Shown << dialog.ShownText();
            if (!Search.isEmpty()) {
                dialog.edtSearch->setText(Search);
                dialog.btnSearch->click();
                Shown << dialog.ShownText();
                Captions << dialog.lblCaption->text();
            }
        };
        window->ShowPage(window->tabMessageQueue);
        view->LoadMessageQueueGrid();
        ProcessPendingEvents();
        // The history opens for the current row, so a cell is made current once the grid is
        // loaded.
        view->Grid()->setCurrentIndex(view->Model()->index(0, TMessageQueueModel::colSubject));
    }

    TManagerTestEnvironment Env;
    TFakeDataModule Dm;
    std::unique_ptr<manager::TfrmMain> window;
    TMessageQueueView* view = nullptr;
    QStringList Shown, Captions;
    QString Search;
};

TEST_F(ManagerDeliveryHistory, TheSelectedEntryShowsEveryRecipientWithEachAttempt)
{
    EXPECT_TRUE(view->Grid()->actions().contains(view->actDeliveryHistory));
    // The ampersand only marks the menu's shortcut key, so it is removed before comparing.
    EXPECT_EQ(view->actDeliveryHistory->text().remove('&'), QString("Delivery History\u2026"));
    view->actDeliveryHistory->trigger();
    ASSERT_EQ(Shown.size(), 1);
    const QString text = Shown[0];
    EXPECT_TRUE(text.contains("Email entry 1001")) << text.toStdString();
    // A recipient's line has two empty columns before its state; the lines of its attempts give
    // time, outcome and the server's answer. Here a 451 is followed by a 250, so the state is
    // Delivered.
    EXPECT_TRUE(text.contains("bob@example.test |  |  | Delivered")) << text.toStdString();
    EXPECT_TRUE(text.contains(HistoryTimeText(kHistoryT0) + " | Temporary failure | 451 try later")) << text.toStdString();
    EXPECT_TRUE(text.contains("Delivered | 250 queued as 17")) << text.toStdString();
    EXPECT_TRUE(text.contains("carol@example.test |  |  | Held: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("Refused | 550 no such user")) << text.toStdString();
    EXPECT_TRUE(text.contains("Retrying: next attempt at " + HistoryTimeText(kHistoryT0 + 720))) << text.toStdString();
}

TEST_F(ManagerDeliveryHistory, DoubleClickAndEnterOpenItToo)
{
    // visualRect is in viewport coordinates, so the mouse events go to the viewport, whereas the
    // key goes to the grid itself.
    const QRect cell = view->Grid()->visualRect(view->Model()->index(0, TMessageQueueModel::colSubject));
    // A press first: the view takes a double-click on the row it was pressed on.
    QTest::mousePress(view->Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(Shown.size(), 1) << "double-click";
    QTest::keyClick(view->Grid(), Qt::Key_Return);
    ASSERT_EQ(Shown.size(), 2) << "Enter";
    EXPECT_TRUE(Shown[0].contains("Email entry 1001"));
    // Both ways must open the same entry, not merely some history.
    EXPECT_EQ(Shown[0], Shown[1]);
}

TEST_F(ManagerDeliveryHistory, TheSearchBoxFindsTheLastWeeksEntriesByPartOfARecipient)
{
    // Part of a phone number, so only the SMS entry may match.
    Search = "5551";
    view->actDeliveryHistory->trigger();
    ASSERT_EQ(Shown.size(), 2);
    EXPECT_TRUE(Shown[1].contains("SMS entry 2002")) << Shown[1].toStdString();
    EXPECT_FALSE(Shown[1].contains("Email entry")) << Shown[1].toStdString();

    // The checks use fixed positions in Shown, so it is cleared before each run. Captions keeps
    // growing, which is why its last item is read.
    Shown.clear();
    // Upper case against a lower-case address: the search ignores case.
    Search = "BOB";  // the entry of ten days ago is not shown
    view->actDeliveryHistory->trigger();
    ASSERT_EQ(Shown.size(), 2);
    EXPECT_TRUE(Shown[1].contains("Email entry 1001"));
    EXPECT_FALSE(Shown[1].contains("Email entry 3003"));

    Shown.clear();
    Search = "nobody";
    view->actDeliveryHistory->trigger();
    EXPECT_TRUE(Shown[1].isEmpty());
    EXPECT_TRUE(Captions.last().contains("No entry of the last 7 days")) << Captions.last().toStdString();
}

}  // namespace
