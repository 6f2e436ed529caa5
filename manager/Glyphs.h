#pragma once
// The Manager's pictures, drawn at run time so they stay sharp at any size:
// toolbar and side-bar glyphs, the two service-state pictures and the product
// picture of the About box.
#include <QIcon>
#include <QPixmap>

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
    ServiceRunning,   // service-state picture 0
    ServiceStopped,   // service-state picture 1
    Product,
};

QPixmap GlyphPixmap(TGlyph glyph, int size);
QIcon Glyph(TGlyph glyph);
