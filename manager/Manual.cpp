/*
 * Finds the manual relative to the program's folder and opens it through a function the caller
 * passes in; when the file is missing or cannot be opened, a message box names its path.
 */
#include "manager/Manual.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "manager/CommandErrors.h"
#include "manager/MessageDialogs.h"

namespace manager {

QString DefaultManualFile()
{
    // For a program in /usr/bin this gives /usr/share/doc/orvalet-manager6/README.md, as cleanPath
    // resolves the "..". Whether the file exists is not checked here.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/doc/orvalet-manager6/README.md");
}

TOpenUrl DesktopOpenUrl()
{
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void ShowManual(QWidget* parent, const QString& manualFile, const TOpenUrl& openUrl)
{
    // Only for the texts shown to the user; the check and the URL use manualFile itself.
    const QString path = QDir::toNativeSeparators(manualFile);
    // isFile() is also false for a folder of that name.
    if (!QFileInfo(manualFile).isFile()) {
        TMessageDialogs::Show(parent, TMessageDialogs::TIcon::Information, BoxTitle(),
                              "The manual was not found. It is expected at " + path + ".");
        return;
    }
    if (!openUrl(QUrl::fromLocalFile(manualFile)))
        TMessageDialogs::Show(parent, TMessageDialogs::TIcon::Information, BoxTitle(),
                              "No program could be found to open the manual (xdg-open opens it when the package "
                              "xdg-utils is installed). The manual is the file " + path + ".");
}

}  // namespace manager
