/*
 * Shows the log files of one folder beside the text of the selected one. Clicks and keyboard moves
 * go through FileChosen, which records the pick and reads the file whole; a refresh rebuilds the
 * list, restores the pick or falls back to the newest file, and asks for an append read.
 * ReadSelectedLog does the reading for both and records in FShown which file is in the view and
 * how far it was read. FRebuilding silences the list's own signals while the list is emptied and
 * filled.
 */
#include "manager/ActivityLogViewer.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <sys/stat.h>

#include "manager/CommandErrors.h"
#include "manager/LogTextView.h"
#include "manager/MessageDialogs.h"
#include "manager/WaitCursor.h"

namespace manager {

TActivityLogViewer::TActivityLogViewer(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FSplitter = new QSplitter(Qt::Horizontal, this);
    mmoActivityLog = new TLogTextView(FSplitter);
    mmoActivityLog->setObjectName(QStringLiteral("mmoActivityLog"));
    lstLogFiles = new QListWidget(FSplitter);
    lstLogFiles->setObjectName(QStringLiteral("lstLogFiles"));
    lstLogFiles->setUniformItemSizes(true);
    lstLogFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    FSplitter->addWidget(mmoActivityLog);
    FSplitter->addWidget(lstLogFiles);
    // Extra width is shared in the same proportion as the starting sizes: the text gets 517 of 915
    // parts, about 56 percent.
    FSplitter->setStretchFactor(0, 517);
    FSplitter->setStretchFactor(1, 398);
    FSplitter->setSizes({517, 398});
    FSplitter->setChildrenCollapsible(false);
    layout->addWidget(FSplitter, 1);
    BuildBottomBar(layout);

    // itemClicked also comes for the row that is already current, so clicking it again reads the
    // file afresh.
    connect(lstLogFiles, &QListWidget::itemClicked, this, [this] { FileChosen(); });
    connect(lstLogFiles, &QListWidget::currentItemChanged, this, [this] { CurrentItemChanged(); });
}

void TActivityLogViewer::BuildBottomBar(QVBoxLayout* layout)
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 4);
    auto* refresh = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), tr("&Refresh"), this);
    refresh->setObjectName(QStringLiteral("btnRefreshLog"));
    refresh->setToolTip(tr("Refresh"));
    refresh->setStatusTip(tr("Reload the activity log."));
    connect(refresh, &QPushButton::clicked, this, &TActivityLogViewer::RefreshActivityLog);
    chkAutoRefresh = new QCheckBox(tr("A&uto Refresh"), this);
    chkAutoRefresh->setObjectName(QStringLiteral("chkAutoRefresh"));

    auto* menu = new QMenu(this);
    actDeleteSelected = menu->addAction(tr("Delete selected log file..."), this,
                                        &TActivityLogViewer::DeleteSelectedLogFile);
    actDeleteAll = menu->addAction(tr("Delete all log files..."), this, &TActivityLogViewer::DeleteAllLogFiles);
    auto* remove = new QToolButton(this);
    remove->setObjectName(QStringLiteral("btnDeleteLogs"));
    remove->setText(tr("&Delete"));
    remove->setFocusPolicy(Qt::StrongFocus);  // reached by Tab like the buttons beside it
    remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    remove->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    remove->setPopupMode(QToolButton::InstantPopup);
    remove->setMenu(menu);
    remove->setMinimumHeight(refresh->sizeHint().height());

    bar->addWidget(refresh);
    bar->addSpacing(8);
    bar->addWidget(chkAutoRefresh);
    bar->addStretch(1);
    bar->addWidget(remove);
    layout->addLayout(bar);
}

// A current item need not be selected, so both are checked; the result is empty when either is
// missing.
QString TActivityLogViewer::SelectedFileName() const
{
    QListWidgetItem* item = lstLogFiles->currentItem();
    return item && item->isSelected() ? item->text() : QString();
}

// An empty path means that nothing is selected, and the callers test for that before they touch a
// file.
QString TActivityLogViewer::SelectedPath() const
{
    QString name = SelectedFileName();
    return name.isEmpty() ? QString() : FActivityLogFolder + QLatin1Char('/') + name;
}

void TActivityLogViewer::SelectLastItem()
{
    if (lstLogFiles->count() > 0)
        lstLogFiles->setCurrentRow(lstLogFiles->count() - 1);
}

// Every "*.log" entry of the folder that is a file (hidden ones too), in
// ascending name order; the last, the newest activity log, is selected.
void TActivityLogViewer::LoadLogFileList()
{
    // Clearing the list and selecting a row both emit currentItemChanged. Without the flag each
    // rebuild would count as a pick by the user and would change FChosenFile.
    FRebuilding = true;
    lstLogFiles->clear();
    QDir folder(FActivityLogFolder);
    QStringList names;
    // QDir takes an empty path for the working directory, so an unset folder has to be ruled out
    // here.
    if (!FActivityLogFolder.isEmpty() && folder.exists()) {
        folder.setNameFilters({QStringLiteral("*.log")});
        folder.setFilter(QDir::Files | QDir::Hidden | QDir::System);
        names = folder.entryList();
    }
    // Names that differ only in case tie in the first comparison and are then ordered by the exact
    // one, which puts "A.log" before "a.log" whatever order the folder gave them in.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(name, lstLogFiles);
        item->setSizeHint(QSize(0, 20));
    }
    SelectLastItem();
    FRebuilding = false;
}

// Keyboard moves in the list show the file; a mouse click does it through
// itemClicked, and a rebuild through its caller.
void TActivityLogViewer::CurrentItemChanged()
{
    if (!FRebuilding && QGuiApplication::mouseButtons() == Qt::NoButton)
        FileChosen();
}

// Picking the newest file means following the newest, whatever its name.
void TActivityLogViewer::FileChosen()
{
    const int row = lstLogFiles->currentRow();
    // With three files, row 0 or 1 stores its name; row 2, the newest, and -1, no row, store an
    // empty name, which RefreshActivityLog reads as "follow the newest".
    FChosenFile = row >= 0 && row < lstLogFiles->count() - 1 ? SelectedFileName() : QString();
    ShowSelectedLog();
}

void TActivityLogViewer::ShowSelectedLog()
{
    TWaitCursor wait;
    ReadSelectedLog(false);
}

bool TActivityLogViewer::ReadSelectedLog(bool append)
{
    const QString path = SelectedPath();
    // No selection or a file that has vanished is not treated as an error: no box appears and the
    // view keeps its text.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QFile file(path);
    struct stat st{};
    // The status is taken from the open handle and not from the path, so device, inode and size
    // belong to the file being read even if the path is given to another file in between.
    if (!file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &st) != 0) {
        ShowCommandError(this, tr("An error occurred when loading the Activity Logfile: %1 - %2")
                                   .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    // The same file, grown (or not): only what was added is read. A file
    // replaced (another inode) or shortened is read again whole.
    const bool sameFile = append && FShown.Path == path && FShown.Device == st.st_dev && FShown.Inode == st.st_ino &&
                          st.st_size >= FShown.Size && mmoActivityLog->ByteCount() == FShown.Size;
    // Starts behind the bytes already in the view, so that Append adds only new ones.
    if (sameFile && !file.seek(FShown.Size))
        return false;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        ShowCommandError(this, tr("An error occurred when loading the Activity Logfile: %1 - %2")
                                   .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    FBytesRead += bytes.size();
    // Counted from the bytes read, not from st_size, because the service may write between fstat
    // and readAll. With 1000 bytes shown, 1200 at fstat and 250 read, the result is 1250, and the
    // next append read starts there without repeating or losing anything.
    const qint64 shownSize = (sameFile ? FShown.Size : 0) + bytes.size();
    if (sameFile)
        mmoActivityLog->Append(bytes);
    else
        mmoActivityLog->SetContent(std::move(bytes));
    // Set only after the view has taken the bytes; the error returns above leave the record of the
    // earlier file as it was.
    FShown = {path, static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino), shownSize};
    return true;
}

// Shows the newest file at its end, or, while it exists, the file the
// administrator picked, at the line shown before. Of the file already shown
// only what the service added since is read.
void TActivityLogViewer::RefreshActivityLog()
{
    TWaitCursor wait;
    // Has to be taken before the text is read again, since the position is restored from it
    // afterwards.
    const int firstLine = mmoActivityLog->FirstVisibleLine();
    LoadLogFileList();
    const QList<QListWidgetItem*> chosen =
        FChosenFile.isEmpty() ? QList<QListWidgetItem*>() : lstLogFiles->findItems(FChosenFile, Qt::MatchExactly);
    if (!chosen.isEmpty()) {
        lstLogFiles->setCurrentItem(chosen.first());
        ReadSelectedLog(true);
        mmoActivityLog->ScrollToLine(firstLine);
        return;
    }
    // Reached when no file was picked or the picked one is gone. Forgetting the name makes later
    // refreshes follow the newest file, even if a file of the old name appears again.
    FChosenFile.clear();
    SelectLastItem();
    ReadSelectedLog(true);
    mmoActivityLog->ScrollToEnd();
}

void TActivityLogViewer::AutoRefreshTick()
{
    if (chkAutoRefresh->isChecked())
        RefreshActivityLog();
}

bool TActivityLogViewer::Confirm(const QString& question) { return ConfirmYesNo(this, question); }

void TActivityLogViewer::DeleteSelectedLogFile()
{
    // Fixed before the question is asked, so the file removed is the one selected at that moment,
    // whatever the list has selected by the time of the answer.
    QString path = SelectedPath();
    if (path.isEmpty())
        return;
    if (!Confirm(tr("Are you sure you want to delete the selected Activity log?")))
        return;
    // The file may have disappeared while the question was open.
    if (!QFileInfo::exists(path))
        return;
    QFile::remove(path);  // a file in use stays; the refresh lists it again
    // If no log file remains, the refresh reads nothing and leaves the view alone, so the deleted
    // text would stay on show without this.
    mmoActivityLog->Clear();
    RefreshActivityLog();
    SelectLastItem();
}

void TActivityLogViewer::DeleteAllLogFiles()
{
    // An empty list has no selection, so the command ends here without asking.
    if (SelectedPath().isEmpty())
        return;
    if (!Confirm(tr("Are you sure you want to delete all of the Activity logs?")))
        return;
    // Goes by the names in the list, so a file created since the list was last loaded is kept. One
    // that cannot be removed is passed over and listed again by the refresh.
    for (int i = 0; i < lstLogFiles->count(); ++i) {
        QString path = FActivityLogFolder + QLatin1Char('/') + lstLogFiles->item(i)->text();
        if (QFileInfo::exists(path))
            QFile::remove(path);
    }
    // The flag keeps the emptying of the list from being taken for a pick.
    FRebuilding = true;
    lstLogFiles->clear();
    FRebuilding = false;
    mmoActivityLog->Clear();
    RefreshActivityLog();
}

}  // namespace manager
