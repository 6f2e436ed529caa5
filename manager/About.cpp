/*
 * Builds a modal dialog of fixed size in its constructor: the picture on the left, three centred
 * lines of text beside it and the button below. Only the version label is kept as a member,
 * because VersionText reads the text back from it.
 */
#include "manager/About.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "manager/Glyphs.h"
#include "manager/VersionCheck.h"

namespace manager {

TfrmAbout::TfrmAbout(const QString& fileVersion, QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About");
    setModal(true);

    auto* picture = new QLabel(this);
    picture->setPixmap(GlyphPixmap(TGlyph::Product, 96));
    picture->setAlignment(Qt::AlignCenter);

    auto* name = new QLabel("Orvalet Manager", this);
    QFont f = name->font();
    // Scales the style's own size, so a 10 point font becomes 16 points.
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    name->setFont(f);

    FVersion = new QLabel("Version " + FormatVersion(fileVersion), this);
    auto* maker = new QLabel("Brellwick Software", this);

    auto* close = new QPushButton("Close", this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* text = new QVBoxLayout;
    text->addStretch();
    text->addWidget(name);
    text->addWidget(FVersion);
    text->addWidget(maker);
    text->addStretch();

    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addSpacing(16);
    top->addLayout(text);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->addLayout(top);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    // Has to come last, since the size hint depends on the finished layout. The width is at least
    // 360; the 0 leaves the height to the hint.
    setFixedSize(sizeHint().expandedTo(QSize(360, 0)));
}

QString TfrmAbout::VersionText() const { return FVersion->text(); }

}  // namespace manager
