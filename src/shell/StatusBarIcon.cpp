#include "shell/StatusBarIcon.h"

#include "views/common/SymbolIcon.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace {

// 32 x 32, white, the shape in the alpha channel: a rounded square outline
// around five bars set alternately high and low.
const char embeddedIcon[] =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAABDElEQVR42u2X0Q2EIAxAHcFRGMERGIERHIGNHMERGMERGKGHCVya"
    "XotGQMzFJv2igddS2jIAwNBTpQUTdAnqoVx83MucAVBBHbQTF89gAVQlj89ERHEADu4TRwGMYKQrJJoWnDMYYGEOHytm+8hALBiA"
    "3r1u8OQ0kwtfACopKe1BJIz0vJDnFiXdzzk5gA2HilGF7JVgk652uwKQZBU2n5DNJNiswp6XAPZwzshbDkBFm7EFgMXJIwCkZLYt"
    "ASADAC/AC/BXALQSWqZU00pIAYoqIe0FFIDrBRSgqBdQtQfrHIC0XgTgMwC+JQDtBVKHnDMtXAToPpB0H8m6D6Xdx/JHfEy6f80e"
    "8Tm9XT9k6wTTuOfKJgAAAABJRU5ErkJggg==";

} // namespace

namespace StatusBarIcon {

QIcon image()
{
    static const QIcon icon = imageFrom(QByteArray(embeddedIcon));
    return icon;
}

QIcon imageFrom(const QByteArray &base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded) {
        // Read as PNG only: guessing the format would load every image plugin.
        QBuffer buffer;
        buffer.setData(*decoded);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setAutoDetectImageFormat(false);
        QImage image = reader.read();
        if (!image.isNull()) {
            image.setDevicePixelRatio(image.width() / 16.0);
            QIcon icon;
            icon.addPixmap(QPixmap::fromImage(image));
            return icon;
        }
    }
    return SymbolIcon::icon(QStringLiteral("music.note.list"), 16, Qt::white);
}

QString description()
{
    return QStringLiteral("Orvantis");
}

} // namespace StatusBarIcon
