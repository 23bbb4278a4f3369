#pragma once
// Helpers shared by the sound tests: fixture files opened as AudioFile, their
// decoded frames, and the comparisons the gapless checks need.

#include "Fixtures.h"
#include "platform/sound/AudioFile.h"

#include <QString>

#include <memory>
#include <vector>

namespace SoundTest {

Fixtures::AudioRecipe recipe(const QString &format, int rate, int channels, qint64 samples,
                             const QString &signal = QStringLiteral("noise"), int frequency = 440);

std::shared_ptr<AudioFile> open(const Fixtures::AudioRecipe &recipe);

// Every frame of the file, interleaved at its own channel count.
std::vector<float> decodeAll(AudioFile &file);

// The file as the engine streams it: stereo at outputRate.
std::vector<float> asStream(const QString &path, int outputRate);
// Interleaved frames at rate with channels channels, converted as one
// continuous stream.
std::vector<float> asStream(const std::vector<float> &input, int rate, int channels, int outputRate);

// The first stereo frame at or after from where the stream matches expected's
// first frames within tolerance; -1 when there is none.
qint64 findStart(const std::vector<float> &stream, const std::vector<float> &expected, qint64 from, float tolerance);

// Index of the first stereo frame where the two differ by more than
// tolerance over count frames, or -1.
qint64 firstDifference(const std::vector<float> &stream, qint64 at, const std::vector<float> &expected,
                       float tolerance);

} // namespace SoundTest

#include <QProcess>

#include <functional>

namespace SoundTest {

// Records a sink's monitor with parec as 32-bit float stereo at 48 kHz.
class Recorder
{
public:
    explicit Recorder(const QString &sink = QStringLiteral("orvantis_a"));
    ~Recorder();
    // Waits until the recorder delivers data; false when it cannot record.
    bool start();
    // Waits until the recording ends in at least frames silent frames (at
    // most 10 s); false when it does not.
    bool waitForSilence(qint64 frames);
    std::vector<float> stop();

private:
    void take();

    QString m_sink;
    QProcess m_process;
    std::vector<float> m_samples;
};

// One recorded attempt: empty when it found nothing wrong. Starved when the
// server ran out of the stream's data meanwhile (the player's threads did not
// get the processor in time): the gap it heard is the machine's, not the
// player's, so the attempt proves nothing either way.
struct Attempt
{
    QString failure;
    bool starved = false;
    bool decisive = false; // a failure no retry can mend: it stands at once
};

// Runs attempt until one passes; a wrong result never passes. The recorder
// can lose a block on a starved machine, so a failed attempt is tried again
// up to three times; starved attempts do not count, up to ten in all. The
// failure of the last attempt, or empty.
QString retried(const std::function<Attempt(int index)> &attempt);

// Frames from where a run of at least minimum silent frames starts, or -1.
qint64 findSilence(const std::vector<float> &stream, qint64 from, qint64 minimum, float threshold = 1e-4f);

} // namespace SoundTest
