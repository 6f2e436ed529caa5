/*
 * Answers each request for a box or file dialog either from queues filled beforehand or by opening
 * the real Qt window. All the static methods share one state object, which holds the queues and a
 * record of what was asked. Show takes the next queued answer, and the file dialogs take the next
 * queued file name. The record is kept for answered requests only; real windows leave no trace in
 * it.
 */
#include "manager/MessageDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include <deque>

namespace manager {

namespace {

// Answers and FileNames are used up from the front. Shown grows until ClearShown is called, while
// the Last fields hold just the latest request.
struct TTestState {
    bool On = false;
    std::deque<TMessageDialogs::TAnswer> Answers;
    std::deque<QString> FileNames;
    QStringList Shown;
    QString LastDetails;
    QString LastFolder;
    QString LastFilter;
};

TTestState& State()
{
    // Created on first use, so it is ready however early a dialog is asked for, and it lives until
    // the program ends.
    static TTestState state;
    return state;
}

// Has to agree with the default button that Show sets on a real box, so that an unanswered box in
// a test behaves like pressing Enter.
TMessageDialogs::TAnswer DefaultAnswer(TMessageDialogs::TButtons buttons)
{
    switch (buttons) {
    case TMessageDialogs::TButtons::YesNo: return TMessageDialogs::TAnswer::No;
    case TMessageDialogs::TButtons::YesNoCancel: return TMessageDialogs::TAnswer::Cancel;
    default: return TMessageDialogs::TAnswer::Ok;
    }
}

QMessageBox::Icon BoxIcon(TMessageDialogs::TIcon icon)
{
    switch (icon) {
    case TMessageDialogs::TIcon::Warning: return QMessageBox::Warning;
    case TMessageDialogs::TIcon::Error: return QMessageBox::Critical;
    case TMessageDialogs::TIcon::Question: return QMessageBox::Question;
    default: return QMessageBox::Information;
    }
}

QMessageBox::StandardButtons BoxButtons(TMessageDialogs::TButtons buttons)
{
    switch (buttons) {
    case TMessageDialogs::TButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case TMessageDialogs::TButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

// Takes an int because that is what QMessageBox::exec() returns: the value of the standard button
// pressed.
TMessageDialogs::TAnswer FromButton(int button)
{
    switch (button) {
    case QMessageBox::Yes: return TMessageDialogs::TAnswer::Yes;
    case QMessageBox::No: return TMessageDialogs::TAnswer::No;
    case QMessageBox::Cancel: return TMessageDialogs::TAnswer::Cancel;
    default: return TMessageDialogs::TAnswer::Ok;
    }
}

// In test mode: the next queued file name, or empty (cancelled).
QString TakeFileName()
{
    // A reference, so that taking a name removes it from the shared queue.
    auto& names = State().FileNames;
    if (names.empty())
        return {};
    QString name = names.front();
    names.pop_front();
    return name;
}

// A queued answer is enough to suppress a message box even with test mode off; once the queue is
// empty, real boxes open again. The file dialogs look at On alone, so a queued file name has no
// effect until test mode is on.
bool Answering() { return State().On || !State().Answers.empty(); }

// In test mode: the next queued file name, or empty (cancelled); the folder
// and filter are kept for the tests to look at.
QString AnswerFileDialog(const QString& dir, const QString& filter)
{
    State().LastFolder = dir;
    State().LastFilter = filter;
    return TakeFileName();
}

}  // namespace

TMessageDialogs::TAnswer TMessageDialogs::Show(QWidget* parent, TIcon icon, const QString& title,
                                               const QString& text, TButtons buttons, const QString& details)
{
    if (Answering()) {
        // Recorded before the answer is chosen, so boxes that fall back to the default are listed
        // too. Example in test mode with only Yes queued: the first YesNo box returns Yes, the
        // second returns No, and Shown holds both texts.
        State().Shown.append(text);
        State().LastDetails = details;
        auto& answers = State().Answers;
        if (answers.empty())
            return DefaultAnswer(buttons);
        TAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QMessageBox box(BoxIcon(icon), title, text, BoxButtons(buttons), parent);
    if (!details.isEmpty())
        box.setDetailedText(details);
    // Enter then picks the button that declines: No, or Cancel where there is one. A box with just
    // Ok needs no choice.
    if (buttons != TButtons::Ok)
        box.setDefaultButton(buttons == TButtons::YesNo ? QMessageBox::No : QMessageBox::Cancel);
    return FromButton(box.exec());
}

QString TMessageDialogs::GetOpenFileName(QWidget* parent, const QString& caption,
                                         const QString& dir, const QString& filter)
{
    if (State().On)
        return AnswerFileDialog(dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString TMessageDialogs::GetSaveFileName(QWidget* parent, const QString& caption,
                                         const QString& dir, const QString& filter)
{
    if (State().On)
        return AnswerFileDialog(dir, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString TMessageDialogs::GetExistingDirectory(QWidget* parent, const QString& caption,
                                              const QString& dir)
{
    // A folder dialog has no filter, so the recorded filter becomes empty and does not keep the
    // one from an earlier file dialog.
    if (State().On)
        return AnswerFileDialog(dir, {});
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

void TMessageDialogs::SetTestMode(bool on)
{
    State().On = on;
    // Leftover answers must go, since Answering() would otherwise still let them reply in place of
    // a real box. The recorded texts, details, folder and filter stay readable.
    if (!on) {
        State().Answers.clear();
        State().FileNames.clear();
    }
}

void TMessageDialogs::QueueAnswer(TAnswer answer) { State().Answers.push_back(answer); }
void TMessageDialogs::QueueFileName(const QString& fileName) { State().FileNames.push_back(fileName); }
QStringList TMessageDialogs::ShownTexts() { return State().Shown; }
void TMessageDialogs::ClearShown() { State().Shown.clear(); }
QString TMessageDialogs::LastDetails() { return State().LastDetails; }
QString TMessageDialogs::LastDialogFolder() { return State().LastFolder; }
QString TMessageDialogs::LastDialogFilter() { return State().LastFilter; }
bool TMessageDialogs::TestMode() { return State().On; }
// Adds to the texts only; LastDetails still belongs to the last box that went through Show.
void TMessageDialogs::RecordShown(const QString& text) { State().Shown.append(text); }

}  // namespace manager
