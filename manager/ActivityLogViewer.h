#pragma once
// The "Activity Log" page: the service's log files listed by name, the text of
// the selected one, Refresh, Auto Refresh and the two delete commands.
#include <QString>
#include <QWidget>

class QAction;
class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QSplitter;

class QVBoxLayout;

namespace manager {

class TLogTextView;

class TActivityLogViewer : public QWidget {
    Q_OBJECT
public:
    explicit TActivityLogViewer(QWidget* parent = nullptr);

    // The folder whose "*.log" files are listed (the service's log folder).
    void SetLogFolder(const QString& folder) { FActivityLogFolder = folder; }
    QString LogFolder() const { return FActivityLogFolder; }

    QCheckBox* AutoRefreshBox() const { return chkAutoRefresh; }
    QListWidget* FileList() const { return lstLogFiles; }
    TLogTextView* LogText() const { return mmoActivityLog; }
    QSplitter* Splitter() const { return FSplitter; }
    QString SelectedFileName() const;
    // Bytes read from log files so far (a refresh reads only what was added).
    qint64 BytesRead() const { return FBytesRead; }

public slots:
    void LoadLogFileList();
    void ShowSelectedLog();
    void RefreshActivityLog();
    void DeleteSelectedLogFile();
    void DeleteAllLogFiles();
    // The main window's 30-second timer: refresh when "Auto Refresh" is ticked.
    void AutoRefreshTick();

private:
    // The file shown: its path and identity, and how much of it is shown.
    struct TShownFile {
        QString Path;
        quint64 Device = 0;
        quint64 Inode = 0;
        qint64 Size = 0;
    };

    void BuildBottomBar(QVBoxLayout* layout);
    // Reads the selected file: whole, or (append) only what was added to the
    // file shown. False when it could not be read (the error was shown).
    bool ReadSelectedLog(bool append);
    void SelectLastItem();
    void CurrentItemChanged();
    void FileChosen();
    bool Confirm(const QString& question);
    QString SelectedPath() const;

    QString FActivityLogFolder;
    // The file the administrator picked (not the newest); a refresh keeps it
    // while it exists.
    QString FChosenFile;
    TShownFile FShown;
    qint64 FBytesRead = 0;
    bool FRebuilding = false;
    QSplitter* FSplitter = nullptr;
    TLogTextView* mmoActivityLog = nullptr;
    QListWidget* lstLogFiles = nullptr;
    QCheckBox* chkAutoRefresh = nullptr;
    QAction* actDeleteSelected = nullptr;
    QAction* actDeleteAll = nullptr;
};

}  // namespace manager
