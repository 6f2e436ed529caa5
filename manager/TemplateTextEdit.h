#pragma once
// The text area of the template editors and the reading and writing of the
// template text.
#include <QPlainTextEdit>
#include <QString>

class QMimeData;

namespace manager {

// Reads a template file as the editor shows it (line ends as '\n'); the
// encoding is recognised as the service recognises it. Throws on failure.
QString ReadTemplateText(const QString& path);
// Writes the text with CR LF line ends in the locale's character set.
void WriteTemplateText(const QString& path, const QString& text);

// The text area. Its length counts a line break as two characters, as the
// file holds it; with a maximum set, typing and pasting stop at it while text
// set by the program may be longer.
class TTemplateTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TTemplateTextEdit(QWidget* parent = nullptr);

    void SetMaxLength(int maxLength) { FMaxLength = maxLength; }
    int MaxLength() const { return FMaxLength; }
    int TextLength() const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

private:
    int Room() const;
    QString FitToRoom(QString text) const;

    int FMaxLength = 0;
};

}  // namespace manager
