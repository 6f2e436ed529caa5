#pragma once
// Command boundary for the Manager's pages and editors: a failure inside a
// command (database error, unreadable or unwritable file) ends that command
// and is shown in an error box; the window stays open.
#include <QString>

#include <exception>
#include <utility>

#include "manager/BackgroundCall.h"
#include "manager/ManagerApplication.h"

class QWidget;

namespace manager {

// Title of the pages' message boxes: the application's title.
QString BoxTitle();

// Asks a question (confirmation icon, Yes and No); true on Yes.
bool ConfirmYesNo(QWidget* parent, const QString& question);

// Shows the failure's message in an error box (error icon, OK), details
// behind its details button.
void ShowCommandError(QWidget* parent, const QString& message, const QString& details = {});

// Runs one command; returns false when it failed (the failure was shown).
template <typename F>
bool RunCommand(QWidget* parent, F&& command)
{
    try {
        std::forward<F>(command)();
        return true;
    } catch (const EWaitAbandoned&) {
        // The window closed while the command waited: nobody to tell.
    } catch (const std::exception& e) {
        ShowCommandError(parent, QString::fromUtf8(e.what()), ExceptionDetails(e));
    } catch (...) {
        ShowCommandError(parent, QStringLiteral("Unknown error"));
    }
    return false;
}

}  // namespace manager
