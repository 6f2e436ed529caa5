// The three template editors: window, tag lists, typing limit and counter,
// Insert through the clipboard, and the file commands with their questions.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QUrl>

#include "tests/support/PagesTestSupport.h"
#include "manager/SettingsPages.h"
#include "manager/TemplateEditorBase.h"

using namespace manager;

namespace {

using TKind = TSettingsPages::TEditorKind;
using TAnswer = TMessageDialogs::TAnswer;

// Drives the template editors the way a user would: a test opens one through Open, types or calls
// a command, then looks at the text, the title, the counter and the bytes on disk. Answers to
// questions and names for file dialogs are queued before the command that asks for them, because
// nobody is there to reply while it runs. TakeShownTexts then hands over the questions that were
// shown. The rows of this struct feed the tests whose result differs by channel; the others pick a
// kind that suits them.
struct TEditorCase {
    const char* Name;
    TKind Kind;
    const char* Title;
    QSize Size;
    bool TabInsertsTab;
    int PhoneTags;
    int TextTags;
};

// SMS and Pushover expect the same window and lists and differ only in name, kind and title. The
// two counts are exact, so a tag added to or taken from a channel needs its number changed here.
const TEditorCase kEditors[] = {
    {"Email", TKind::Email, "Email Template Editor", {885, 574}, true, 32, 7},
    {"SMS", TKind::SMS, "SMS Template Editor", {807, 310}, false, 11, 6},
    {"Pushover", TKind::Pushover, "Pushover Template Editor", {807, 310}, false, 11, 6},
};

QStringList Items(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

class TemplateEditor : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so Env is set up anew each time. The editors
    // are locals of the test bodies and are therefore destroyed before it.
    TPagesEnvironment Env;
    QString PathOf(const QString& name) const { return Env.Path() + "/" + name; }
    // No parent is passed, so the returned pointer is the sole owner. The type is an index into
    // the message type list: 0 starts with the phone tags, 1 with the text tags.
    std::unique_ptr<TfrmTemplateEditor> Open(TKind kind, const QString& file = {}, int type = 0)
    {
        return CreateTemplateEditor(kind, nullptr, file, type);
    }
};

class EditorKinds : public TemplateEditor, public ::testing::WithParamInterface<TEditorCase> {};

TEST_P(EditorKinds, WindowTagListsAndTabKeyFollowTheChannel)
{
    const TEditorCase& c = GetParam();
    auto editor = Open(c.Kind);
    EXPECT_EQ(editor->windowTitle(), c.Title);
    EXPECT_EQ(editor->size(), c.Size);
    EXPECT_EQ(editor->MessageTypeList()->currentIndex(), 0);

    QStringList phone = Items(editor->TagList());
    EXPECT_EQ(phone.size(), c.PhoneTags);
    // sort() compares by character code, capitals before small letters, so the editor's list has
    // to be in that order and not in a locale's.
    QStringList sorted = phone;
    sorted.sort();
    EXPECT_EQ(phone, sorted);
    // QComboBox selects the first item by itself when an empty box is filled, so the index has to
    // be put back to -1. InsertTag does nothing in that state.
    EXPECT_EQ(editor->TagList()->currentIndex(), -1) << "no tag is selected after loading the list";

    editor->TextArea()->setPlainText("kept as it is");
    // Changing the type swaps the tags only: for SMS the list goes from 11 to 6, and the text
    // already there has to survive.
    editor->MessageTypeList()->setCurrentIndex(1);
    EXPECT_EQ(Items(editor->TagList()).size(), c.TextTags);
    EXPECT_FALSE(Items(editor->TagList()).contains("<caller>"));
    EXPECT_EQ(editor->TextArea()->toPlainText(), "kept as it is");

    // A long line wraps: no horizontal scrolling.
    editor->TextArea()->setPlainText(QString(400, 'x'));
    EXPECT_EQ(editor->TextArea()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(editor->TextArea()->horizontalScrollBar()->isVisible());

    editor->TextArea()->setPlainText("");
    QTest::keyClick(editor->TextArea(), Qt::Key_Tab);
    // One comparison serves both outcomes: the email editor must now hold a single tab, and the
    // other two must not.
    EXPECT_EQ(editor->TextArea()->toPlainText() == "\t", c.TabInsertsTab);
}

TEST_P(EditorKinds, TextMessageTypeOffersTheTextTagsFromTheStart)
{
    // The type is given at opening here, not changed in the list afterwards, so the first filling
    // of the tags must already follow it.
    auto editor = Open(GetParam().Kind, {}, 1);
    EXPECT_EQ(editor->MessageTypeList()->currentText(), "Text Message");
    EXPECT_EQ(Items(editor->TagList()).size(), GetParam().TextTags);
}

// The lambda ends the test names in the row's Name, as in /SMS, instead of a number. GoogleTest
// needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, EditorKinds, ::testing::ValuesIn(kEditors),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TemplateEditor, CounterCountsEveryCharacterWithLineBreaksAsTwo)
{
    // The limit is 160 for SMS and 500 for Pushover. "ab\r\ncd" takes 2 + 2 + 2 = 6 and leaves
    // 154. The caller line takes 8 + 8 + 2 = 18 and leaves 482, so a tag counts by its own letters
    // and the final line break counts too. A file over the limit gives a negative number.
    struct TCase {
        TKind Kind;
        QByteArray File;
        const char* Left;
    } cases[] = {
        {TKind::SMS, "", "160"},
        {TKind::SMS, "ab\r\ncd", "154"},
        {TKind::SMS, QByteArray(170, 'x'), "-10"},
        {TKind::Pushover, "Caller: <caller>\r\n", "482"},
        {TKind::Pushover, QByteArray(500, 'y'), "0"},
    };
    for (const TCase& c : cases) {
        const QString file = PathOf("counter.template");
        WriteFile(file, c.File);
        auto editor = Open(c.Kind, file);
        EXPECT_EQ(editor->CharactersLeftLabel()->text(), c.Left) << c.File.constData();
    }
    // Code shared by the three kinds has to expect a null pointer here.
    EXPECT_EQ(Open(TKind::Email)->CharactersLeftLabel(), nullptr) << "the email editor has no counter";
}

TEST_F(TemplateEditor, SmsFileOverTheLimitRefusesTypingAndDeletingRaisesTheCounter)
{
    const QString file = PathOf("long.template");
    WriteFile(file, QByteArray(170, 'x'));
    auto editor = Open(TKind::SMS, file);
    EXPECT_EQ(editor->CharactersLeftLabel()->text(), "-10");

    // A file opens with the caret at its start, where Backspace would have nothing to delete.
    editor->TextArea()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->TextArea(), "abc");
    QTest::keyClick(editor->TextArea(), Qt::Key_Return);
    EXPECT_EQ(editor->TextArea()->toPlainText(), QString(170, 'x'));

    // Deleting has to work while the count is negative, or a long file could not be brought under
    // the limit: 170 - 1 = 169 is still 9 too many.
    QTest::keyClick(editor->TextArea(), Qt::Key_Backspace);
    EXPECT_EQ(editor->CharactersLeftLabel()->text(), "-9");
}

TEST_F(TemplateEditor, TypingAndPastingStopAtTheLimit)
{
    const QString file = PathOf("almost.template");
    // 157 characters leave room for 3. Return takes 2 of them, "a" takes the last, and "b" and "c"
    // are refused.
    WriteFile(file, QByteArray(157, 'x'));
    auto editor = Open(TKind::SMS, file);
    editor->TextArea()->moveCursor(QTextCursor::End);

    QTest::keyClick(editor->TextArea(), Qt::Key_Return);  // a line break takes two
    QTest::keyClicks(editor->TextArea(), "abc");          // room for one more
    EXPECT_EQ(editor->TextArea()->toPlainText(), QString(157, 'x') + "\na");
    EXPECT_EQ(editor->CharactersLeftLabel()->text(), "0");

    // The two keys remove "a" and the line break, which gives the 3 places back. The paste then
    // keeps the part that fits instead of being refused as a whole.
    QTest::keyClick(editor->TextArea(), Qt::Key_Backspace);
    QTest::keyClick(editor->TextArea(), Qt::Key_Backspace);
    QGuiApplication::clipboard()->setText("hello");
    editor->TextArea()->paste();
    EXPECT_EQ(editor->TextArea()->toPlainText(), QString(157, 'x') + "hel");
}

TEST_F(TemplateEditor, InsertPutsTheTagOnTheClipboardAndAtTheCaret)
{
    auto editor = Open(TKind::SMS);
    editor->TextArea()->setPlainText("Call  now");
    QTextCursor cursor = editor->TextArea()->textCursor();
    // Position 5 lies between the two spaces, so the tag ends up with one space on either side.
    cursor.setPosition(5);
    editor->TextArea()->setTextCursor(cursor);
    QGuiApplication::clipboard()->setText("previous content");

    editor->InsertTag();  // no tag chosen: nothing happens
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "previous content");
    EXPECT_EQ(editor->TextArea()->toPlainText(), "Call  now");

    editor->TagList()->setCurrentIndex(editor->TagList()->findText("<caller>"));
    editor->InsertTag();
    // The tag stays on the clipboard afterwards; the earlier content is not put back.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "<caller>");
    EXPECT_EQ(editor->TextArea()->toPlainText(), "Call <caller> now");

    editor->TextArea()->selectAll();
    editor->TagList()->setCurrentIndex(editor->TagList()->findText("<phone>"));
    editor->InsertTag();
    EXPECT_EQ(editor->TextArea()->toPlainText(), "<phone>") << "a selection is replaced";
}

TEST_F(TemplateEditor, NewAnsweredNoDiscardsTheChangesAndLeavesAnUnnamedText)
{
    const QString file = PathOf("kept.template");
    WriteFile(file, "original\r\n");
    auto editor = Open(TKind::Email, file, 1);
    QTest::keyClicks(editor->TextArea(), "edited ");

    // The answer has to be queued first, because NewTemplate shows its question and acts on the
    // reply within the one call.
    Answer(TAnswer::No);
    editor->NewTemplate();
    EXPECT_EQ(TakeShownTexts(),
              QStringList{"You have unsaved changes.  Do you wish to save them before creating a new template?"});
    EXPECT_EQ(editor->TextArea()->toPlainText(), "");
    EXPECT_EQ(editor->TemplateFilename(), "");
    // A text without a file gets the general title with nothing after the dash, not the channel's
    // own title that a newly opened editor shows.
    EXPECT_EQ(editor->windowTitle(), "Template Editor - ");
    EXPECT_EQ(editor->MessageTypeList()->currentIndex(), 1) << "the message type stays";
    EXPECT_EQ(ReadFile(file), "original\r\n");
}

TEST_F(TemplateEditor, NewAnsweredYesSavesTheChangesFirst)
{
    const QString file = PathOf("saved.template");
    WriteFile(file, "one\r\n");
    auto editor = Open(TKind::SMS, file);
    editor->TextArea()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->TextArea(), "two");

    Answer(TAnswer::Yes);
    editor->NewTemplate();
    // The typed text has no line break at its end, yet the file gets one, and the breaks are
    // "\r\n" on disk where the editor holds "\n".
    EXPECT_EQ(ReadFile(file), "one\r\ntwo\r\n");
    EXPECT_EQ(editor->TextArea()->toPlainText(), "");
}

TEST_F(TemplateEditor, SaveWithCancelledDialogKeepsTheTextModifiedAndTheEditorOpen)
{
    auto editor = Open(TKind::Pushover);
    editor->show();
    QTest::keyClicks(editor->TextArea(), "unsaved");

    EXPECT_FALSE(editor->SaveTemplate());  // no file name queued: the dialog is cancelled
    EXPECT_EQ(editor->windowTitle(), "Template Editor - ");
    // A cancelled save must leave the text marked as changed, or the close below would drop it
    // without a question.
    EXPECT_TRUE(editor->SaveAction()->isEnabled());

    Answer(TAnswer::Cancel);
    editor->close();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(TakeShownTexts(), QStringList{"You have unsaved changes.  Do you want to save them?"});

    Answer(TAnswer::Yes);  // Yes, but the save dialog is cancelled again: still open
    editor->close();
    // Yes alone is not enough to close: the editor has to see that the save did not go through,
    // and stay.
    EXPECT_TRUE(editor->isVisible());

    Answer(TAnswer::No);
    editor->close();
    EXPECT_FALSE(editor->isVisible());
}

TEST_F(TemplateEditor, SaveNamesAnUnnamedTextAndAddsTheExtension)
{
    auto editor = Open(TKind::Email);
    editor->TextArea()->setPlainText("Line 1\nLine 2");
    // The chosen name has no extension, so .template is appended, and the title, the file name and
    // the file on disk must agree on the full name.
    TMessageDialogs::QueueFileName(PathOf("fresh"));

    EXPECT_TRUE(editor->SaveTemplate());
    EXPECT_EQ(TMessageDialogs::LastDialogFolder(), Env.DataFolder()) << "the dialog opens where the templates are";
    EXPECT_EQ(editor->TemplateFilename(), PathOf("fresh.template"));
    EXPECT_EQ(editor->windowTitle(), "Template Editor - " + PathOf("fresh.template"));
    EXPECT_EQ(ReadFile(PathOf("fresh.template")), "Line 1\r\nLine 2\r\n");
    EXPECT_FALSE(editor->SaveAction()->isEnabled()) << "nothing left to save";
}

TEST_F(TemplateEditor, SaveAsWritesTheChosenFileAndNamesTheEditorAfterIt)
{
    const QString first = PathOf("first.template");
    WriteFile(first, "text\r\n");
    auto editor = Open(TKind::SMS, first);
    TMessageDialogs::QueueFileName(PathOf("copy.template"));

    editor->SaveTemplateAs();
    // This text already ended in a line break, so none is added; a doubled one would show up here.
    EXPECT_EQ(ReadFile(PathOf("copy.template")), "text\r\n");
    EXPECT_EQ(editor->TemplateFilename(), PathOf("copy.template"));
    EXPECT_EQ(editor->windowTitle(), "Template Editor - " + PathOf("copy.template"));
}

TEST_F(TemplateEditor, OpenShowsAnotherFileUnderItsNameAndSaveWritesThatFile)
{
    const QString first = PathOf("first.template");
    const QString second = PathOf("second.template");
    WriteFile(first, "first text\r\n");
    WriteFile(second, "second text\r\n");
    auto editor = Open(TKind::Email, first);

    TMessageDialogs::QueueFileName(second);
    editor->OpenTemplate();
    EXPECT_TRUE(TakeShownTexts().isEmpty()) << "nothing typed: no question";
    EXPECT_EQ(editor->TextArea()->toPlainText(), "second text\n");
    EXPECT_EQ(editor->windowTitle(), "Template Editor - " + second);
    EXPECT_EQ(editor->TemplateFilename(), second);

    // The caret is at the start after opening, so the edit lands before "second text". No name is
    // queued, so a file dialog would count as cancelled and SaveTemplate would return false.
    QTest::keyClicks(editor->TextArea(), "edited ");
    EXPECT_TRUE(editor->SaveTemplate());
    EXPECT_EQ(ReadFile(first), "first text\r\n") << "the file shown before is left alone";
    EXPECT_EQ(ReadFile(second), "edited second text\r\n");
}

TEST_F(TemplateEditor, OpenWithUnsavedTypingAsksFirst)
{
    const QString phone = PathOf("phone.template");
    const QString text = PathOf("text.template");
    const QString question = "You have unsaved changes.  Do you want to save them before opening another template?";
    WriteFile(phone, "phone\r\n");
    WriteFile(text, "text\r\n");
    auto editor = Open(TKind::SMS, phone);
    // The end of the loaded text lies after its line break, so ", typed" begins a second line.
    editor->TextArea()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->TextArea(), ", typed");

    // Cancel: nothing opened, the typing stays.
    Answer(TAnswer::Cancel);
    editor->OpenTemplate();
    EXPECT_EQ(TakeShownTexts(), QStringList{question});
    EXPECT_EQ(editor->TextArea()->toPlainText(), "phone\n, typed");
    EXPECT_EQ(editor->windowTitle(), "Template Editor - " + phone);

    // Yes: saved into the file shown, then the other one opens.
    Answer(TAnswer::Yes);
    TMessageDialogs::QueueFileName(text);
    editor->OpenTemplate();
    EXPECT_EQ(TakeShownTexts(), QStringList{question});
    // The save has to happen before the editor takes on the new name, or the phone text would end
    // up in the other file.
    EXPECT_EQ(ReadFile(phone), "phone\r\n, typed\r\n");
    EXPECT_EQ(editor->TextArea()->toPlainText(), "text\n");
    EXPECT_EQ(editor->windowTitle(), "Template Editor - " + text);
    EXPECT_TRUE(TMessageDialogs::LastDialogFilter().startsWith("Message Template (*.tem *.template)"))
        << "the SMS editor offers both kinds of SMS template";

    // No: the typing is dropped.
    QTest::keyClicks(editor->TextArea(), "typed ");
    Answer(TAnswer::No);
    TMessageDialogs::QueueFileName(phone);
    editor->OpenTemplate();
    // The dropped typing must not reach text.template, while phone.template comes back with the
    // line that the earlier Yes saved.
    EXPECT_EQ(ReadFile(text), "text\r\n");
    EXPECT_EQ(editor->TextArea()->toPlainText(), "phone\n, typed\n");
    EXPECT_EQ(editor->windowTitle(), "Template Editor - " + phone);
}

TEST_F(TemplateEditor, HelpOpensTheInstalledManualOrSaysWhereItBelongs)
{
    auto editor = Open(TKind::Pushover);
    QStringList opened;
    // Replaced so that no real viewer starts; the lambda only notes the path it is handed.
    editor->OpenUrl = [&](const QUrl& url) {
        opened << url.toLocalFile();
        return true;
    };
    // The file does not exist yet, so the first ShowHelp has to show the message without calling
    // OpenUrl. The check of opened at the end proves it: it holds one path, not two.
    editor->ManualFile = PathOf("README.md");
    editor->ShowHelp();
    EXPECT_EQ(TakeShownTexts(), QStringList{"The manual was not found. It is expected at " + PathOf("README.md") + "."});
    WriteFile(PathOf("README.md"), "# Orvalet 6\n");
    editor->ShowHelp();
    EXPECT_EQ(opened, QStringList{PathOf("README.md")});
    EXPECT_TRUE(TakeShownTexts().isEmpty());
}

TEST_F(TemplateEditor, ClosingReturnsTheCurrentFileNameOrNothingForANewText)
{
    const QString file = PathOf("existing.template");
    WriteFile(file, "x\r\n");
    auto opened = Open(TKind::SMS, file);
    opened->show();
    opened->close();
    EXPECT_TRUE(TakeShownTexts().isEmpty()) << "no question without edits";
    // The name and the text can still be read after close() because the window is only hidden and
    // the unique_ptr still owns it. Deleting the editor on close would break this.
    EXPECT_EQ(opened->TemplateFilename(), file);
    EXPECT_EQ(opened->TextArea()->toPlainText(), "x\n");

    auto fresh = Open(TKind::SMS, PathOf("missing.template"));
    EXPECT_EQ(fresh->windowTitle(), "SMS Template Editor") << "a missing file leaves the designed title";
    fresh->show();
    fresh->close();
    // The path passed in is not kept when no file is there, so the caller gets an empty name.
    EXPECT_EQ(fresh->TemplateFilename(), "");
}

}  // namespace
