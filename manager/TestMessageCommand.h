#pragma once
// "Send Test Message..." on the Email, SMS and Pushover settings pages: asks
// for one recipient, has the running service send one test message with the
// settings as saved in the database (over the command channel, beside the
// window), and shows the outcome and the transcript in a dialog with a Copy
// button.
#include <QDialog>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "common/TestMessage.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace manager {

// The outcome and the transcript of one test message.
class TfrmTestTranscript : public QDialog {
    Q_OBJECT
public:
    TfrmTestTranscript(TDeliveryChannel channel, const TTestMessageReport& report, QWidget* parent = nullptr);

    // Summary and transcript as Copy puts them on the clipboard.
    QString TranscriptText() const { return FText; }

    QLabel* lblSummary;
    QPlainTextEdit* memTranscript;
    QPushButton* btnCopy;

public slots:
    void CopyToClipboard();

private:
    QString FText;
};

class TTestMessageCommand : public QObject {
    Q_OBJECT
public:
    // unsavedChanges tells whether the pages hold edits not saved yet;
    // runtimeDir is the command channel's folder (empty: runtime_dir).
    TTestMessageCommand(QWidget* window, std::function<bool()> unsavedChanges,
                        std::function<QString()> runtimeDir);

    // Asks for the recipient: nothing when cancelled. Tests put their answer in.
    std::function<std::optional<QString>(const QString& title, const QString& prompt)> AskRecipient;
    // Shows the transcript; modally unless a test puts its own in.
    std::function<void(TfrmTestTranscript&)> ShowTranscript;
    // How long the service may take to answer (a mail server's time-outs).
    int AnswerWaitMs = 3 * 60 * 1000;

    // The question, with the note on unsaved changes when there are some.
    static QString Prompt(TDeliveryChannel channel, bool unsaved);
    // The service's answer to the request, or what went wrong on the way.
    static TTestMessageReport Request(const std::string& runtimeDir, const TTestMessageRequest& request,
                                      int answerWaitMs);

public slots:
    void Run(TDeliveryChannel channel);

private:
    QWidget* FWindow;
    std::function<bool()> FUnsavedChanges;
    std::function<QString()> FRuntimeDir;
};

}  // namespace manager
