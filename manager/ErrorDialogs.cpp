/*
 * Keeps an XML error log in memory and on disk, and shows error dialogs whose content is logged
 * first. ErrorLog creates the single TErrorLog on first use, which loads the existing file or
 * starts a new document; each added entry then writes the whole document out again.
 * ShowErrorDialog logs, adds a logging failure to its details, and then either records the text in
 * test mode or opens a modal box.
 */
#include "manager/ErrorDialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSaveFile>
#include <QSysInfo>

#include <memory>

#include <pwd.h>
#include <unistd.h>

#include "manager/MessageDialogs.h"

namespace manager {

namespace {

const char* const kRootName = "QuorvelErrorLog";

QString ProcessUserName()
{
    // The effective user counts here; the USER variable is asked only when the user database has
    // no entry for it.
    if (const passwd* pw = getpwuid(geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

void AddText(QDomDocument& doc, QDomElement& parent, const QString& name, const QString& value)
{
    QDomElement e = doc.createElement(name);
    // As a text node the value is escaped on saving, so "<" or "&" in an error text cannot break
    // the XML.
    e.appendChild(doc.createTextNode(value));
    parent.appendChild(e);
}

std::unique_ptr<TErrorLog>& Instance()
{
    // A static inside the function is built on the first call, and handing out a reference to the
    // pointer lets ErrorLog fill it and ResetErrorLog empty it.
    static std::unique_ptr<TErrorLog> log;
    return log;
}

}  // namespace

TErrorLog::TErrorLog(const QString& folder) : FFileName(folder + "/QuorvelErrorLog.xml")
{
    QDir().mkpath(folder);
    LoadOrCreate();
}

void TErrorLog::LoadOrCreate()
{
    QFile file(FFileName);
    if (file.exists()) {
        // The tests run in order and stop at the first failure. Well-formed XML with another root
        // element counts as unreadable too.
        bool readable = file.open(QIODevice::ReadOnly) && FDocument.setContent(&file)
                        && FDocument.documentElement().tagName() == kRootName;
        file.close();
        if (readable)
            return;
        // Keep what could not be read instead of overwriting it.
        QString backup = FFileName + ".bak";
        // QFile::rename does not replace an existing file, so the older backup has to go first;
        // only the latest one is kept.
        QFile::remove(backup);
        QFile::rename(FFileName, backup);
    }
    // The new document exists in memory only; the file appears with the first saved entry.
    FDocument = QDomDocument();
    FDocument.appendChild(FDocument.createProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-8\""));
    FDocument.appendChild(FDocument.createElement(kRootName));
}

QString TErrorLog::TypeName(int ErrorType)
{
    // etError and unknown numbers share the default text.
    switch (ErrorType) {
    case etDatabaseError: return "Database Error";
    case etException: return "Exception";
    case etInformation: return "Information";
    default: return "Error";
    }
}

int TErrorLog::EntryCount() const
{
    return FDocument.documentElement().elementsByTagName("Data").count();
}

void TErrorLog::AddErrorLogEntry(const QString& ErrorCode, int ErrorType, const QString& ErrorText)
{
    const QDateTime now = QDateTime::currentDateTime();
    QDomElement data = FDocument.createElement("Data");
    AddText(FDocument, data, "LogDate", now.toString("yyyy-MM-dd"));
    AddText(FDocument, data, "LogTime", now.toString("hh:mm:ss:zzz"));
    AddText(FDocument, data, "ComputerName", QSysInfo::machineHostName());
    AddText(FDocument, data, "WindowsUsername", ProcessUserName());
    AddText(FDocument, data, "Username", QString());
    AddText(FDocument, data, "Application", "Quorvel");
    AddText(FDocument, data, "ErrorCode", ErrorCode);
    AddText(FDocument, data, "ErrorType", TypeName(ErrorType));
    AddText(FDocument, data, "ErrorText", ErrorText);
    // The entry joins the document before the save, so after a failed save it stays in memory and
    // is written with the next one that succeeds.
    FDocument.documentElement().appendChild(data);

    // The log holds server texts and user names: readable by its owner only,
    // from the moment the file exists.
    QSaveFile file(FFileName);
    // QSaveFile writes to a temporary file and replaces the log only in commit, so a failure at
    // any step leaves the old log as it was. The permissions are set before the content is
    // written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(FDocument.toByteArray(2)) < 0 || !file.commit())
        throw EErrorLogError(("Unable to save the error log " + FFileName + ": " + file.errorString())
                                 .toStdString());
}

QString ErrorLogFolder()
{
    // An unset and an empty variable are treated alike.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + "/.local/share";
    return base + "/Brellwick Software/Quorvel";
}

TErrorLog& ErrorLog()
{
    // The reference matters: the new log must land in the shared pointer. A TErrorLog reference
    // obtained earlier is no longer valid after ResetErrorLog.
    auto& log = Instance();
    if (!log)
        log = std::make_unique<TErrorLog>(ErrorLogFolder());
    return *log;
}

void ResetErrorLog() { Instance().reset(); }

void AddErrorLogEntry(const QString& ErrorCode, int ErrorType, const QString& ErrorText)
{
    ErrorLog().AddErrorLogEntry(ErrorCode, ErrorType, ErrorText);
}

void ShowErrorDialog(const QString& Title, const QString& Instruction, const QString& Content,
                     const QString& ExpandedText)
{
    QString details = ExpandedText;
    // A log that cannot be written must not keep the user from seeing the original error, so the
    // failure only lengthens the details.
    try {
        AddErrorLogEntry("0", etException, Content);
    } catch (const std::exception& e) {
        details += "\n\n" + QString::fromUtf8(e.what());
    }
    // Tests get the text recorded instead of a modal box that would wait for a click; the log
    // entry has been attempted by then.
    if (TMessageDialogs::TestMode()) {
        TMessageDialogs::RecordShown(Title + "\n" + Instruction + "\n" + Content + "\n" + details);
        return;
    }
    // The instruction stands out as the dialog's heading, as in a task dialog.
    QMessageBox box(QMessageBox::Critical, Title,
                    "<p style=\"font-size: large; color: #1f3d7a;\">" + Instruction.toHtmlEscaped() + "</p>",
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::RichText);
    // Escaping comes before the line breaks are replaced, otherwise the inserted <br> would be
    // escaped and shown as text.
    box.setInformativeText("<p>" + Content.toHtmlEscaped().replace("\n", "<br>") + "</p>");
    box.setDetailedText(details);
    box.exec();
}

}  // namespace manager
