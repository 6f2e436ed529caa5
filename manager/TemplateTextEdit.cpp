/*
 * Reads and writes template text and keeps what the user types, pastes or composes within a
 * maximum length. In the editor a line break is one character, but lengths are counted as stored,
 * where it takes two. A key press that does not fit is dropped whole, while pasted and composed
 * text is cut to the room left. Text about to be replaced by the input, the selection, counts as
 * free room.
 */
#include "manager/TemplateTextEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextDocument>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/TemplateFiles.h"

namespace manager {

namespace {

QString NormaliseLineEnds(QString text)
{
    // The pairs must go first: replacing single CRs first would turn each CR LF into two line
    // breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Length as stored: a line break is CR LF.
int StoredLength(const QString& text)
{
    return static_cast<int>(text.size() + text.count(QLatin1Char('\n')));
}

}  // namespace

QString ReadTemplateText(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open file \"" + path.toStdString() + "\"");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw std::runtime_error("Cannot read file \"" + path.toStdString() + "\"");
    return NormaliseLineEnds(QString::fromStdString(DecodeTemplateBytes(bytes.str())));
}

void WriteTemplateText(const QString& path, const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();  // a final line end is written by SaveTemplateFile
    TStringList out;
    out.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        out.push_back(line.toStdString());
    // Splitting empty text still yields one empty string, so the list is cleared to hand over no
    // lines.
    if (text.isEmpty())
        out.clear();
    SaveTemplateFile(path.toStdString(), out);
}

// --- TTemplateTextEdit ------------------------------------------------------

TTemplateTextEdit::TTemplateTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

int TTemplateTextEdit::TextLength() const
{
    const QTextDocument* doc = document();
    // characterCount includes a final paragraph separator, hence the first - 1; each block after
    // the first adds the second character of its line break. "ab\ncd" gives (6 - 1) + (2 - 1) = 6.
    return (doc->characterCount() - 1) + (doc->blockCount() - 1);
}

int TTemplateTextEdit::Room() const
{
    // selectedText marks line breaks with the paragraph separator instead of '\n', so that is what
    // counts double. The result is negative when the program has set text beyond the maximum.
    QString selected = textCursor().selectedText();
    int selectedLength = static_cast<int>(selected.size() + selected.count(QChar::ParagraphSeparator));
    return FMaxLength - (TextLength() - selectedLength);
}

QString TTemplateTextEdit::FitToRoom(QString text) const
{
    text = NormaliseLineEnds(text);
    int room = Room();
    qsizetype keep = 0;
    // With room for 3, "a\nb" keeps "a\n" (1 + 2) and drops the "b".
    for (; keep < text.size(); ++keep) {
        int cost = text.at(keep) == QLatin1Char('\n') ? 2 : 1;
        if (cost > room)
            break;
        room -= cost;
    }
    return text.left(keep);
}

void TTemplateTextEdit::keyPressEvent(QKeyEvent* e)
{
    if (FMaxLength > 0 && !isReadOnly()) {
        int typed = 0;
        const bool command = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            typed = 2;
        else if (!command && !e->text().isEmpty() && e->text().at(0).isPrint())
            typed = StoredLength(e->text());
        // Keys that add no text, such as Backspace and the arrows, leave typed at 0 and pass even
        // when the text is full.
        if (typed > 0 && typed > Room()) {
            e->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TTemplateTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (FMaxLength <= 0 || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QString fitted = FitToRoom(source->text());
    if (!fitted.isEmpty())
        insertPlainText(fitted);
}

void TTemplateTextEdit::inputMethodEvent(QInputMethodEvent* e)
{
    if (FMaxLength > 0 && !e->commitString().isEmpty())
        e->setCommitString(FitToRoom(e->commitString()), e->replacementStart(), e->replacementLength());
    QPlainTextEdit::inputMethodEvent(e);
}

}  // namespace manager
