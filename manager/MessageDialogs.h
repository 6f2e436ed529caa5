#pragma once
// Every message box and file dialog of the Manager goes through here, so that
// tests can answer them in advance instead of hanging on a modal window.
#include <QString>
#include <QStringList>

class QWidget;

namespace manager {

class TMessageDialogs {
public:
    enum class TAnswer { Ok, Yes, No, Cancel };
    enum class TIcon { Information, Warning, Error, Question };
    enum class TButtons { Ok, YesNo, YesNoCancel };

    // Shows a standard message box and returns the button pressed. Details,
    // when given, stay behind the box's details button.
    static TAnswer Show(QWidget* parent, TIcon icon, const QString& title, const QString& text,
                        TButtons buttons = TButtons::Ok, const QString& details = {});

    // File and folder dialogs; an empty result means cancelled.
    static QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter);
    static QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter);
    static QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);

    // Tests: queue answers (used first in, first out) and read what was shown.
    // With answers queued, no window is opened; a box without a queued answer
    // in test mode returns its default button (Ok, No or Cancel) and records it.
    static void SetTestMode(bool on);
    static void QueueAnswer(TAnswer answer);
    static void QueueFileName(const QString& fileName);
    static QStringList ShownTexts();
    // The details of the last box shown, and the folder and filter the last
    // file dialog was opened with.
    static QString LastDetails();
    static QString LastDialogFolder();
    static QString LastDialogFilter();
    static void ClearShown();
    // For other boxes of ours (the error dialog): whether test mode is on,
    // and recording a text as shown.
    static bool TestMode();
    static void RecordShown(const QString& text);
};

}  // namespace manager
