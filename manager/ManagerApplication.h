#pragma once
// The Manager's application object and its one error box for failures that
// no operation handles itself: the message is shown, the window stays open.
#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

namespace manager {

class TManagerApplication : public QApplication {
public:
    TManagerApplication(int& argc, char** argv);
    // Every event handler runs inside this; an exception that escapes one is
    // shown by ShowApplicationError instead of ending the program.
    bool notify(QObject* receiver, QEvent* event) override;
};

// The application-wide error box (error icon, OK); details, when given, stay
// behind the box's details button.
void ShowApplicationError(const QString& message, const QString& details = {});
// What goes behind the details button for an exception: the server's own
// text when the server could not be reached, otherwise nothing.
QString ExceptionDetails(const std::exception& e);
// Shows the exception being handled; call only inside a catch block.
void ShowCurrentException();

// Runs f; an exception is shown in the application-wide error box.
template <class F>
void RunGuarded(F&& f)
{
    try {
        f();
    } catch (...) {
        ShowCurrentException();
    }
}

// Asks the application to end once control is back in its event loop.
// Tests replace the handler to see that it was asked.
void RequestTerminate();
void SetTerminateHandler(std::function<void()> handler);

}  // namespace manager
