/*
 * Draws the Manager's pictures with QPainter, without image files. GlyphPixmap prepares a
 * transparent pixmap and scales the painter so that the drawing functions can work in 32-unit
 * coordinates at any size; Draw picks the function for a glyph, and Glyph collects several sizes
 * in one icon. The functions set their own pen and brush before drawing, and later shapes cover
 * earlier ones, so the order of calls within them matters.
 */
#include "manager/Glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace manager {

namespace {

// Every glyph is drawn on a 32 x 32 grid and scaled.
const QColor kInk(0x33, 0x44, 0x55);
const QColor kBlue(0x2d, 0x6c, 0xc0);
const QColor kGreen(0x2e, 0x9a, 0x4a);
const QColor kRed(0xc8, 0x32, 0x32);
const QColor kAmber(0xe0, 0x9a, 0x1c);
const QColor kPaper(0xfd, 0xfd, 0xfa);

// The round caps and joins also give single points a round shape, which DrawPhone relies on.
QPen Pen(const QColor& c, qreal w = 2.0) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void DrawPage(QPainter& p, const QColor& lines)
{
    p.setPen(Pen(kInk, 1.6));
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(6, 3, 20, 26), 2, 2);
    p.setPen(Pen(lines, 1.8));
    for (int y = 9; y <= 23; y += 4)
        p.drawLine(QPointF(10, y), QPointF(y == 23 ? 17 : 22, y));
}

void DrawQueue(QPainter& p)
{
    p.setPen(Pen(kInk, 1.4));
    // Three sheets, each 3 units right of and 7 below the last. At 9 units high they overlap by 2,
    // so each covers the lower edge of the one before, and the blue one lies on top.
    for (int i = 0; i < 3; ++i) {
        p.setBrush(i == 2 ? kBlue.lighter(150) : kPaper);
        p.drawRoundedRect(QRectF(4 + i * 3, 5 + i * 7, 20, 9), 1.5, 1.5);
    }
    p.setPen(Pen(kBlue, 1.6));
    p.drawLine(QPointF(13, 23), QPointF(21, 23));
}

void DrawGear(QPainter& p)
{
    p.setPen(Pen(kInk, 1.4));
    p.setBrush(QColor(0x8a, 0x96, 0xa3));
    QPainterPath gear;
    const QPointF c(16, 16);
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        // QTransform applies the latest call first: a tooth is turned about the origin and then
        // moved to the centre. The other order would swing it around the pixmap's corner.
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        gear.addPolygon(t.map(QPolygonF({QPointF(-3, -14), QPointF(3, -14), QPointF(3.5, -9), QPointF(-3.5, -9)})));
    }
    // The teeth reach inward to 9 units and the body has a radius of 10, so they overlap and
    // simplified() can merge them into one outline without inner edges.
    gear.addEllipse(c, 10, 10);
    p.drawPath(gear.simplified());
    p.setBrush(kPaper);
    p.drawEllipse(c, 4, 4);
}

void DrawEnvelope(QPainter& p)
{
    p.setPen(Pen(kInk, 1.6));
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(3, 8, 26, 17), 2, 2);
    p.setPen(Pen(kBlue, 1.8));
    p.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(16, 18), QPointF(28, 9)}));
}

void DrawPhone(QPainter& p)
{
    p.setPen(Pen(kInk, 1.6));
    p.setBrush(QColor(0x44, 0x4c, 0x56));
    p.drawRoundedRect(QRectF(9, 2, 14, 28), 3, 3);
    p.setBrush(QColor(0xbf, 0xe0, 0xff));
    p.drawRect(QRectF(11, 6, 10, 17));
    p.setPen(Pen(kPaper, 1.6));
    // A point drawn with the round 1.6-unit pen becomes a small dot below the screen.
    p.drawPoint(QPointF(16, 26.5));
    p.setPen(Pen(kBlue, 1.4));
    p.drawLine(QPointF(13, 11), QPointF(19, 11));
    p.drawLine(QPointF(13, 15), QPointF(17, 15));
}

void DrawBell(QPainter& p)
{
    QPainterPath bell;
    // The outline goes up the left side, over the top and down the right side. The halves mirror
    // each other about x = 16 (6 and 26, 9 and 23, 8 and 24), so a change on one side needs its
    // counterpart.
    bell.moveTo(6, 24);
    bell.cubicTo(9, 21, 8, 16, 9, 12);
    bell.cubicTo(10, 6, 22, 6, 23, 12);
    bell.cubicTo(24, 16, 23, 21, 26, 24);
    bell.closeSubpath();
    p.setPen(Pen(kInk, 1.6));
    p.setBrush(kAmber);
    p.drawPath(bell);
    p.drawEllipse(QPointF(16, 26.5), 3, 2.5);
    p.drawLine(QPointF(16, 4), QPointF(16, 7));
}

void DrawDisk(QPainter& p)
{
    p.setPen(Pen(kInk, 1.6));
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
    p.setBrush(kPaper);
    p.drawRect(QRectF(9, 4, 14, 9));
    p.setBrush(QColor(0xdd, 0xe3, 0xea));
    p.drawRect(QRectF(8, 18, 16, 10));
}

void DrawCross(QPainter& p, const QColor& ring, const QColor& fill)
{
    p.setPen(Pen(ring, 1.6));
    p.setBrush(fill);
    p.drawEllipse(QPointF(16, 16), 12, 12);
    p.setPen(Pen(Qt::white, 3));
    p.drawLine(QPointF(11, 11), QPointF(21, 21));
    p.drawLine(QPointF(21, 11), QPointF(11, 21));
}

void DrawCheck(QPainter& p)
{
    p.setPen(Pen(kGreen.darker(130), 1.6));
    p.setBrush(kGreen);
    p.drawEllipse(QPointF(16, 16), 12, 12);
    p.setPen(Pen(Qt::white, 3.2));
    p.drawPolyline(QPolygonF({QPointF(10, 16.5), QPointF(14.5, 21), QPointF(22, 11.5)}));
}

void DrawExit(QPainter& p)
{
    p.setPen(Pen(kInk, 1.6));
    p.setBrush(QColor(0xb8, 0x8a, 0x5a));
    p.drawRect(QRectF(5, 4, 14, 24));
    p.setPen(Pen(kRed, 2.6));
    // The arrow starts inside the door, whose right edge is at x = 19, and ends outside it at 28.
    p.drawLine(QPointF(14, 16), QPointF(28, 16));
    p.drawPolyline(QPolygonF({QPointF(23, 11), QPointF(28, 16), QPointF(23, 21)}));
}

// A pencil lying from top right to bottom left, centred on (cx, cy) at the
// given scale (1: the full 32-unit square).
void DrawPencil(QPainter& p, QPointF centre, qreal scale)
{
    // The transform changes below must not reach whatever is drawn next, hence save and restore.
    p.save();
    p.translate(centre);
    p.scale(scale, scale);
    // The pencil is drawn upright about the origin, then turned 45 degrees clockwise, scaled and
    // moved. Its tip at (0, 14) lands about 9.9 units left of and below the centre at scale 1. The
    // pen width shrinks with the scale as well.
    p.rotate(45);
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(QColor(240, 190, 60));
    p.drawRect(QRectF(-4, -13, 8, 19));
    p.setBrush(QColor(230, 120, 120));
    p.drawRect(QRectF(-4, -15, 8, 3));
    QPainterPath tip;
    tip.moveTo(-4, 6);
    tip.lineTo(4, 6);
    tip.lineTo(0, 14);
    tip.closeSubpath();
    p.setBrush(QColor(245, 225, 190));
    p.drawPath(tip);
    p.restore();
}

void DrawLetterCircle(QPainter& p, const QColor& fill, const QString& letter)
{
    p.setPen(Pen(fill.darker(130), 1.6));
    p.setBrush(fill);
    p.drawEllipse(QPointF(16, 16), 12, 12);
    QFont f("DejaVu Sans");
    f.setBold(true);
    // The size is in grid units, since the painter's scaling applies to text too: 17 becomes 34
    // pixels in a 64-pixel picture.
    f.setPixelSize(17);
    p.setFont(f);
    p.setPen(Qt::white);
    // The text box is the circle's bounding square, so centring in it centres the letter in the
    // circle.
    p.drawText(QRectF(4, 4, 24, 24), Qt::AlignCenter, letter);
}

void DrawProduct(QPainter& p)
{
    DrawEnvelope(p);
    p.setPen(Pen(kGreen.darker(120), 2.4));
    // The arrow lies at y = 26, just below the envelope's lower edge at 25, and must be drawn
    // after it because its head reaches into the envelope.
    p.drawLine(QPointF(18, 26), QPointF(29, 26));
    p.drawPolyline(QPolygonF({QPointF(25, 22.5), QPointF(29, 26), QPointF(25, 29.5)}));
}

void Draw(QPainter& p, TGlyph glyph)
{
    // There is no default: a new TGlyph value needs a case here, or its picture stays fully
    // transparent.
    switch (glyph) {
    case TGlyph::ActivityLog: DrawPage(p, kBlue); break;
    case TGlyph::MessageQueue: DrawQueue(p); break;
    case TGlyph::GeneralSettings: DrawGear(p); break;
    case TGlyph::Email: DrawEnvelope(p); break;
    case TGlyph::SMS: DrawPhone(p); break;
    case TGlyph::Pushover: DrawBell(p); break;
    case TGlyph::Save: DrawDisk(p); break;
    case TGlyph::Cancel: DrawCross(p, kRed.darker(130), kRed); break;
    case TGlyph::Exit: DrawExit(p); break;
    case TGlyph::About: DrawLetterCircle(p, kBlue, "i"); break;
    case TGlyph::Help: DrawLetterCircle(p, kGreen, "?"); break;
    case TGlyph::Pencil: DrawPencil(p, QPointF(16, 16), 1.0); break;
    case TGlyph::SaveAs:
        DrawDisk(p);
        // Centred at (23, 22) and scaled to 0.6, the pencil covers the disk's lower right part,
        // with its tip near (17, 28).
        DrawPencil(p, QPointF(23, 22), 0.6);
        break;
    case TGlyph::ServiceRunning: DrawCheck(p); break;
    case TGlyph::ServiceStopped: DrawCross(p, kRed.darker(130), kRed); break;
    case TGlyph::Product: DrawProduct(p); break;
    }
}

}  // namespace

QPixmap GlyphPixmap(TGlyph glyph, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, so it must be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The divisor is a floating-point number on purpose: 16 / 32 in integers would be 0 and
    // nothing would show. A size of 48 gives a factor of 1.5.
    p.scale(size / 32.0, size / 32.0);
    Draw(p, glyph);
    return pixmap;
}

QIcon Glyph(TGlyph glyph)
{
    QIcon icon;
    // Each size is drawn afresh rather than resampled from one picture, which keeps the lines
    // sharp.
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(GlyphPixmap(glyph, size));
    return icon;
}

}  // namespace manager
