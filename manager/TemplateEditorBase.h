#pragma once
// What the three template editors share: the window, the text area with its
// optional typing limit, the message-type and tag lists, Insert through the
// clipboard, and the file commands. Each channel's editor only supplies its
// TTemplateEditorStyle.
#include <QDialog>
#include <QSize>
#include <QString>
#include <QStringList>

#include "manager/Manual.h"
#include "manager/TemplateTextEdit.h"

class QAction;
class QComboBox;
class QIcon;
class QKeySequence;
class QLabel;

class QToolBar;
class QVBoxLayout;

namespace manager {

struct TTemplateEditorStyle {
    QString Title;               // window title before a file is named
    QSize ClientSize;            // opening (and smallest) size
    bool CentreOnScreen = false; // otherwise centred on the owner
    int MaxLength = 0;           // 0: no limit, no counter
    bool TabInsertsTab = false;
    // Of the Open and Save As dialogs.
    QString FileFilter = QStringLiteral("Message Template (*.template);;All Files (*)");
    QStringList PhoneTags;
    QStringList TextTags;
};

class TfrmTemplateEditor : public QDialog {
    Q_OBJECT
public:
    // AMessageType 1: text message; any other value: phone message.
    TfrmTemplateEditor(QWidget* AOwner, const QString& ATemplateFilename, int AMessageType,
                       const TTemplateEditorStyle& AStyle);

    QString TemplateFilename() const { return FTemplateFilename; }

    // Help opens this manual with the desktop (tests look at the address).
    QString ManualFile;
    TOpenUrl OpenUrl;

    // Exposed for the tests and the look checks.
    TTemplateTextEdit* TextArea() const { return mmoTemplate; }
    QComboBox* MessageTypeList() const { return cboMessageType; }
    QComboBox* TagList() const { return cboTemplateTags; }
    QLabel* CharactersLeftLabel() const { return lblCharactersLeft; }
    QAction* SaveAction() const { return actSave; }

public slots:
    void LoadPhoneMessageTags();
    void LoadTextMessageTags();
    void InsertTag();
    bool SaveTemplate();
    void SaveTemplateAs();
    void OpenTemplate();
    void NewTemplate();
    void ShowHelp();
    // Asks about unsaved changes; closes unless cancelled.
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void BuildWindow();
    void BuildToolBar(QVBoxLayout* layout);
    void BuildBottomBar(QVBoxLayout* layout);
    QAction* AddCommand(QToolBar* bar, const QString& caption, const QString& hint, const QIcon& icon,
                        const QKeySequence& shortcut);
    void LoadTags(const QStringList& tags);
    void LoadText(const QString& text);
    void WriteTo(const QString& fileName);
    QString StartFolder() const;
    QString AskSaveFileName();
    bool HasUnsavedChanges() const;
    // Before another template replaces the text: saves on Yes; false when the
    // user cancelled (or the save did not happen).
    bool AskToSaveBeforeOpening();
    void UpdateSaveState();
    void TextChanged();
    void SetNamedTitle();

    TTemplateEditorStyle FStyle;
    QString FTemplateFilename;
    TTemplateTextEdit* mmoTemplate = nullptr;
    QComboBox* cboMessageType = nullptr;
    QComboBox* cboTemplateTags = nullptr;
    QLabel* lblCharactersLeft = nullptr;
    QAction* actSave = nullptr;
    bool FPositioned = false;
};

}  // namespace manager
