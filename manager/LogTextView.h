#pragma once
// A read-only view of a whole log file that stays fast for very large files:
// it keeps the file's bytes and an index of line starts, and decodes (in the
// locale's character set) only the lines it paints or copies. Lines are not
// wrapped; the view scrolls both ways. Mouse selection, Select All and Copy.
#include <QAbstractScrollArea>
#include <QByteArray>
#include <QString>

#include <vector>

class QPainter;

namespace manager {

class TLogTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TLogTextView(QWidget* parent = nullptr);

    // Replaces the content with the file's bytes and shows its first line.
    void SetContent(QByteArray bytes);
    // Adds bytes written to the file since (a last line without its line
    // end goes on); the view stays where it was, or at the end.
    void Append(const QByteArray& bytes);
    void Clear();
    qsizetype ByteCount() const { return FData.size(); }

    int LineCount() const { return static_cast<int>(FLineStarts.size()); }
    QString Line(int index) const;
    QString Text() const;            // every line, joined by '\n'
    QString SelectedText() const;
    int FirstVisibleLine() const;
    bool ShowsLastLine() const;

public slots:
    void ScrollToEnd();
    void ScrollToStart();
    void ScrollToLine(int line);
    void SelectAll();
    void Copy() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    struct TPos {
        int Line = 0;
        int Column = 0;
        bool operator<(const TPos& o) const { return Line < o.Line || (Line == o.Line && Column < o.Column); }
        bool operator==(const TPos& o) const { return Line == o.Line && Column == o.Column; }
    };

    void IndexLinesFrom(qsizetype start);
    void UpdateScrollBars();
    int LineHeight() const;
    int VisibleLines() const;
    TPos PosAt(const QPoint& point) const;
    void PaintLine(QPainter& p, int line, int y) const;
    bool HasSelection() const { return !(FAnchor == FCursor); }

    QByteArray FData;
    std::vector<qsizetype> FLineStarts;
    qsizetype FLongestLine = 0;
    TPos FAnchor;
    TPos FCursor;
    // Scrolled to the end by ScrollToEnd and not moved since: stays at the end
    // when the view's height changes (the horizontal bar appearing, say).
    bool FAtEnd = false;
};

}  // namespace manager
