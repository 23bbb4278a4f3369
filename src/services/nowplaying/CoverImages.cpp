#include "services/nowplaying/CoverImages.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int kKeptImages = 16; // small pictures: a few hundred KB in all

template<typename Bytes>
QString pictureKey(const Bytes &picture)
{
    if constexpr (requires { picture.digest(); }) {
        // Known without reading the picture.
        const auto digest = picture.digest();
        return QStringLiteral("%1-%2-%3").arg(digest.high, 16, 16).arg(digest.low, 16, 16).arg(digest.size);
    } else {
        // The bytes are in memory: two hashes and the size name them well enough.
        const QByteArray &bytes = *picture;
        return QStringLiteral("%1-%2-%3").arg(qHash(bytes, 1), 16, 16).arg(qHash(bytes, 2), 16, 16).arg(bytes.size());
    }
}

} // namespace

std::optional<CoverImages::Picture> CoverImages::picture(const Track &track)
{
    if (!track.artworkData)
        return std::nullopt;
    const auto stored = track.artworkData;
    return Picture{pictureKey(stored), [stored] { return stored.value_or(QByteArray()); }};
}

CoverImages &CoverImages::shared()
{
    static CoverImages *instance = new CoverImages; // kept for the process
    return *instance;
}

CoverImages::CoverImages()
{
    m_pool.setMaxThreadCount(2);
    m_pool.setObjectName(QStringLiteral("orvantis-covers"));
}

CoverImages::~CoverImages()
{
    m_pool.waitForDone();
}

QString CoverImages::entryKey(const QString &key, QSize size)
{
    return QStringLiteral("%1@%2x%3").arg(key).arg(size.width()).arg(size.height());
}

std::optional<QImage> CoverImages::kept(const QString &key, QSize size) const
{
    const QString entry = entryKey(key, size);
    std::lock_guard lock(m_mutex);
    for (const auto &[name, image] : m_kept) {
        if (name == entry)
            return image;
    }
    return std::nullopt;
}

QFuture<QImage> CoverImages::filling(const Picture &picture, QSize size)
{
    if (const std::optional<QImage> image = kept(picture.key, size))
        return QtFuture::makeReadyFuture(*image);
    const QString entry = entryKey(picture.key, size);
    std::lock_guard lock(m_mutex);
    if (const auto running = m_running.constFind(entry); running != m_running.cend())
        return *running;
    QFuture<QImage> future = QtConcurrent::run(&m_pool, [this, read = picture.read, size, entry] {
        const QImage image = decodeFilled(read ? read() : QByteArray(), size);
        finished(entry, image);
        return image;
    });
    m_running.insert(entry, future);
    return future;
}

void CoverImages::finished(const QString &entry, const QImage &image)
{
    std::lock_guard lock(m_mutex);
    m_running.remove(entry);
    m_kept.append({entry, image});
    while (m_kept.size() > kKeptImages)
        m_kept.removeFirst();
}

QImage CoverImages::decodeFilled(const QByteArray &bytes, const QSize &pixels)
{
    if (bytes.isEmpty() || pixels.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize natural = reader.size();
    if (natural.isValid() && !natural.isEmpty()) {
        // Let the decoder scale (JPEG decodes at a fraction of its size), to
        // just cover the target; the crop below cuts the overflow.
        const QSize covering = natural.scaled(pixels, Qt::KeepAspectRatioByExpanding);
        if (covering.width() < natural.width())
            reader.setScaledSize(covering);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.size() != pixels) {
        const QSize covering = image.size().scaled(pixels, Qt::KeepAspectRatioByExpanding);
        if (covering != image.size())
            image = image.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = image.copy(
            QRect(QPoint((image.width() - pixels.width()) / 2, (image.height() - pixels.height()) / 2), pixels));
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
