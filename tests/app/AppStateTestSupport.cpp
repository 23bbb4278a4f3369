/*
 * Runs a real AppState inside a temporary folder and gives tests control over its sound, its
 * dialogs and its waveform requests. The fixture fills an environment, build() makes the state
 * from it, and the engine factory in that environment hands back the silent output whose clock
 * playUntil() and advancePlayback() move by hand. Changes to the environment therefore have to
 * come before the first state() or a fresh build(). The prompt and peak helpers record what was
 * asked and answer through lists or promises, so a test decides when a waiting coroutine or
 * request goes on.
 */
#include "AppStateTestSupport.h"

#include "Fixtures.h"
#include "audio/engine/AudioEngineManager.h"
#include "platform/sound/NullOutput.h"
#include "services/library/FolderScanner.h"
#include "services/playlists/PlaylistManager.h"
#include "services/tags/TagService.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>

AppStateFixture::AppStateFixture()
    // Without a bus the appearance reads the (light, offscreen) palette.
    : m_appearance(std::make_unique<SystemAppearance>(QDBusConnection(QStringLiteral("none"))))
{
    QDir().mkpath(libraryPath());
    environment.settingsFilePath = settingsPath();
    environment.playlistsURL = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("data/playlists.json")));
    environment.relocationURL = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("data/relocation.json")));
    environment.appearance = m_appearance.get();
    // Any other value, or none, leaves loadAtOnce empty, and build() then lets the stores arrive
    // as they come.
    const QByteArray first = qgetenv("ORVANTIS_TEST_LOAD_FIRST");
    if (first == "playlists")
        loadAtOnce = {Store::Playlists};
    else if (first == "relocation")
        loadAtOnce = {Store::Relocation};
    // The raw pointer is taken before the output moves into the engine, which owns it from then
    // on. The lambda also captures the fixture, so it must not be called after the fixture is
    // gone.
    environment.makeEngine = [this](QObject *parent) {
        auto output = std::make_unique<NullOutput>(NullOutput::Clock::test);
        m_output = output.get();
        return new AudioEngineManager(std::move(output), parent, settingsPath());
    };
}

// Ends the state and runs its queued events while the temporary folder and the appearance still
// exist.
AppStateFixture::~AppStateFixture()
{
    destroyState();
}

QString AppStateFixture::settingsPath() const
{
    return m_dir.filePath(QStringLiteral("config/Orvantis.conf"));
}

QString AppStateFixture::libraryPath(const QString &relative) const
{
    const QString root = m_dir.filePath(QStringLiteral("Library"));
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

bool AppStateFixture::makeTracks(const QStringList &relativePaths, double seconds)
{
    Fixtures::AudioRecipe recipe;
    recipe.format = QStringLiteral("flac");
    // The fraction of a sample is cut off: 0.2 seconds at a rate of 48000 would give 9600 samples.
    recipe.samples = qint64(seconds * recipe.sampleRate);
    recipe.title = QStringLiteral("Tagged");
    recipe.artist = QStringLiteral("Band");
    recipe.album = QStringLiteral("Record");
    QString error;
    // Each target is a copy of this one file with the same tags, so tests tell the tracks apart by
    // path, not by title.
    const QString source = Fixtures::cachedAudio(recipe, &error);
    if (source.isEmpty()) {
        qWarning() << "fixture audio:" << error;
        return false;
    }
    for (const QString &relative : relativePaths) {
        const QString target = libraryPath(relative);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy() refuses to overwrite, so a file left by an earlier call has to go first.
        QFile::remove(target);
        if (!QFile::copy(source, target))
            return false;
    }
    return true;
}

QList<Track> AppStateFixture::listedTracks(const QString &relativeFolder) const
{
    return FolderScanner::shared().listDirectoryNow(QUrl::fromLocalFile(libraryPath(relativeFolder))).tracks;
}

Track AppStateFixture::readTrack(const QString &path)
{
    QFuture<Track> future = TagService::shared().readMetadata(QUrl::fromLocalFile(path));
    // Blocks this thread without running its event loop, so the track is complete when the call
    // returns.
    future.waitForFinished();
    return future.result();
}

FolderItem AppStateFixture::folder(const QString &relative) const
{
    return FolderItem(QUrl::fromLocalFile(libraryPath(relative)), true);
}

AppState &AppStateFixture::state()
{
    // After destroyState() the next call builds a new state over the same files, which lets a test
    // act out a restart.
    if (!m_state)
        build();
    return *m_state;
}

void AppStateFixture::build()
{
    // The old state has to go before the new one is made: destroyState() clears m_output, which
    // would otherwise lose the new engine's output.
    destroyState();
    m_state = std::make_unique<AppState>(environment);
    // m_state must already be set here, because probe() goes through state(), which would call
    // build() again on an empty pointer.
    for (const Store store : std::as_const(loadAtOnce)) {
        if (store == Store::Playlists)
            m_state->playlistManager()->waitUntilLoaded();
        else
            probe().relocationStore().waitUntilLoaded();
    }
    // Start-up settles: the subscriptions deliver their first values, the
    // stores read on workers arrive and the state takes them in (starting
    // the relocation check).
    AppState *state = m_state.get();
    QTest::qWaitFor([state] { return AppStateProbe(*state).storesLoaded(); }, 10000);
}

void AppStateFixture::destroyState()
{
    m_state.reset();
    // The output went away with its engine. A null pointer makes playUntil() return false instead
    // of using it.
    m_output = nullptr;
    // Deliveries queued for the old state are dropped with it.
    QCoreApplication::processEvents();
}

bool AppStateFixture::settle()
{
    AudioEngineManager *engine = state().audioEngine();
    return QTest::qWaitFor([engine] { return !engine->isOpening(); }, 10000);
}

bool AppStateFixture::playUntil(const std::function<bool()> &predicate, double maxSeconds)
{
    if (!m_output)
        return false;
    // With 50 steps to a second, a rate of 48000 gives 960 frames a step, and the default 10
    // seconds allow 500 steps.
    const qint64 step = m_output->sampleRate() / 50; // 20 ms of sound at a time
    const qint64 steps = qint64(maxSeconds * 50);
    QElapsedTimer guard;
    guard.start();
    // Two limits apply: the amount of sound played and 60 seconds of wall time, since slow file
    // opening uses up time without moving the clock.
    for (qint64 i = 0; i < steps && guard.elapsed() < 60000; ++i) {
        // Tested before the clock moves, so a condition that already holds costs no sound.
        if (predicate())
            return true;
        settle();
        m_output->advance(step);
        // Completions are reported from the player's own thread, a few
        // milliseconds of wall time after the clock has passed them.
        QTest::qWait(10);
    }
    // What the clock has passed may still be on its way.
    return QTest::qWaitFor(predicate, 5000);
}

// Call it with a state already built, as the output and the state are used directly.
void AppStateFixture::advancePlayback(double seconds)
{
    const qint64 step = m_output->sampleRate() / 10;
    // Rounds to whole tenths: 0.25 seconds becomes 3 steps, and 0.04 becomes none.
    for (int i = 0; i < qRound(seconds * 10); ++i) {
        settle();
        m_output->advance(step);
        m_state->audioEngine()->updateCurrentTime();
        QTest::qWait(20);
    }
}

std::function<QFuture<QList<float>>(const QUrl &, int)> AppStateFixture::wavyPeaks()
{
    return [](const QUrl &, int count) {
        QList<float> peaks;
        // The values swing between 0.20 and 0.90, start at 0.55 and repeat about every 30 peaks.
        // They depend on the index alone, so pictures of any track come out the same.
        for (int i = 0; i < count; ++i)
            peaks.append(float(0.55 + 0.35 * std::sin(0.21 * i)));
        return QtFuture::makeReadyFuture(peaks);
    };
}

std::function<QFuture<QList<float>>(const QUrl &, int)> PeakRequests::extractor()
{
    return [this](const QUrl &url, int count) {
        auto promise = std::make_shared<QPromise<QList<float>>>();
        promise->start();
        // Keeping the promise in the list holds the request open. A QPromise destroyed unfinished
        // cancels its future, which would happen as soon as this lambda returned.
        m_requests.append(Request{url, count, promise});
        return promise->future();
    };
}

// The index follows the order of asking. A request for 4 peaks answered with 0.5 receives four
// values of 0.5.
void PeakRequests::answer(qsizetype index, float height)
{
    const Request &request = m_requests.at(index);
    request.promise->addResult(QList<float>(request.count, height));
    request.promise->finish();
}

QCoro::Task<std::optional<QUrl>> ScriptedPrompts::chooseFolder(const QString &message)
{
    folderMessages.append(message);
    // Taken before the coroutine suspends, so answers match questions in the order asked even when
    // several overlap. An empty list means a cancelled dialog.
    const std::optional<QUrl> answer = folders.isEmpty() ? std::nullopt : folders.takeFirst();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return answer;
}

QCoro::Task<bool> ScriptedPrompts::confirm(const QString &message, const QString &informativeText, const QString &,
                                           const QString &)
{
    confirmMessages.append(message + QLatin1Char('|') + informativeText);
    // With no answer left the result is false, and the short circuit keeps takeFirst() off an
    // empty list.
    const bool answer = !confirmations.isEmpty() && confirmations.takeFirst();
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return answer;
}

QCoro::Task<std::optional<QUrl>> PendingPrompts::chooseFolder(const QString &message)
{
    auto promise = std::make_shared<QPromise<std::optional<QUrl>>>();
    promise->start();
    m_folders.append({message, promise});
    const QFuture<std::optional<QUrl>> answer = promise->future();
    // Nothing after this wait touches the object, so the coroutine can still resume once the
    // prompts are destroyed.
    co_return co_await answer;
}

QCoro::Task<bool> PendingPrompts::confirm(const QString &message, const QString &informativeText,
                                          const QString &confirmTitle, const QString &cancelTitle)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    m_confirmations.append(
        {QStringList{message, informativeText, confirmTitle, cancelTitle}.join(QLatin1Char('|')), promise});
    const QFuture<bool> answer = promise->future();
    co_return co_await answer;
}

namespace {
template<typename T>
QStringList questionTexts(const QList<T> &questions)
{
    QStringList texts;
    for (const T &question : questions)
        texts.append(question.text);
    return texts;
}

template<typename T>
qsizetype unanswered(const QList<T> &questions)
{
    // A question counts as open until its promise is finished; adding a result alone does not
    // close it.
    return std::count_if(questions.cbegin(), questions.cend(),
                         [](const T &question) { return !question.answer->future().isFinished(); });
}

template<typename T, typename V>
void answerOldest(QList<T> &questions, const V &value)
{
    // Questions are appended as asked and stay listed once answered, so the first unfinished one
    // is the oldest: with A answered and B and C open, B gets the value.
    for (T &question : questions) {
        if (!question.answer->future().isFinished()) {
            question.answer->addResult(value);
            question.answer->finish();
            return;
        }
    }
    QFAIL("no question is waiting for an answer");
}
} // namespace

QStringList PendingPrompts::folderQuestions() const
{
    return questionTexts(m_folders);
}

QStringList PendingPrompts::confirmQuestions() const
{
    return questionTexts(m_confirmations);
}

qsizetype PendingPrompts::unansweredFolders() const
{
    return unanswered(m_folders);
}

qsizetype PendingPrompts::unansweredConfirmations() const
{
    return unanswered(m_confirmations);
}

void PendingPrompts::answerFolder(const std::optional<QUrl> &folder)
{
    answerOldest(m_folders, folder);
}

void PendingPrompts::answerConfirm(bool confirmed)
{
    answerOldest(m_confirmations, confirmed);
}

PendingPrompts::~PendingPrompts()
{
    // A dialog closed with its window: every open question is cancelled.
    while (unansweredFolders() > 0)
        answerFolder(std::nullopt);
    // Each answer finishes one question, so the count falls by one a turn and the loop ends.
    while (unansweredConfirmations() > 0)
        answerConfirm(false);
}

QString fileName(const std::optional<Track> &track)
{
    if (!track)
        return QStringLiteral("(none)");
    // Keeps the last two parts of the path, so "/tmp/x/Library/A/01.flac" reads "A/01.flac"
    // wherever the temporary folder lies.
    const QFileInfo info(track->url().toLocalFile());
    return info.dir().dirName() + QLatin1Char('/') + info.fileName();
}

QStringList fileNames(const QList<Track> &tracks)
{
    QStringList names;
    for (const Track &track : tracks)
        names << fileName(track);
    return names;
}

// Two digits are a minimum width: 1 gives "01" and 100 stays "100". A count of 0 gives an empty
// list.
QStringList numbered(const QString &folder, int count)
{
    QStringList paths;
    for (int i = 1; i <= count; ++i)
        paths << QStringLiteral("%1/%2.flac").arg(folder).arg(i, 2, 10, QLatin1Char('0'));
    return paths;
}

bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        // Folders recurse and files are copied. The first failure, such as a file already present
        // at the target, stops the whole copy and leaves what was copied so far.
        if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}
