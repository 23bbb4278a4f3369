/*
 * Turns a symbol name into a tinted pixmap. paint() and icon() go through pixmap(), which on a
 * cache miss has draw() render the SVG in black and then recolours it. Two function-local statics
 * hold the state: parsed renderers by name, and finished pixmaps by name, pixel size, colour and
 * pixel ratio. Neither is locked, so calls belong on the GUI thread, where QPixmap is used.
 */
#include "views/common/SymbolIcon.h"

#include <QCache>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

// Parsed drawings (a few dozen), kept for the life of the application and
// freed with it.
QSvgRenderer *renderer(const QString &name)
{
    // The application owns the renderers; QPointer turns null when it deletes them, so this
    // longer-lived table holds no dangling pointers.
    static QHash<QString, QPointer<QSvgRenderer>> renderers;
    if (const auto it = renderers.constFind(name); it != renderers.constEnd())
        return it.value();
    QSvgRenderer *r = nullptr;
    if (QFile::exists(resourcePath(name))) {
        r = new QSvgRenderer(resourcePath(name), QCoreApplication::instance());
        if (!r->isValid()) {
            delete r;
            r = nullptr;
        }
    }
    // Failures are stored as null too, so a missing or invalid file is tried only once.
    renderers.insert(name, r);
    return r;
}

QRectF fitted(const QSizeF &natural, const QRectF &box)
{
    if (natural.isEmpty())
        return box;
    QSizeF size = natural.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void draw(QPainter *painter, const QRectF &rect, const QString &name, const QColor &color)
{
    QSvgRenderer *r = renderer(name);
    if (!r) {
        painter->save();
        painter->setPen(QPen(color, 1));
        painter->setBrush(Qt::NoBrush);
        const qreal side = std::min(rect.width(), rect.height()) * 0.6;
        painter->drawRect(QRectF(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side)));
        painter->restore();
        return;
    }
    r->render(painter, fitted(r->defaultSize(), rect));
}

} // namespace

namespace SymbolIcon {

bool exists(const QString &name)
{
    return renderer(name) != nullptr;
}

QPixmap pixmap(const QString &name, qreal size, const QColor &color, qreal devicePixelRatio)
{
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    // The ratio is part of the key because 20 px at 1.0 and 10 px at 2.0 both need 20 pixels but
    // differ in logical size.
    const QString key = name + QLatin1Char('|') + QString::number(pixels) + QLatin1Char('|') +
                        QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(devicePixelRatio);
    static QCache<QString, QPixmap> cache(512);
    if (const QPixmap *hit = cache.object(key))
        return *hit;

    QPixmap shape(pixels, pixels);
    // A new QPixmap has undefined contents, and the tint relies on empty areas having zero alpha.
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        draw(&p, QRectF(0, 0, pixels, pixels), name, Qt::black);
        // Tint: keep the drawing's coverage, take the colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRect(0, 0, pixels, pixels), color);
    }
    // Set after drawing, so the painter above worked in device pixels.
    shape.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, new QPixmap(shape));
    return shape;
}

QIcon icon(const QString &name, qreal size, const QColor &color)
{
    QIcon result;
    result.addPixmap(pixmap(name, size, color, 1.0));
    result.addPixmap(pixmap(name, size, color, 2.0));
    return result;
}

void paint(QPainter *painter, const QRectF &rect, const QString &name, const QColor &color)
{
    // Rendering at the device's own ratio keeps the symbol sharp on scaled screens.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const qreal side = std::min(rect.width(), rect.height());
    const QPixmap pm = pixmap(name, side, color, dpr);
    painter->drawPixmap(QPointF(rect.center().x() - side / 2, rect.center().y() - side / 2), pm);
}

} // namespace SymbolIcon
