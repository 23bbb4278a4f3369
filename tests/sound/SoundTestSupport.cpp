/*
 * Builds and decodes audio fixtures, converts them to the stereo stream the tests compare with,
 * and records what a sound server sink really plays. A typical check makes its expected samples
 * with asStream, finds them in a recording with findStart, then passes the position found to
 * firstDifference. Streams are interleaved stereo floats, so frame n sits at samples 2n and 2n +
 * 1, and positions count frames. Recorder gathers samples from a parec process between start() and
 * stop(), and retried() repeats an attempt whose failure may come from the machine.
 */
#include "SoundTestSupport.h"

#include "platform/sound/StreamConverter.h"

#include <cmath>
#include <cstring>

namespace SoundTest {

Fixtures::AudioRecipe recipe(const QString &format, int rate, int channels, qint64 samples, const QString &signal,
                             int frequency)
{
    Fixtures::AudioRecipe s;
    s.format = format;
    s.sampleRate = rate;
    s.channels = channels;
    s.samples = samples;
    s.signal = signal;
    s.frequency = frequency;
    return s;
}

// Returns null when the fixture cannot be made, as an empty path signals.
std::shared_ptr<AudioFile> open(const Fixtures::AudioRecipe &recipe)
{
    const QString path = Fixtures::cachedAudio(recipe);
    if (path.isEmpty())
        return nullptr;
    return std::shared_ptr<AudioFile>(AudioFile::open(path));
}

std::vector<float> decodeAll(AudioFile &file)
{
    std::vector<float> all(size_t(file.length()) * file.channelCount());
    const qint64 got = file.read(all.data(), file.length());
    // A read that comes up short leaves no zero padding behind the decoded frames.
    all.resize(size_t(got) * file.channelCount());
    return all;
}

std::vector<float> asStream(const QString &path, int outputRate)
{
    auto file = AudioFile::open(path);
    if (!file)
        return {};
    return asStream(decodeAll(*file), file->sampleRate(), file->channelCount(), outputRate);
}

std::vector<float> asStream(const std::vector<float> &input, int rate, int channels, int outputRate)
{
    StreamConverter converter;
    if (!converter.open(rate, channels, outputRate))
        return {};
    const qint64 frames = qint64(input.size()) / channels;
    // Sized once from the converter's own estimate; the calls below append at produced and pass
    // the room left, counted in frames, hence the factor of 2 on the pointer.
    std::vector<float> output(size_t(converter.outputFor(frames)) * 2);
    const qint64 capacity = qint64(output.size()) / 2;
    qint64 produced = converter.convert(input.data(), frames, output.data(), capacity);
    while (converter.mayHaveMore())
        produced += converter.pull(output.data() + produced * 2, capacity - produced);
    // Input has ended: finish() drains what the converter still holds, and must come after the
    // pending output has been pulled.
    while (!converter.finished())
        produced += converter.finish(output.data() + produced * 2, capacity - produced);
    output.resize(size_t(produced) * 2);
    return output;
}

qint64 findStart(const std::vector<float> &stream, const std::vector<float> &expected, qint64 from, float tolerance)
{
    const qint64 frames = qint64(stream.size()) / 2;
    // At most 256 frames (512 samples) decide a match, fewer when expected is shorter;
    // firstDifference compares the rest.
    const qint64 probe = std::min<qint64>(256, qint64(expected.size()) / 2);
    for (qint64 at = std::max<qint64>(0, from); at + probe <= frames; ++at) {
        bool match = true;
        for (qint64 i = 0; i < probe * 2 && match; ++i)
            match = std::abs(stream[size_t(at * 2 + i)] - expected[size_t(i)]) <= tolerance;
        if (match)
            return at;
    }
    return -1;
}

// The index returned counts from at, not from the start of the stream.
qint64 firstDifference(const std::vector<float> &stream, qint64 at, const std::vector<float> &expected, float tolerance)
{
    const qint64 frames = qint64(expected.size()) / 2;
    for (qint64 i = 0; i < frames; ++i) {
        const size_t s = size_t((at + i) * 2);
        // A stream that ends before expected does differs at the first frame it lacks.
        if (s + 1 >= stream.size())
            return i;
        if (std::abs(stream[s] - expected[size_t(i * 2)]) > tolerance ||
            std::abs(stream[s + 1] - expected[size_t(i * 2 + 1)]) > tolerance)
            return i;
    }
    return -1;
}

} // namespace SoundTest

#include <QElapsedTimer>

namespace SoundTest {

Recorder::Recorder(const QString &sink) : m_sink(sink)
{
}

Recorder::~Recorder()
{
    // Still running when stop() was never called, or when parec outlasted its wait there.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool Recorder::start()
{
    m_process.start(QStringLiteral("parec"),
                    {QStringLiteral("--device=") + m_sink + QStringLiteral(".monitor"),
                     QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                     QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20"), QStringLiteral("--raw")});
    if (!m_process.waitForStarted(10000))
        return false;
    QElapsedTimer timer;
    timer.start();
    // 4800 frames of 8 bytes are 0.1 s at 48 kHz. The bytes stay in the process's buffer until
    // take(), so the recording includes them.
    while (m_process.bytesAvailable() < 4800 * 8 && timer.elapsed() < 10000)
        m_process.waitForReadyRead(200);
    return m_process.bytesAvailable() > 0;
}

void Recorder::take()
{
    // Whole stereo frames only; a partial one waits for its rest.
    const qint64 whole = m_process.bytesAvailable() / qint64(2 * sizeof(float)) * qint64(2 * sizeof(float));
    if (whole == 0)
        return;
    const QByteArray bytes = m_process.read(whole);
    const size_t at = m_samples.size();
    m_samples.resize(at + size_t(bytes.size()) / sizeof(float));
    std::memcpy(m_samples.data() + at, bytes.constData(), size_t(bytes.size()));
}

bool Recorder::waitForSilence(qint64 frames)
{
    auto quiet = [this, frames] {
        const qint64 recorded = qint64(m_samples.size()) / 2;
        // Exactly frames frames remain from that position, so a long enough run can only begin
        // there; one loud frame among them gives -1.
        return recorded >= frames && findSilence(m_samples, recorded - frames, frames) == recorded - frames;
    };
    QElapsedTimer timer;
    timer.start();
    take();
    while (!quiet() && timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(50);
        take();
    }
    return quiet();
}

std::vector<float> Recorder::stop()
{
    // Taken once more after parec exits, to keep what it wrote while shutting down. The samples
    // are moved out, leaving the recorder without any.
    take();
    m_process.terminate();
    m_process.waitForFinished(5000);
    take();
    return std::move(m_samples);
}

QString retried(const std::function<Attempt(int index)> &attempt)
{
    QString failure;
    int failed = 0;
    int starved = 0;
    // Ends at three real failures or ten runs in all. Eight starved and two failed runs also end
    // it, returning the last run's failure.
    for (int i = 0; i < 10 && failed < 3; ++i) {
        const Attempt result = attempt(i);
        failure = result.failure;
        // Checked before starved, so a starved attempt that found nothing wrong still passes.
        if (failure.isEmpty() || result.decisive)
            return failure;
        if (result.starved) {
            ++starved;
            qWarning("attempt %d starved (the server ran out of data): %s", i + 1, qPrintable(failure));
        } else {
            ++failed;
            qWarning("attempt %d: %s", i + 1, qPrintable(failure));
        }
    }
    // No run failed for another reason, so all ten were starved.
    if (failed == 0)
        failure += QStringLiteral(" (the server ran out of data in all %1 attempts)").arg(starved);
    return failure;
}

qint64 findSilence(const std::vector<float> &stream, qint64 from, qint64 minimum, float threshold)
{
    const qint64 frames = qint64(stream.size()) / 2;
    qint64 run = 0;
    for (qint64 i = std::max<qint64>(0, from); i < frames; ++i) {
        if (std::abs(stream[size_t(i * 2)]) <= threshold && std::abs(stream[size_t(i * 2 + 1)]) <= threshold) {
            // Returns as soon as the run is long enough: with minimum 3 and silence from frame 5,
            // i is 7 and the result 7 - 3 + 1 = 5.
            if (++run >= minimum)
                return i - run + 1;
        } else {
            run = 0;
        }
    }
    return -1;
}

} // namespace SoundTest
