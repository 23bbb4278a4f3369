/*
 * Decodes cover bytes into images on a small thread pool and keeps the results in a list, the last
 * used first, with an index into it. A request looks among the kept results, then joins a decoding
 * under way for the same key, and otherwise starts a job that ends in finished(), which stores the
 * image and answers the waiting promises. One mutex guards the list, index, byte total, verdicts
 * and running table; reading, decoding and answering are done without it.
 */
#include "services/nowplaying/CoverImages.h"

#include <QBuffer>
#include <QImageReader>

namespace {

// Track-list squares and headers, the player bar, a cover mode's picture or
// two, a few whole covers for the editors.
constexpr qint64 kBudget = 64 * 1024 * 1024;
// Verdicts outlive their images; at this many the table is emptied, and decodes() is empty for
// those pictures until they are decoded again.
constexpr qsizetype kMostVerdicts = 8192;

QString pictureKey(const TrackPicture &picture)
{
    const TrackPicture::Digest digest = picture.digest();
    // The two halves are in base 16, padded on the left with spaces to 16 characters: a high half
    // of 0xab gives fourteen spaces and "ab".
    return QStringLiteral("%1-%2-%3").arg(digest.high, 16, 16).arg(digest.low, 16, 16).arg(digest.size);
}

} // namespace

size_t qHash(const CoverImages::Key &key, size_t seed)
{
    return qHashMulti(seed, key.digest.high, key.digest.low, key.digest.size, key.size.width(), key.size.height(),
                      int(key.shape));
}

std::optional<CoverImages::Picture> CoverImages::picture(const Track &track)
{
    if (!track.artworkData)
        return std::nullopt;
    const TrackPicture stored = track.artworkData;
    return Picture{pictureKey(stored), stored, [stored] { return stored.readBytes(); }};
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
    // Running and queued jobs end in finished(), which uses the mutex and tables. The pool is
    // declared before these and so destroyed after them; waiting here lets the jobs end while they
    // still exist.
    m_pool.waitForDone();
}

CoverImages::Key CoverImages::keyOf(const TrackPicture &picture, QSize size, Shape shape)
{
    // A whole cover has one key whatever size was asked for, so 40 x 40 and 300 x 300 share one
    // decoding.
    return Key{picture.digest(), shape == Shape::whole ? QSize() : size, shape};
}

std::optional<QImage> CoverImages::kept(const TrackPicture &picture, QSize size, Shape shape)
{
    const Key key = keyOf(picture, size, shape);
    std::lock_guard lock(m_mutex);
    const auto it = m_index.constFind(key);
    if (it == m_index.cend())
        return std::nullopt;
    // Splicing moves the entry to the front without invalidating its iterator, so the index needs
    // no change.
    m_order.splice(m_order.begin(), m_order, *it);
    return m_order.front().second;
}

std::optional<bool> CoverImages::decodes(const TrackPicture &picture) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_decodes.constFind(picture.digest());
    if (it == m_decodes.cend())
        return std::nullopt;
    return *it;
}

QFuture<QImage> CoverImages::image(const TrackPicture &picture, QSize size, Shape shape)
{
    if (!picture || (shape != Shape::whole && size.isEmpty()))
        return QtFuture::makeReadyFuture(QImage());
    if (const std::optional<QImage> image = kept(picture, size, shape))
        return QtFuture::makeReadyFuture(*image);
    const Key key = keyOf(picture, size, shape);
    auto promise = std::make_shared<QPromise<QImage>>();
    promise->start();
    const QFuture<QImage> future = promise->future();
    std::lock_guard lock(m_mutex);
    if (const auto running = m_running.find(key); running != m_running.end()) {
        running->push_back(std::move(promise));
        return future;
    }
    ++m_decodings;
    m_running.insert(key, {std::move(promise)});
    // Queued with the lock held and the promise already in the table: a fast worker has to wait in
    // finished() until this call is done, and then finds the promise.
    m_pool.start([this, picture, key] { finished(key, decode(picture.readBytes(), key.size, key.shape)); });
    return future;
}

QFuture<QImage> CoverImages::filling(const Picture &picture, QSize size)
{
    return image(picture.picture, size, Shape::filled);
}

std::optional<QImage> CoverImages::kept(const Picture &picture, QSize size)
{
    return kept(picture.picture, size, Shape::filled);
}

void CoverImages::finished(const Key &key, const QImage &image)
{
    std::vector<std::shared_ptr<QPromise<QImage>>> waiting;
    {
        std::lock_guard lock(m_mutex);
        waiting = m_running.take(key);
        keep(key, image);
    }
    // Answered after the lock is released: finish() can run a continuation on this thread, and one
    // that asked for another cover would deadlock on the mutex.
    for (const std::shared_ptr<QPromise<QImage>> &promise : waiting) {
        promise->addResult(image);
        promise->finish();
    }
}

void CoverImages::keep(const Key &key, const QImage &image)
{
    if (m_decodes.size() >= kMostVerdicts)
        m_decodes.clear();
    m_decodes.insert(key.digest, !image.isNull());
    // One huge picture (a whole cover for an editor) would push out all the
    // small ones: it is shared only while it is being decoded.
    const qint64 cost = image.sizeInBytes();
    // The limit is 16 MiB: at 4 bytes a pixel, 2000 x 2000 takes 16,000,000 bytes and is kept,
    // 3000 x 3000 takes 36,000,000 and is not. A null image costs 0 bytes, so only the limit on
    // the count bounds those.
    if (cost > kBudget / 4)
        return;
    m_order.emplace_front(key, image);
    m_index.insert(key, m_order.begin());
    m_total += cost;
    while (m_total > kBudget || m_order.size() > size_t(mostKept)) {
        m_total -= m_order.back().second.sizeInBytes();
        m_index.remove(m_order.back().first);
        m_order.pop_back();
    }
}

int CoverImages::decodings() const
{
    std::lock_guard lock(m_mutex);
    return m_decodings;
}

qsizetype CoverImages::keptCount() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_order.size());
}

qint64 CoverImages::keptBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

void CoverImages::forget()
{
    // Decodings under way are left alone, and their results are kept when they end.
    std::lock_guard lock(m_mutex);
    m_order.clear();
    m_index.clear();
    m_total = 0;
    m_decodes.clear();
}

QImage CoverImages::decode(const QByteArray &bytes, QSize size, Shape shape)
{
    if (bytes.isEmpty())
        return {};
    if (shape == Shape::filled)
        return decodeFilled(bytes, size);
    QImage image = QImage::fromData(bytes);
    if (image.isNull() || shape == Shape::whole)
        return image;
    // The result can be smaller than the size on one side: 1000 x 500 fitted to 200 x 200 gives
    // 200 x 100.
    return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
    // This is the size before the orientation is applied, so a picture turned on its side comes
    // out of read() with width and height exchanged; the step after reading measures the image
    // again for that reason.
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
        // Cuts equally from both sides: 3000 x 2000 for a 300 x 300 target is read at 450 x 300,
        // and the crop starts at x = 75, y = 0.
        image = image.copy(
            QRect(QPoint((image.width() - pixels.width()) / 2, (image.height() - pixels.height()) / 2), pixels));
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
