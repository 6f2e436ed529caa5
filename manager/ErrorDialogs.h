#pragma once
// The Manager's error dialog and its XML error log "QuorvelErrorLog.xml" in
// the per-user data folder ($XDG_DATA_HOME or ~/.local/share, then
// "Brellwick Software/Quorvel").
//
// The log keeps the entries of earlier runs: an existing, readable file is
// added to; a new document is started only when there is none or it cannot be
// read, and an unreadable file is kept beside it as "QuorvelErrorLog.xml.bak".
#include <QDomDocument>
#include <QString>

#include <stdexcept>

namespace manager {

class EErrorLogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TErrorType : int {
    etError = 0,
    etDatabaseError = 1,
    etException = 2,
    etInformation = 3,
};

class TErrorLog {
public:
    // Creates the folder if missing and reads the existing log (see above).
    explicit TErrorLog(const QString& folder);

    // Adds one "Data" element and saves the whole document. Throws
    // EErrorLogError when the file cannot be written.
    void AddErrorLogEntry(const QString& ErrorCode, int ErrorType, const QString& ErrorText);

    QString FileName() const { return FFileName; }
    int EntryCount() const;

    static QString TypeName(int ErrorType);

private:
    void LoadOrCreate();
    QString FFileName;
    QDomDocument FDocument;
};

// The per-user folder of the error log.
QString ErrorLogFolder();

// The process-wide error log, opened on first use. ResetErrorLog makes the
// next use open it again (as a new run of the Manager would).
TErrorLog& ErrorLog();
void ResetErrorLog();

void AddErrorLogEntry(const QString& ErrorCode, int ErrorType, const QString& ErrorText);

// Records Content in the error log (code "0", type Exception), then shows an
// error dialog: Title, Instruction as the main text, Content below it, and
// ExpandedText behind the dialog's details button. If the log cannot be
// written, the dialog is still shown and its details say so.
void ShowErrorDialog(const QString& Title, const QString& Instruction, const QString& Content,
                     const QString& ExpandedText);

}  // namespace manager
