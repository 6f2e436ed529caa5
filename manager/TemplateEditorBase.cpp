/*
 * Implements the dialog shared by the template editors: a text area with a toolbar above it and a
 * row for inserting tags below, adapted by the style record that a derived editor passes in. Text
 * enters through LoadText and leaves through WriteTo, and both clear the document's modified flag.
 * That flag decides whether New, Open and closing ask about unsaved typing, and it normally drives
 * the Save command as well. FTemplateFilename is the file that Save writes, and it is changed only
 * after a read or write has succeeded, or cleared by New. The toolbar has to be built before the
 * text area, whose signals update the toolbar's items.
 */
#include "manager/TemplateEditorBase.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include "manager/CommandErrors.h"
#include "manager/Glyphs.h"
#include "manager/ManagerGlobals.h"
#include "manager/MessageDialogs.h"

namespace manager {

namespace {

const QString kNamedTitle = QStringLiteral("Template Editor - ");

}  // namespace

// --- TfrmTemplateEditor -----------------------------------------------------

TfrmTemplateEditor::TfrmTemplateEditor(QWidget* AOwner, const QString& ATemplateFilename, int AMessageType,
                                       const TTemplateEditorStyle& AStyle)
    : QDialog(AOwner), ManualFile(DefaultManualFile()), OpenUrl(DesktopOpenUrl()), FStyle(AStyle)
{
    // Sorted once in the dialog's own copy of the style; the tag box is later refilled from these
    // lists each time the message type changes.
    FStyle.PhoneTags.sort();
    FStyle.TextTags.sort();
    BuildWindow();
    // A path that is empty or names no existing file opens an empty editor without a file name, so
    // the first Save asks for one.
    if (!ATemplateFilename.isEmpty() && QFileInfo(ATemplateFilename).isFile()) {
        RunCommand(this, [&] {
            // The name is taken over after the read. If reading throws, the editor stays unnamed
            // and Save cannot overwrite a file whose text was never shown.
            LoadText(ReadTemplateText(ATemplateFilename));
            FTemplateFilename = ATemplateFilename;
            SetNamedTitle();
        });
    }
    // The tags are loaded by hand because the signal is not connected yet, and choosing index 0
    // would not emit it anyway: the box already stands there. Values other than 1 count as a phone
    // message.
    if (AMessageType == 1) {
        cboMessageType->setCurrentIndex(1);
        LoadTextMessageTags();
    } else {
        cboMessageType->setCurrentIndex(0);
        LoadPhoneMessageTags();
    }
    connect(cboMessageType, &QComboBox::currentIndexChanged, this,
            [this](int index) { index == 1 ? LoadTextMessageTags() : LoadPhoneMessageTags(); });
    // Filling the window has switched Save off, as the text is unmodified. It is offered from the
    // start all the same, until the next change of the text or its modified flag sets it anew.
    actSave->setEnabled(true);
}

void TfrmTemplateEditor::BuildWindow()
{
    setWindowTitle(FStyle.Title);
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(8);
    // Creates actSave and, with a length limit, lblCharactersLeft. TextChanged uses both, so they
    // have to exist before the text area can report a change.
    BuildToolBar(layout);

    mmoTemplate = new TTemplateTextEdit(this);
    mmoTemplate->setObjectName(QStringLiteral("mmoTemplate"));
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    mmoTemplate->setFont(font);
    // Long lines wrap at the window's width; only the vertical bar scrolls.
    mmoTemplate->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmoTemplate->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mmoTemplate->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mmoTemplate->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // When the style does not want tab characters in the text, the Tab key moves on to the next
    // control instead.
    mmoTemplate->setTabChangesFocus(!FStyle.TabInsertsTab);
    mmoTemplate->SetMaxLength(FStyle.MaxLength);
    connect(mmoTemplate, &QPlainTextEdit::textChanged, this, &TfrmTemplateEditor::TextChanged);
    // Needed besides textChanged: saving clears the modified flag without altering the text, and
    // only this signal then switches Save off.
    connect(mmoTemplate->document(), &QTextDocument::modificationChanged, this,
            [this] { UpdateSaveState(); });
    layout->addWidget(mmoTemplate, 1);

    BuildBottomBar(layout);
    // The style's size is both the first size and the smallest one, so the dialog can only be
    // enlarged.
    resize(FStyle.ClientSize);
    setMinimumSize(FStyle.ClientSize);
    // No text has been typed yet, so this call shows the full limit as the number of characters
    // left.
    TextChanged();
}

// The action belongs to the toolbar. Its tool tip joins the hint and the shortcut in the
// platform's notation, such as "New Template File (Ctrl+N)"; the status tip has the hint alone.
QAction* TfrmTemplateEditor::AddCommand(QToolBar* bar, const QString& caption, const QString& hint,
                                        const QIcon& icon, const QKeySequence& shortcut)
{
    QAction* action = bar->addAction(icon, caption);
    action->setToolTip(hint + " (" + shortcut.toString(QKeySequence::NativeText) + ")");
    action->setStatusTip(hint);
    action->setShortcut(shortcut);
    return action;
}

void TfrmTemplateEditor::BuildToolBar(QVBoxLayout* layout)
{
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(24, 24));
    connect(AddCommand(bar, tr("New"), tr("New Template File"), style()->standardIcon(QStyle::SP_FileIcon),
                       QKeySequence::New),
            &QAction::triggered, this, &TfrmTemplateEditor::NewTemplate);
    connect(AddCommand(bar, tr("Open"), tr("Open Template File"), style()->standardIcon(QStyle::SP_DialogOpenButton),
                       QKeySequence::Open),
            &QAction::triggered, this, &TfrmTemplateEditor::OpenTemplate);
    actSave = AddCommand(bar, tr("Save"), tr("Save"), Glyph(TGlyph::Save), QKeySequence::Save);
    connect(actSave, &QAction::triggered, this, [this] { SaveTemplate(); });
    connect(AddCommand(bar, tr("Save As"), tr("Save As"), Glyph(TGlyph::SaveAs),
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
            &QAction::triggered, this, &TfrmTemplateEditor::SaveTemplateAs);
    bar->addSeparator();
    // Goes through reject(), so that this command asks about unsaved text like the other ways of
    // closing.
    connect(AddCommand(bar, tr("Close"), tr("Close"), Glyph(TGlyph::Exit), QKeySequence(Qt::CTRL | Qt::Key_W)),
            &QAction::triggered, this, &TfrmTemplateEditor::reject);
    bar->addSeparator();
    connect(AddCommand(bar, tr("Help"), tr("Help"), Glyph(TGlyph::Help), QKeySequence(Qt::Key_F1)),
            &QAction::triggered, this, &TfrmTemplateEditor::ShowHelp);
    // Without a limit there is nothing to count down: lblCharactersLeft stays null, and
    // TextChanged tests for that.
    if (FStyle.MaxLength > 0) {
        bar->addSeparator();
        auto* caption = new QLabel(tr("No of characters left:"), bar);
        caption->setContentsMargins(8, 0, 4, 0);
        bar->addWidget(caption);
        lblCharactersLeft = new QLabel(bar);
        lblCharactersLeft->setObjectName(QStringLiteral("lblCharactersLeft"));
        QFont bold = lblCharactersLeft->font();
        bold.setBold(true);
        lblCharactersLeft->setFont(bold);
        // Reserves room for a minus sign and four digits, so that the label keeps its width while
        // the number changes.
        lblCharactersLeft->setMinimumWidth(lblCharactersLeft->fontMetrics().horizontalAdvance(QStringLiteral("-0000")));
        bar->addWidget(lblCharactersLeft);
    }
    layout->addWidget(bar);
}

void TfrmTemplateEditor::BuildBottomBar(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* typeLabel = new QLabel(tr("Message &Type:"), this);
    cboMessageType = new QComboBox(this);
    // The order matters: index 0 is the phone type and 1 the text type, both for the constructor
    // and for the handler that swaps the tags.
    cboMessageType->addItems({tr("Phone Message"), tr("Text Message")});
    // The buddy makes the label's Alt shortcut move the focus to the box.
    typeLabel->setBuddy(cboMessageType);
    auto* tagLabel = new QLabel(tr("Template Ta&gs:"), this);
    cboTemplateTags = new QComboBox(this);
    cboTemplateTags->setMinimumContentsLength(22);
    cboTemplateTags->setMaxVisibleItems(16);
    tagLabel->setBuddy(cboTemplateTags);
    auto* insert = new QPushButton(tr("&Insert"), this);
    // Push buttons in a dialog are automatic defaults, so without this the Enter key in one of the
    // boxes could insert a tag.
    insert->setAutoDefault(false);
    connect(insert, &QPushButton::clicked, this, &TfrmTemplateEditor::InsertTag);
    row->addWidget(typeLabel);
    row->addWidget(cboMessageType);
    row->addSpacing(16);
    row->addWidget(tagLabel);
    row->addWidget(cboTemplateTags);
    row->addWidget(insert);
    row->addStretch(1);
    layout->addLayout(row);
}

void TfrmTemplateEditor::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Centres on the first showing only, so a window that the user has moved stays put when it is
    // shown again. On a free area of 1920 by 1040 at the origin, the centre is (959, 519), and a
    // frame of 800 by 600 goes to (559, 219).
    if (FStyle.CentreOnScreen && !FPositioned && screen()) {
        QRect area = screen()->availableGeometry();
        QRect frame = frameGeometry();
        move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    FPositioned = true;
}

void TfrmTemplateEditor::LoadTags(const QStringList& tags)
{
    cboTemplateTags->clear();
    cboTemplateTags->addItems(tags);
    // Adding items to an empty box selects the first one. Clearing the choice afterwards makes
    // InsertTag do nothing until the user has picked a tag.
    cboTemplateTags->setCurrentIndex(-1);
}

void TfrmTemplateEditor::LoadPhoneMessageTags() { LoadTags(FStyle.PhoneTags); }

void TfrmTemplateEditor::LoadTextMessageTags() { LoadTags(FStyle.TextTags); }

void TfrmTemplateEditor::InsertTag()
{
    if (cboTemplateTags->currentIndex() < 0)
        return;
    // The tag goes in by way of the clipboard, whose former contents are replaced. Pasting puts it
    // at the cursor or over the selection, and it can be undone like any other paste.
    QGuiApplication::clipboard()->setText(cboTemplateTags->currentText());
    mmoTemplate->paste();
    // Returns the cursor to the text, so that typing can go on right after the tag.
    mmoTemplate->setFocus();
}

// Text set by a load, Open or New: the Save command stays available (the text
// is not the named file's as saved), while the modified flag is clear.
void TfrmTemplateEditor::LoadText(const QString& text)
{
    mmoTemplate->setPlainText(text);
    mmoTemplate->document()->setModified(false);
    // Has to come last: the two calls above can emit signals that switch Save off through
    // UpdateSaveState.
    actSave->setEnabled(true);
}

// Runs on each change of the text. With a limit of 160 and 150 characters in the text, the label
// shows 10.
void TfrmTemplateEditor::TextChanged()
{
    if (lblCharactersLeft)
        lblCharactersLeft->setText(QString::number(FStyle.MaxLength - mmoTemplate->TextLength()));
    if (actSave)
        UpdateSaveState();
}

bool TfrmTemplateEditor::HasUnsavedChanges() const { return mmoTemplate->document()->isModified(); }

// Follows the document's flag, which undo also resets: undoing back to the saved state switches
// Save off again.
void TfrmTemplateEditor::UpdateSaveState() { actSave->setEnabled(HasUnsavedChanges()); }

void TfrmTemplateEditor::SetNamedTitle() { setWindowTitle(kNamedTitle + FTemplateFilename); }

QString TfrmTemplateEditor::StartFolder() const
{
    // The data folder holds the templates (the program's folder holds none).
    if (FTemplateFilename.isEmpty())
        return Global.ApplicationDataFolder;
    // A template at "/data/sms/a.template" makes the dialogs start in "/data/sms".
    return QFileInfo(FTemplateFilename).absolutePath();
}

// The save dialog: adds ".template" to a name typed without an extension and
// then asks before replacing a file of that name.
QString TfrmTemplateEditor::AskSaveFileName()
{
    QString name = TMessageDialogs::GetSaveFileName(this, tr("Save Message Template"), StartFolder(),
                                                    FStyle.FileFilter);
    // An empty name means the dialog was cancelled. Any extension is kept: "note.txt" stays as it
    // is, while "note" becomes "note.template".
    if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty())
        return name;
    name += QStringLiteral(".template");
    // The completed name differs from the one chosen in the dialog, so it needs its own check for
    // an existing file. Declining returns an empty name, which callers treat as a cancel.
    if (QFileInfo::exists(name)) {
        auto answer = TMessageDialogs::Show(this, TMessageDialogs::TIcon::Warning, tr("Confirm Save As"),
                                            tr("%1 already exists.\nDo you want to replace it?").arg(name),
                                            TMessageDialogs::TButtons::YesNo);
        if (answer != TMessageDialogs::TAnswer::Yes)
            return {};
    }
    return name;
}

void TfrmTemplateEditor::WriteTo(const QString& fileName)
{
    WriteTemplateText(fileName, mmoTemplate->toPlainText());
    // Reached only if the write did not throw, so after a failure the text still counts as unsaved
    // and closing will ask about it.
    mmoTemplate->document()->setModified(false);
}

// Returns true only when the text was written. A cancelled dialog or an exception gives false, by
// which reject() and AskToSaveBeforeOpening know to stop before the text is lost.
bool TfrmTemplateEditor::SaveTemplate()
{
    bool written = false;
    RunCommand(this, [&] {
        QString name = FTemplateFilename.isEmpty() ? AskSaveFileName() : FTemplateFilename;
        // Leaves only the lambda; the title and the Save command are still brought up to date
        // below.
        if (name.isEmpty())
            return;
        WriteTo(name);
        FTemplateFilename = name;
        written = true;
    });
    SetNamedTitle();
    UpdateSaveState();
    return written;
}

void TfrmTemplateEditor::SaveTemplateAs()
{
    // Asks for a name even if the text already has a file, whereas SaveTemplate asks only when it
    // has none.
    QString name = AskSaveFileName();
    if (name.isEmpty())
        return;
    RunCommand(this, [&] {
        // The new name takes effect after the write, so a failed attempt leaves Save aimed at the
        // former file.
        WriteTo(name);
        FTemplateFilename = name;
        SetNamedTitle();
    });
}

// Shows another template file: after the question about unsaved typing, its
// text replaces the text area's and it becomes the file that Save writes.
void TfrmTemplateEditor::OpenTemplate()
{
    if (!AskToSaveBeforeOpening())
        return;
    QString name = TMessageDialogs::GetOpenFileName(this, tr("Select a Message Template"), StartFolder(),
                                                    FStyle.FileFilter);
    if (name.isEmpty())
        return;
    RunCommand(this, [&] {
        // The file is read in full before the text area changes. If reading throws, the old text
        // and the old name both remain.
        LoadText(ReadTemplateText(name));
        FTemplateFilename = name;
        SetNamedTitle();
    });
}

// True means that the current text may be replaced: nothing was unsaved, the user gave it up with
// No, or saving succeeded. Cancel, or a save that was not carried out, gives false.
bool TfrmTemplateEditor::AskToSaveBeforeOpening()
{
    if (!HasUnsavedChanges())
        return true;
    const auto answer = TMessageDialogs::Show(
        this, TMessageDialogs::TIcon::Warning, BoxTitle(),
        tr("You have unsaved changes.  Do you want to save them before opening another template?"),
        TMessageDialogs::TButtons::YesNoCancel);
    if (answer == TMessageDialogs::TAnswer::Cancel)
        return false;
    return answer == TMessageDialogs::TAnswer::No || SaveTemplate();
}

void TfrmTemplateEditor::NewTemplate()
{
    if (HasUnsavedChanges()) {
        auto answer = TMessageDialogs::Show(
            this, TMessageDialogs::TIcon::Warning, BoxTitle(),
            tr("You have unsaved changes.  Do you wish to save them before creating a new template?"),
            TMessageDialogs::TButtons::YesNo);
        if (answer == TMessageDialogs::TAnswer::Yes)
            SaveTemplate();
    }
    LoadText(QString());
    // With no file name the next Save asks for one, instead of writing the new text over the
    // template that was open before.
    FTemplateFilename.clear();
    SetNamedTitle();
}

void TfrmTemplateEditor::ShowHelp() { ShowManual(this, ManualFile, OpenUrl); }

// The Escape key and the window's close button also end here, so the question about unsaved text
// covers them too. Returning without the base call keeps the dialog open.
void TfrmTemplateEditor::reject()
{
    if (HasUnsavedChanges()) {
        auto answer = TMessageDialogs::Show(this, TMessageDialogs::TIcon::Warning, BoxTitle(),
                                            tr("You have unsaved changes.  Do you want to save them?"),
                                            TMessageDialogs::TButtons::YesNoCancel);
        if (answer == TMessageDialogs::TAnswer::Cancel)
            return;
        // After Yes the dialog closes only if the text was written; cancelling the file dialog
        // leads back to the editor with the typing intact.
        if (answer == TMessageDialogs::TAnswer::Yes && !SaveTemplate())
            return;
    }
    QDialog::reject();
}

}  // namespace manager
