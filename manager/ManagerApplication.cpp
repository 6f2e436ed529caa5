/*
 * Turns exceptions that escape Qt event handlers into an error box and carries out requests to
 * quit. notify catches what a handler throws and calls ShowCurrentException, which throws it again
 * to sort it by type and passes the text to ShowApplicationError. RequestTerminate runs the
 * handler held in one function-local static if SetTerminateHandler has filled it, and otherwise
 * posts a quit.
 */
#include "manager/ManagerApplication.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

#include "manager/BackgroundCall.h"
#include "manager/ManagerDataModule.h"
#include "manager/MessageDialogs.h"

namespace manager {

namespace {

std::function<void()>& TerminateHandler()
{
    static std::function<void()> handler;
    return handler;
}

}  // namespace

TManagerApplication::TManagerApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    // No display name: Qt would append it to every window title.
    setApplicationName("Orvalet Manager");
}

bool TManagerApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        // False tells Qt that the receiver did not handle the event.
        return false;
    }
}

void ShowApplicationError(const QString& message, const QString& details)
{
    TMessageDialogs::Show(QApplication::activeWindow(), TMessageDialogs::TIcon::Error,
                          "Orvalet Manager", message, TMessageDialogs::TButtons::Ok, details);
}

QString ExceptionDetails(const std::exception& e)
{
    if (const auto* unreachable = dynamic_cast<const EServerUnreachable*>(&e))
        return QString::fromStdString(unreachable->Details());
    return {};
}

void ShowCurrentException()
{
    try {
        throw;
    } catch (const EWaitAbandoned&) {
        // The window closed while the command waited: nobody to tell.
    } catch (const std::exception& e) {
        ShowApplicationError(QString::fromUtf8(e.what()), ExceptionDetails(e));
    } catch (...) {
        ShowApplicationError("An unknown error occurred.");
    }
}

void RequestTerminate()
{
    if (TerminateHandler()) {
        TerminateHandler()();
        return;
    }
    // Queued, so the quit waits in the event queue: called directly before the event loop runs,
    // quit() would have no effect.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void SetTerminateHandler(std::function<void()> handler) { TerminateHandler() = std::move(handler); }

}  // namespace manager
