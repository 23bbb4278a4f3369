#include "models/TrackPicture.h"

#include <QHash>
#include <QHashFunctions>

#include <list>
#include <mutex>

struct TrackPicture::Data
{
    Digest digest;
    QByteArray held;                      // a picture held in memory
    std::shared_ptr<const Source> source; // a picture left in its file
};

namespace {

// Pictures read lately, the newest first, within a budget: what is shown
// (the playing track, the album header, the history, the editors) is read
// once, and equal pictures share one copy.
class KeptPictures
{
public:
    static KeptPictures &shared()
    {
        static KeptPictures kept;
        return kept;
    }

    std::optional<QByteArray> find(const TrackPicture::Digest &digest)
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_index.constFind(digest);
        if (it == m_index.cend())
            return std::nullopt;
        m_order.splice(m_order.begin(), m_order, *it);
        return m_order.front().second;
    }

    // The bytes to hand out: those kept already for the digest, else these.
    QByteArray keep(const TrackPicture::Digest &digest, const QByteArray &bytes)
    {
        if (bytes.size() > budget)
            return bytes;
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_index.constFind(digest); it != m_index.cend())
            return (*it)->second;
        m_order.emplace_front(digest, bytes);
        m_index.insert(digest, m_order.begin());
        m_total += bytes.size();
        while (m_total > budget || qsizetype(m_order.size()) > TrackPicture::mostKept) {
            m_total -= m_order.back().second.size();
            m_index.remove(m_order.back().first);
            m_order.pop_back();
        }
        return bytes;
    }

    TrackPicture::KeptBytes count()
    {
        const std::lock_guard lock(m_mutex);
        return {qsizetype(m_order.size()), m_total};
    }

    void clear()
    {
        const std::lock_guard lock(m_mutex);
        m_index.clear();
        m_order.clear();
        m_total = 0;
    }

private:
    // A few of the largest covers; small ones are held to a count.
    static constexpr qint64 budget = 16 * 1024 * 1024;

    using Entry = std::pair<TrackPicture::Digest, QByteArray>;
    std::mutex m_mutex;
    std::list<Entry> m_order;
    QHash<TrackPicture::Digest, std::list<Entry>::iterator> m_index;
    qint64 m_total = 0;
};

} // namespace

TrackPicture::TrackPicture(const QByteArray &bytes) : d(std::make_shared<Data>(Data{digestOf(bytes), bytes, {}}))
{
}

TrackPicture::TrackPicture(const std::optional<QByteArray> &bytes)
{
    if (bytes)
        *this = TrackPicture(*bytes);
}

TrackPicture TrackPicture::inFile(const QByteArray &bytes, std::shared_ptr<const Source> source)
{
    TrackPicture picture;
    picture.d = std::make_shared<Data>(Data{digestOf(bytes), {}, std::move(source)});
    return picture;
}

TrackPicture::Digest TrackPicture::digestOf(const QByteArray &bytes)
{
    // Two differently seeded 64-bit hashes; no cryptographic strength is
    // needed, only that different pictures never meet by chance.
    const size_t size = size_t(bytes.size());
    return Digest{quint64(qHashBits(bytes.constData(), size, 0x9e3779b97f4a7c15u)),
                  quint64(qHashBits(bytes.constData(), size, 0xc2b2ae3d27d4eb4fu)), qint64(bytes.size())};
}

bool TrackPicture::isInFile() const
{
    return d && d->source;
}

TrackPicture::Digest TrackPicture::digest() const
{
    return d ? d->digest : Digest();
}

QByteArray TrackPicture::readBytes() const
{
    if (!d)
        return {};
    if (!d->source)
        return d->held;
    KeptPictures &kept = KeptPictures::shared();
    if (std::optional<QByteArray> known = kept.find(d->digest))
        return *known;
    const std::optional<QByteArray> read = d->source->read();
    // Another picture in the file now is not this track's picture.
    if (!read || digestOf(*read) != d->digest)
        return {};
    return kept.keep(d->digest, *read);
}

std::optional<QByteArray> TrackPicture::heldBytes() const
{
    if (!d || d->source)
        return std::nullopt;
    return d->held;
}

TrackPicture TrackPicture::relocated(const QString &path) const
{
    if (!isInFile())
        return *this;
    TrackPicture moved;
    moved.d = std::make_shared<Data>(Data{d->digest, {}, d->source->relocated(path)});
    return moved;
}

bool TrackPicture::operator==(const TrackPicture &other) const
{
    if (!d || !other.d)
        return !d && !other.d;
    if (d == other.d)
        return true;
    if (d->digest != other.d->digest)
        return false;
    // Both in memory: the bytes themselves decide.
    if (!d->source && !other.d->source)
        return d->held == other.d->held;
    return true;
}

TrackPicture::KeptBytes TrackPicture::keptBytes()
{
    return KeptPictures::shared().count();
}

void TrackPicture::forgetKeptBytes()
{
    KeptPictures::shared().clear();
}

size_t qHash(const TrackPicture &picture, size_t seed)
{
    seed = qHash(picture.has_value(), seed);
    return picture ? qHash(picture.digest(), seed) : seed;
}
