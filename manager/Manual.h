#pragma once
// The Manager's manual: the README that the package installs as
// <prefix>/share/doc/orvalet-manager6/README.md. F1 in the main window and
// Help in the template editors open it with the desktop's viewer (xdg-open,
// which the package recommends), or say where it is when that cannot be done.
#include <QString>

#include <functional>

class QUrl;
class QWidget;

namespace manager {

// Opens a file or web page with the desktop; false when nothing could open it.
using TOpenUrl = std::function<bool(const QUrl&)>;

// The installed manual, found from the program's own folder.
QString DefaultManualFile();
// QDesktopServices::openUrl.
TOpenUrl DesktopOpenUrl();

// Opens the manual, or tells the user where it is expected (missing) or
// where it is (no viewer could open it).
void ShowManual(QWidget* parent, const QString& manualFile, const TOpenUrl& openUrl);

}  // namespace manager
