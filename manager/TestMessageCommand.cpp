/*
 * Has the running service send one test message and shows what came of it. Run asks for a
 * recipient, checks it, passes the request to the service through RunBeside and opens the
 * transcript dialog on the report. When no answer arrives, Request builds a report itself, so the
 * dialog shows success and failure alike. The question and the display go through replaceable
 * functions, which the constructor fills with modal dialogs.
 */
#include "manager/TestMessageCommand.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/CommandChannel.h"
#include "common/CommandChannelSupport.h"
#include "manager/BackgroundCall.h"
#include "manager/MessageDialogs.h"

namespace manager {

namespace {

// The phrase is set into the sentence built by Prompt, so it has to read well between "to" and
// "you type here".
QString WhatToAskFor(TDeliveryChannel channel)
{
    switch (channel) {
    case TDeliveryChannel::Email: return QObject::tr("the email address");
    case TDeliveryChannel::SMS: return QObject::tr("the mobile phone number");
    case TDeliveryChannel::Pushover: return QObject::tr("the Pushover device name");
    }
    return {};
}

QString ChannelTitle(TDeliveryChannel channel)
{
    switch (channel) {
    case TDeliveryChannel::Email: return QObject::tr("Email");
    case TDeliveryChannel::SMS: return QObject::tr("SMS");
    case TDeliveryChannel::Pushover: return QObject::tr("Pushover");
    }
    return {};
}

QString DialogTitle(TDeliveryChannel channel) { return QObject::tr("Send Test Message - %1").arg(ChannelTitle(channel)); }

}  // namespace

// --- The transcript dialog ---------------------------------------------------

TfrmTestTranscript::TfrmTestTranscript(TDeliveryChannel channel, const TTestMessageReport& report, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(DialogTitle(channel));
    resize(720, 480);
    auto* layout = new QVBoxLayout(this);
    lblSummary = new QLabel(QString::fromStdString(report.Summary), this);
    lblSummary->setObjectName("lblSummary");
    lblSummary->setWordWrap(true);
    lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = lblSummary->font();
    bold.setBold(true);
    lblSummary->setFont(bold);
    layout->addWidget(lblSummary);

    QString transcript;
    for (const auto& line : report.Transcript)
        transcript += QString::fromStdString(line) + "\n";
    memTranscript = new QPlainTextEdit(transcript, this);
    memTranscript->setObjectName("memTranscript");
    memTranscript->setReadOnly(true);
    memTranscript->setLineWrapMode(QPlainTextEdit::NoWrap);
    memTranscript->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The placeholder is visible only while the text is empty, so it stands in for a transcript
    // without lines.
    if (report.Transcript.empty())
        memTranscript->setPlaceholderText(tr("Nothing was exchanged with the peer."));
    layout->addWidget(memTranscript, 1);
    // The text is taken now because the dialog keeps no reference to the report; Copy works from
    // this string later.
    FText = QString::fromStdString(report.Text());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // ActionRole keeps the dialog open after a click. The Close button has the reject role, so it
    // arrives through the rejected signal below.
    btnCopy = buttons->addButton(tr("&Copy"), QDialogButtonBox::ActionRole);
    btnCopy->setObjectName("btnCopy");
    connect(btnCopy, &QPushButton::clicked, this, &TfrmTestTranscript::CopyToClipboard);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TfrmTestTranscript::CopyToClipboard() { QApplication::clipboard()->setText(FText); }

// --- The command ---------------------------------------------------------------

TTestMessageCommand::TTestMessageCommand(QWidget* window, std::function<bool()> unsavedChanges,
                                         std::function<QString()> runtimeDir)
    : QObject(window), FWindow(window), FUnsavedChanges(std::move(unsavedChanges)), FRuntimeDir(std::move(runtimeDir))
{
    // Cancel gives nullopt, whereas OK on an empty field gives an empty string. Run ends silently
    // on the first but passes the second to the recipient check.
    AskRecipient = [this](const QString& title, const QString& prompt) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(FWindow, title, prompt, QLineEdit::Normal, {}, &ok);
        return ok ? std::optional<QString>(text) : std::nullopt;
    };
    ShowTranscript = [](TfrmTestTranscript& dialog) { dialog.exec(); };
}

QString TTestMessageCommand::Prompt(TDeliveryChannel channel, bool unsaved)
{
    QString prompt = tr("The service sends one short test message to %1 you type here:").arg(WhatToAskFor(channel));
    // The note goes in front of the question, with a blank line between, so the user reads which
    // settings apply before typing.
    if (unsaved)
        prompt = tr("The settings have unsaved changes: the test uses the settings as saved in the database.") +
                 "\n\n" + prompt;
    return prompt;
}

TTestMessageReport TTestMessageCommand::Request(const std::string& runtimeDir, const TTestMessageRequest& request,
                                                int answerWaitMs)
{
    const TSendResult result =
        SendCommand(runtimeDir, kServiceCommandPort, 0, EncodeTestMessageRequest(request), answerWaitMs);
    // The first answer is taken as the report. front() needs at least one entry, so this relies on
    // Answers being filled whenever Delivered is above zero.
    if (result.Delivered > 0)
        return DecodeTestMessageReport(result.Answers.front());
    TTestMessageReport report;
    // A request still waiting may yet be carried out, so the summary leaves the outcome open
    // instead of reporting a failure.
    if (result.Waiting > 0)
        report.Summary = "The service has not answered in time; its activity log will tell the outcome.";
    else
        report.Summary = "No running Orvalet service was reached: start the service, or run "
                         "\"Orvalet6 --send-test\" on the computer where it runs.";
    // Problems met on the way take the place of the transcript lines, so the dialog shows them and
    // Copy can include them.
    for (const auto& problem : result.Problems)
        report.Transcript.push_back(problem);
    return report;
}

void TTestMessageCommand::Run(TDeliveryChannel channel)
{
    // Calling an empty std::function throws, so a missing callback is tested first and counts as
    // no unsaved changes.
    const bool unsaved = FUnsavedChanges && FUnsavedChanges();
    const std::optional<QString> typed = AskRecipient(DialogTitle(channel), Prompt(channel, unsaved));
    if (!typed)
        return;
    const std::string recipient = typed->trimmed().toStdString();
    // An empty string means the recipient is acceptable; otherwise the text is the reason, set
    // into the warning after the colon. Nothing has been sent at this point.
    if (const std::string problem = TestRecipientProblem(recipient); !problem.empty()) {
        TMessageDialogs::Show(FWindow, TMessageDialogs::TIcon::Warning, "Orvalet Manager",
                              tr("No test message was sent: %1.").arg(QString::fromStdString(problem)));
        return;
    }
    // A missing callback and one that returns an empty folder both lead to the default folder.
    const QString configured = FRuntimeDir ? FRuntimeDir() : QString();
    const std::string runtimeDir = configured.isEmpty() ? DefaultRuntimeDir() : configured.toStdString();
    const TTestMessageRequest request{channel, recipient};
    // The wait is copied to a local, like the folder and the request. The call below then needs
    // only these locals and the static Request, and reads no member of the command while it runs.
    const int wait = AnswerWaitMs;
    const TTestMessageReport report =
        RunBeside<TTestMessageReport>([&] { return Request(runtimeDir, request, wait); });
    TfrmTestTranscript dialog(channel, report, FWindow);
    ShowTranscript(dialog);
}

}  // namespace manager
