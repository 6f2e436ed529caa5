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

public slots:
    void LoadLogFileList();
    void ShowSelectedLog();
    void RefreshActivityLog();
    void DeleteSelectedLogFile();
    void DeleteAllLogFiles();
    // The main window's 30-second timer: refresh when "Auto Refresh" is ticked.
    void AutoRefreshTick();

private:
    void BuildBottomBar(QVBoxLayout* layout);
    void SelectLastItem();
    void CurrentItemChanged();
    void FileChosen();
    bool Confirm(const QString& question);
    QString SelectedPath() const;

    QString FActivityLogFolder;
    // The file the administrator picked (not the newest); a refresh keeps it
    // while it exists.
    QString FChosenFile;
    bool FRebuilding = false;
    QSplitter* FSplitter = nullptr;
    TLogTextView* mmoActivityLog = nullptr;
    QListWidget* lstLogFiles = nullptr;
    QCheckBox* chkAutoRefresh = nullptr;
    QAction* actDeleteSelected = nullptr;
    QAction* actDeleteAll = nullptr;
};

}  // namespace manager
