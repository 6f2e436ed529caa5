/*
 * Shows a log held as raw bytes and lets the user scroll, select and copy its lines. FData holds
 * the bytes and FLineStarts the offset of each line; SetContent and Append update both and then
 * the scroll bars. Painting, hit testing and copying all fetch their text through Line, which
 * decodes one line at a time, so a large log is never decoded just to be displayed. FAnchor and
 * FCursor are the two ends of the selection, and FAtEnd says whether the view follows the end as
 * text is added.
 */
#include "manager/LogTextView.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

namespace manager {

TLogTextView::TLogTextView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Any move away from the maximum ends the following. Reaching the maximum does not start it;
    // ScrollToEnd does that.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value != verticalScrollBar()->maximum())
            FAtEnd = false;
    });
}

void TLogTextView::SetContent(QByteArray bytes)
{
    FData = std::move(bytes);
    // IndexLinesFrom only appends and only raises the maximum, so both must be reset before a full
    // indexing.
    FLineStarts.clear();
    FLongestLine = 0;
    IndexLinesFrom(0);
    // The old selection could point past the end of the new text.
    FAnchor = FCursor = TPos{};
    UpdateScrollBars();
    // This also ends the following, so a caller that wants to stay at the end calls ScrollToEnd
    // after SetContent or Clear.
    ScrollToStart();
    viewport()->update();
}

void TLogTextView::Append(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    const qsizetype oldSize = FData.size();
    qsizetype start = oldSize;
    // Without a final line break the last line is still open, so its entry is taken back and
    // indexed again from its start. With "ab\ncd" (starts 0 and 3), appending "ef\n" re-indexes
    // from 3 and gives the single line "cdef". Otherwise the new bytes begin a new line at
    // oldSize. Existing line numbers keep their meaning, so the selection can stay.
    if (oldSize > 0 && FData.at(oldSize - 1) != '\n' && !FLineStarts.empty()) {
        start = FLineStarts.back();  // the unfinished last line goes on
        FLineStarts.pop_back();
    }
    FData.append(bytes);
    IndexLinesFrom(start);
    UpdateScrollBars();
    viewport()->update();
}

// Adds the starts of the lines from `start` (the start of a line) on.
void TLogTextView::IndexLinesFrom(qsizetype start)
{
    const char* data = FData.constData();
    const qsizetype size = FData.size();
    // A line break at the very end opens no further line: "a\nb\n" gives the starts 0 and 2 only.
    // Empty data gives none.
    while (start < size) {
        FLineStarts.push_back(start);
        const void* nl = std::memchr(data + start, '\n', static_cast<std::size_t>(size - start));
        qsizetype end = nl ? static_cast<const char*>(nl) - data : size;
        // The length is in bytes and serves only to estimate the width for the horizontal scroll
        // bar.
        FLongestLine = std::max(FLongestLine, end - start);
        start = end + 1;
    }
}

void TLogTextView::Clear() { SetContent(QByteArray()); }

QString TLogTextView::Line(int index) const
{
    if (index < 0 || index >= LineCount())
        return {};
    qsizetype start = FLineStarts[static_cast<std::size_t>(index)];
    qsizetype end = index + 1 < LineCount() ? FLineStarts[static_cast<std::size_t>(index) + 1] : FData.size();
    // One "\n" and then one "\r" are cut off, so both kinds of line end work: "ab\r\n" shrinks
    // from 4 bytes to 2. The checks against start keep an empty line from running into the one
    // before.
    if (end > start && FData.at(end - 1) == '\n')
        --end;
    if (end > start && FData.at(end - 1) == '\r')
        --end;
    return QString::fromLocal8Bit(FData.constData() + start, end - start);
}

QString TLogTextView::Text() const
{
    QStringList lines;
    lines.reserve(LineCount());
    for (int i = 0; i < LineCount(); ++i)
        lines.append(Line(i));
    // The lines are joined with a plain "\n", so carriage returns at line ends and the final line
    // break of the data are not in the result.
    return lines.join(QLatin1Char('\n'));
}

QString TLogTextView::SelectedText() const
{
    if (!HasSelection())
        return {};
    // The user may drag backwards, so the two ends are put in text order first.
    TPos from = std::min(FAnchor, FCursor), to = std::max(FAnchor, FCursor);
    QStringList parts;
    for (int i = from.Line; i <= to.Line && i < LineCount(); ++i) {
        QString line = Line(i);
        int begin = i == from.Line ? from.Column : 0;
        int end = i == to.Line ? to.Column : static_cast<int>(line.size());
        parts.append(line.mid(begin, end - begin));
    }
    return parts.join(QLatin1Char('\n'));
}

// At least 1, because VisibleLines and PosAt divide by it.
int TLogTextView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

// Only whole lines count: 100 pixels at 16 per line make 6. The cut-off seventh is painted but not
// counted, so the last line can always be scrolled fully into view.
int TLogTextView::VisibleLines() const { return std::max(1, viewport()->height() / LineHeight()); }

int TLogTextView::FirstVisibleLine() const { return verticalScrollBar()->value(); }

bool TLogTextView::ShowsLastLine() const
{
    return LineCount() == 0 || FirstVisibleLine() + VisibleLines() >= LineCount();
}

void TLogTextView::UpdateScrollBars()
{
    verticalScrollBar()->setRange(0, std::max(0, LineCount() - VisibleLines()));
    verticalScrollBar()->setPageStep(VisibleLines());
    verticalScrollBar()->setSingleStep(1);
    // Widest line estimated from its byte count in the fixed-pitch font.
    int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    // The 8 pixels are the left margin of 4 used in painting and as much on the right. The cap
    // keeps the value within int for a huge line.
    qsizetype width = std::min<qsizetype>(FLongestLine * charWidth + 8, 1 << 24);
    horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(width) - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(charWidth * 4);
    // Growing the range leaves the bar's value alone and so sends no valueChanged; FAtEnd is
    // therefore still set here after an Append, and the view moves on to the new end.
    if (FAtEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TLogTextView::ScrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    FAtEnd = true;
}

void TLogTextView::ScrollToLine(int line)
{
    // Cleared explicitly, since the handler in the constructor leaves it set when the line happens
    // to be the bar's maximum.
    FAtEnd = false;
    verticalScrollBar()->setValue(line);
}

void TLogTextView::ScrollToStart()
{
    FAtEnd = false;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

void TLogTextView::SelectAll()
{
    if (LineCount() == 0)
        return;
    FAnchor = TPos{};
    FCursor = TPos{LineCount() - 1, static_cast<int>(Line(LineCount() - 1).size())};
    viewport()->update();
}

void TLogTextView::Copy() const
{
    // Without a selection the clipboard keeps what it had.
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

TLogTextView::TPos TLogTextView::PosAt(const QPoint& point) const
{
    if (LineCount() == 0)
        return {};
    int line = std::clamp(FirstVisibleLine() + point.y() / LineHeight(), 0, LineCount() - 1);
    // Integer division rounds towards zero, so a point slightly above the view would still give
    // the first visible line. Taking the line before it lets a drag upwards extend the selection.
    if (point.y() < 0)
        line = std::max(0, FirstVisibleLine() - 1);
    QString text = Line(line);
    // Undoes the offset PaintLine applies, the margin of 4 pixels less the horizontal scrolling;
    // the two must stay in step.
    int x = point.x() + horizontalScrollBar()->value() - 4;
    // Binary search for the column whose left edge is nearest to x.
    int lo = 0, hi = static_cast<int>(text.size());
    const QFontMetrics fm = fontMetrics();
    while (lo < hi) {
        // The edge tested is the middle of character mid - 1, so a click on its right half lands
        // behind it. With characters 8 pixels wide the middles are at 4, 12 and 20, and x = 13
        // gives column 2. Rounding mid up makes sure that lo = mid moves on and the loop ends.
        int mid = (lo + hi + 1) / 2;
        int edge = fm.horizontalAdvance(text.left(mid - 1)) + fm.horizontalAdvance(text.at(mid - 1)) / 2;
        if (edge <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    return TPos{line, lo};
}

void TLogTextView::PaintLine(QPainter& p, int line, int y) const
{
    const QString text = Line(line);
    const QFontMetrics fm = fontMetrics();
    const int x0 = 4 - horizontalScrollBar()->value();
    const int baseline = y + fm.ascent();
    int selBegin = 0, selEnd = 0;
    if (HasSelection()) {
        TPos from = std::min(FAnchor, FCursor), to = std::max(FAnchor, FCursor);
        if (line >= from.Line && line <= to.Line) {
            selBegin = line == from.Line ? from.Column : 0;
            // One past the text stands for the selected line break, which is painted as an extra
            // space, so that even an empty line within a selection shows up.
            selEnd = line == to.Line ? to.Column : static_cast<int>(text.size()) + 1;
        }
    }
    if (selEnd <= selBegin) {
        p.setPen(palette().color(QPalette::Text));
        p.drawText(x0, baseline, text);
        return;
    }
    const QString before = text.left(selBegin);
    const QString selected = text.mid(selBegin, selEnd - selBegin);
    const int xSel = x0 + fm.horizontalAdvance(before);
    int selWidth = fm.horizontalAdvance(selected);
    if (selEnd > text.size())
        selWidth += fm.horizontalAdvance(QLatin1Char(' '));
    // The highlight must be filled before the text is drawn, or it would cover it.
    p.fillRect(QRect(xSel, y, selWidth, LineHeight()), palette().color(QPalette::Highlight));
    p.setPen(palette().color(QPalette::Text));
    p.drawText(x0, baseline, before);
    // Placed by the width of the selected text alone, as selWidth may include the extra space.
    // When the selection goes past the text, mid() returns an empty string.
    p.drawText(xSel + fm.horizontalAdvance(selected), baseline, text.mid(selEnd));
    p.setPen(palette().color(QPalette::HighlightedText));
    p.drawText(xSel, baseline, selected);
}

void TLogTextView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.setFont(font());
    const int height = viewport()->height();
    // The work depends on the height of the view, not on the length of the log.
    for (int line = FirstVisibleLine(), y = 0; line < LineCount() && y < height; ++line, y += LineHeight())
        PaintLine(p, line, y);
}

void TLogTextView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // The number of visible lines has changed and with it the ranges; a view that follows the end
    // is moved back to it.
    UpdateScrollBars();
}

void TLogTextView::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    // Line height and character width come from the font, so the ranges must be worked out again.
    if (e->type() == QEvent::FontChange)
        UpdateScrollBars();
}

void TLogTextView::keyPressEvent(QKeyEvent* e)
{
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    // The key sequences come first because key() ignores modifiers: Ctrl+Home would otherwise end
    // in the Home branch and only scroll sideways.
    if (e->matches(QKeySequence::Copy))
        Copy();
    else if (e->matches(QKeySequence::SelectAll))
        SelectAll();
    else if (e->matches(QKeySequence::MoveToStartOfDocument))
        ScrollToStart();
    else if (e->matches(QKeySequence::MoveToEndOfDocument))
        ScrollToEnd();
    else if (e->key() == Qt::Key_Up)
        v->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (e->key() == Qt::Key_Down)
        v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else if (e->key() == Qt::Key_PageUp)
        v->triggerAction(QAbstractSlider::SliderPageStepSub);
    else if (e->key() == Qt::Key_PageDown)
        v->triggerAction(QAbstractSlider::SliderPageStepAdd);
    else if (e->key() == Qt::Key_Left)
        h->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (e->key() == Qt::Key_Right)
        h->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else if (e->key() == Qt::Key_Home)
        h->setValue(0);
    else {
        // Returns before accept(), which leaves it to the base class whether the key counts as
        // handled.
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
}

void TLogTextView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    TPos pos = PosAt(e->position().toPoint());
    // With Shift the anchor stays and the selection is extended to the click; without it both ends
    // meet and the old selection is gone.
    if (!(e->modifiers() & Qt::ShiftModifier))
        FAnchor = pos;
    FCursor = pos;
    viewport()->update();
}

void TLogTextView::mouseMoveEvent(QMouseEvent* e)
{
    if (!(e->buttons() & Qt::LeftButton))
        return;
    QPoint point = e->position().toPoint();
    // Dragging beyond the top or bottom scrolls one line per move event. This comes before PosAt,
    // which works from the scroll position.
    if (point.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    FCursor = PosAt(point);
    viewport()->update();
}

// A double click selects the whole line.
void TLogTextView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || LineCount() == 0)
        return;
    // PosAt limits the line to existing ones, so a double click below the text selects the last
    // line.
    TPos pos = PosAt(e->position().toPoint());
    FAnchor = TPos{pos.Line, 0};
    FCursor = TPos{pos.Line, static_cast<int>(Line(pos.Line).size())};
    viewport()->update();
}

void TLogTextView::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"), this, &TLogTextView::Copy);
    // The selection cannot change while the menu is open, so checking it once is enough.
    copy->setEnabled(HasSelection());
    menu.addAction(tr("Select &All"), this, &TLogTextView::SelectAll);
    menu.exec(e->globalPos());
}

}  // namespace manager
