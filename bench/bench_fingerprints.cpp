// First-pass fingerprints: RelocationStore::fingerprint over 10,000 files
// against the sha256sum command over the same sampled bytes.
//
//   bench_fingerprints [FILES] [ROUNDS]     (defaults 10000 and 7)
//
// Each library file is 5 MB and sparse (a few bytes of its own at each
// window, holes elsewhere), so the tree is cheap to make while every
// fingerprint still reads and hashes its three 64 KiB windows. Beside each,
// a 192 KiB sample file holds exactly the bytes its fingerprint hashes, in
// the same order; `sha256sum FILE...` over the sample files is the baseline
// (one process for all of them; it opens, reads and hashes each as the
// fingerprints do). The third column is the way fingerprints were made before
// libcrypto: the same reads hashed with QCryptographicHash. The digests are
// compared once, then rounds alternate A B C A B C on the warm files.
// Goal: fingerprints at most 1.5x sha256sum.

#include "services/relocation/RelocationStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 fileSize = 5 * 1000 * 1000;
constexpr qint64 window = RelocationStore::fingerprintWindowSize;

// Writes `marks` (offset, text) into a sparse file of the given size.
bool sparseFile(const QString &path, qint64 size, const std::vector<std::pair<qint64, QByteArray>> &marks)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, size) == 0;
    for (const auto &[offset, text] : marks)
        ok = ok && ::pwrite(fd, text.constData(), size_t(text.size()), offset) == text.size();
    ::close(fd);
    return ok;
}

struct Stats
{
    double median, min, max;
};

Stats stats(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

double elapsedMs(const std::function<bool()> &work, bool &ok)
{
    QElapsedTimer timer;
    timer.start();
    ok = work() && ok;
    return double(timer.nsecsElapsed()) / 1e6;
}

// The fingerprint as it was made with Qt's hash: the same stat, open, reads
// and text, only the hash differs.
QString qtFingerprint(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const qint64 size = st.st_size;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    const std::vector<qint64> offsets = RelocationStore::fingerprintWindows(size);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(window, Qt::Uninitialized);
    for (const qint64 offset : offsets) {
        qint64 filled = 0;
        while (filled < window) {
            const ssize_t n = ::pread(fd, buffer.data() + filled, size_t(window - filled), offset + filled);
            if (n <= 0)
                break;
            filled += n;
        }
        hash.addData(QByteArrayView(buffer.constData(), filled));
    }
    ::close(fd);
    return QString::number(size) + QLatin1Char(':') + QString::fromLatin1(hash.result().toHex());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;

    // The windows of a 5 MB file start at 0, 2,467,232 and 4,934,464.
    const qint64 middle = fileSize / 2 - window / 2;
    const qint64 tail = fileSize - window;
    QStringList files, samples;
    for (int i = 0; i < count; ++i) {
        const QString folder = temp.path() + QStringLiteral("/Library/Album %1").arg(i / 20);
        const QString sampleFolder = temp.path() + QStringLiteral("/Samples/Album %1").arg(i / 20);
        if (i % 20 == 0) {
            QDir().mkpath(folder);
            QDir().mkpath(sampleFolder);
        }
        const QByteArray head = QByteArray("head of file ") + QByteArray::number(i);
        const QByteArray mid = QByteArray("middle of file ") + QByteArray::number(i);
        const QByteArray end = QByteArray("tail of file ") + QByteArray::number(i);
        const QString file = folder + QStringLiteral("/%1 Track.flac").arg(i % 20, 2, 10, QLatin1Char('0'));
        const QString sample = sampleFolder + QStringLiteral("/%1 Track.bytes").arg(i % 20, 2, 10, QLatin1Char('0'));
        if (!sparseFile(file, fileSize, {{0, head}, {middle, mid}, {tail, end}}) ||
            !sparseFile(sample, 3 * window, {{0, head}, {window, mid}, {2 * window, end}})) {
            std::fprintf(stderr, "could not make the files\n");
            return 1;
        }
        files << file;
        samples << sample;
    }

    std::vector<QString> ours(static_cast<size_t>(count));
    const auto fingerprints = [&] {
        for (int i = 0; i < count; ++i)
            ours[size_t(i)] = RelocationStore::fingerprint(files[i]).value_or(QString());
        return true;
    };
    std::vector<QString> before(static_cast<size_t>(count));
    const auto qtFingerprints = [&] {
        for (int i = 0; i < count; ++i)
            before[size_t(i)] = qtFingerprint(files[i]);
        return true;
    };
    QByteArray theirs;
    const auto sha256sum = [&] {
        QProcess process;
        process.start(QStringLiteral("sha256sum"), QStringList{QStringLiteral("-b")} + samples);
        if (!process.waitForFinished(600000) || process.exitCode() != 0)
            return false;
        theirs = process.readAllStandardOutput();
        return true;
    };

    // Warm both, and check that they agree.
    bool ok = true;
    elapsedMs(fingerprints, ok);
    elapsedMs(sha256sum, ok);
    elapsedMs(qtFingerprints, ok);
    const QList<QByteArray> lines = theirs.split('\n');
    for (int i = 0; i < count && ok; ++i) {
        const QString expected =
            QString::number(fileSize) + QLatin1Char(':') + QString::fromLatin1(lines.value(i).left(64));
        ok = ours[size_t(i)] == expected && before[size_t(i)] == expected;
    }
    if (!ok) {
        std::fprintf(stderr, "the fingerprints and sha256sum disagree (or sha256sum failed)\n");
        return 1;
    }

    std::vector<double> a, b, c, ratios, gains;
    for (int round = 0; round < rounds; ++round) {
        a.push_back(elapsedMs(fingerprints, ok));
        b.push_back(elapsedMs(sha256sum, ok));
        c.push_back(elapsedMs(qtFingerprints, ok));
        ratios.push_back(a.back() / b.back());
        gains.push_back(c.back() / a.back());
    }
    const Stats fa = stats(a), fb = stats(b), fc = stats(c), r = stats(ratios), g = stats(gains);
    std::printf("files                                  %d (5 MB sparse; 3 x 64 KiB hashed each)\n", count);
    std::printf("rounds                                 %d, alternating\n", rounds);
    std::printf("RelocationStore::fingerprint           %.1f ms (%.1f-%.1f)\n", fa.median, fa.min, fa.max);
    std::printf("sha256sum over the sampled bytes       %.1f ms (%.1f-%.1f)\n", fb.median, fb.min, fb.max);
    std::printf("the same with QCryptographicHash         %.1f ms (%.1f-%.1f)\n", fc.median, fc.min, fc.max);
    std::printf("per file: libcrypto %.1f us, QCryptographicHash %.1f us, sha256sum %.1f us\n", fa.median * 1e3 / count,
                fc.median * 1e3 / count, fb.median * 1e3 / count);
    std::printf("QCryptographicHash / libcrypto per round %.2f (%.2f-%.2f)\n", g.median, g.min, g.max);
    std::printf("ratio per round                        %.3f (%.3f-%.3f)   goal <= 1.5: %s\n", r.median, r.min, r.max,
                r.median <= 1.5 ? "met" : "MISSED");
    return ok ? 0 : 1;
}
