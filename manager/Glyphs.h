#pragma once
// The Manager's pictures, drawn at run time so they stay sharp at any size:
// toolbar and side-bar glyphs, the two service-state pictures and the product
// picture of the About box.
#include <QIcon>
#include <QPixmap>

namespace manager {

enum class TGlyph {
    ActivityLog,
    MessageQueue,
    GeneralSettings,
    Email,
    SMS,
    Pushover,
    Save,
    Cancel,
    Exit,
    About,
    Help,
    Pencil,           // opens a template editor
    SaveAs,           // the save glyph with a pencil across its corner
    ServiceRunning,   // service-state picture 0
    ServiceStopped,   // service-state picture 1
    Product,
};

QPixmap GlyphPixmap(TGlyph glyph, int size);
QIcon Glyph(TGlyph glyph);

}  // namespace manager
