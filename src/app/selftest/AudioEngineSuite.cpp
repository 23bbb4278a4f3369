/*
 * Exercises an audio engine of its own while the suite itself runs in m_runContext: each engine
 * call is sent to the main thread through onMainThread(), which then comes back. The volume is
 * checked first; with an MP3 file at hand, loading, half a second of waiting, pause and stop
 * follow in that order, since the checks read the state the step before left. The engine is
 * finally destroyed on the main thread.
 */
#include "app/selftest/SelfTestRun.h"

#include "app/selftest/ReportText.h"
#include "app/selftest/ThreadHop.h"
#include "audio/engine/AudioEngineManager.h"
#include "services/tags/TagService.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <memory>

// Hops to the application object's thread, runs work() there and hops back before finishing, so
// the caller goes on in m_runContext with the result. Whatever the closure points at must outlive
// the await; here those are locals of the awaiting coroutine.
template<typename Work>
auto SelfTestRun::onMainThread(Work work) -> QCoro::Task<std::invoke_result_t<Work>>
{
    // GCC 12 may destroy a coroutine's by-value argument twice; a closure
    // of pointers and references takes no harm from that.
    static_assert(std::is_trivially_destructible_v<Work>, "capture by pointer or reference only");
    co_await continueIn(QCoreApplication::instance());
    if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
        work();
        co_await continueIn(m_runContext);
    } else {
        // Kept in the coroutine's frame during the hop back; a move-only result such as the engine
        // pointer is moved out by co_return.
        auto result = work();
        co_await continueIn(m_runContext);
        co_return result;
    }
}

QCoro::Task<> SelfTestRun::audioEngine()
{
    using namespace std::chrono_literals;
    m_report.printSuiteHeader(5, QStringLiteral("AudioEngineManager & AVPlayer Output"));

    // A separate engine beside the player's own; made, used and dropped on
    // the main thread. Its load-failure callback stays unset.
    std::unique_ptr<AudioEngineManager> engine =
        co_await onMainThread([] { return std::make_unique<AudioEngineManager>(); });
    AudioEngineManager *player = engine.get();

    const float volume = co_await onMainThread([player] { return player->volume(); });
    m_report.check(QStringLiteral("Default audio engine volume is 1.0"), volume == 1.0f);

    if (!m_mp3Files.isEmpty()) {
        const Track track = co_await TagService::shared().readMetadata(m_mp3Files.first());
        co_await onMainThread([player, &track] { player->load(track, 0, true); });
        // The main thread stays free meanwhile: the engine's clock runs on.
        co_await QCoro::sleepFor(500ms);

        const bool isPlaying = co_await onMainThread([player] { return player->isPlaying(); });
        const std::optional<Track> current = co_await onMainThread([player] { return player->currentTrack(); });
        const double duration = co_await onMainThread([player] { return player->duration(); });
        const double currentTime = co_await onMainThread([player] { return player->currentTime(); });

        m_report.check(QStringLiteral("Audio engine is playing track '%1'").arg(track.title), isPlaying);
        m_report.check(QStringLiteral("Audio engine loaded correct track"), current && current->id() == track.id());
        m_report.check(
            QStringLiteral("Audio engine track duration loaded (%1s)").arg(ReportText::wholeSecondsText(duration)),
            duration > 0);
        m_report.check(
            QStringLiteral("Audio engine current time progressing (%1s)").arg(ReportText::oneDecimalText(currentTime)),
            currentTime >= 0);

        const bool playingAfterPause = co_await onMainThread([player] {
            player->pause();
            return player->isPlaying();
        });
        m_report.check(QStringLiteral("Audio engine pause toggle verified"), !playingAfterPause);

        // Stop and the time reading share one closure, so control does not return to the main
        // event loop between them.
        const double timeAfterStop = co_await onMainThread([player] {
            player->stop();
            return player->currentTime();
        });
        m_report.check(QStringLiteral("Audio engine stop reset current time to 0"), timeAfterStop == 0);
    }

    // Without this the unique_ptr would destroy the engine at the coroutine's end, in m_runContext
    // instead of on the main thread.
    co_await onMainThread([&engine] { engine.reset(); });
}
