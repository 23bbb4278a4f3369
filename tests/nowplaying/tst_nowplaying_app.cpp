// What the desktop sees of the player, checked with playerctl: the
// application state publishes the now-playing table again on every change of
// the playing state and after seeks, and takes Stop and volume writes from
// the desktop as its own controls would.

#include "AppStateTestSupport.h"
#include "Fixtures.h"
#include "Playerctl.h"
#include "audio/engine/AudioEngineManager.h"

#include <QStandardPaths>
#include <QtTest>

#include <cmath>

namespace {

constexpr int kWait = 20000;
const QString kTrackPath = QStringLiteral("Album/01 Tone.flac");

QString status()
{
    return playerctl({QStringLiteral("status")});
}

double position()
{
    return playerctl({QStringLiteral("position")}).toDouble();
}

double volume()
{
    return playerctl({QStringLiteral("volume")}).toDouble();
}

} // namespace

class NowPlayingAppTest : public QObject
{
    Q_OBJECT

    // The state owns the session bus's player name: a bus of our own.
    Fixtures::PrivateSessionBus m_bus;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty(),
                 "playerctl is missing: run scripts/deps.sh");
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
    }

    void transportFromTheDesktop()
    {
        AppStateFixture fixture;
        QVERIFY(fixture.makeTracks({kTrackPath}, 4.0));
        AppState &state = fixture.state();
        AudioEngineManager &engine = *state.audioEngine();
        engine.load(AppStateFixture::readTrack(fixture.libraryPath(kTrackPath)), 0, true);
        QVERIFY(fixture.playUntil([&] { return engine.currentTime() >= 1.0; }));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Playing"), kWait);

        // Paused from the desktop: paused is shown, at a position that holds.
        playerctl({QStringLiteral("pause")});
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isPlaying(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Paused"), kWait);
        const double held = position();
        QVERIFY2(std::abs(held - engine.currentTime()) < 0.001, qPrintable(QString::number(held)));
        QTest::qWait(300);
        QCOMPARE(position(), held);

        playerctl({QStringLiteral("play")});
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Playing"), kWait);

        // A seek in the player (paused, so the position stands) is shown.
        engine.pause();
        engine.seek(2.5);
        QTRY_COMPARE_WITH_TIMEOUT(position(), 2.5, kWait);
        QCOMPARE(status(), QStringLiteral("Paused"));

        // Stop from the desktop pauses: the track stays.
        engine.resume();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Playing"), kWait);
        playerctl({QStringLiteral("stop")});
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isPlaying(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Paused"), kWait);
        QVERIFY(engine.currentTrack());
    }

    void volumeFromTheDesktop_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<double>("written");
        QTest::addColumn<float>("expected");
        QTest::newRow("a quarter") << false << 0.25 << 0.25f;
        QTest::newRow("above one is one") << false << 1.5 << 1.0f;
        QTest::newRow("while muted unmutes") << true << 0.5 << 0.5f;
        QTest::newRow("zero") << false << 0.0 << 0.0f;
    }
    void volumeFromTheDesktop()
    {
        QFETCH(bool, muted);
        QFETCH(double, written);
        QFETCH(float, expected);
        AppStateFixture fixture;
        AudioEngineManager &engine = *fixture.state().audioEngine();
        engine.setVolume(0.8f);
        QTRY_COMPARE_WITH_TIMEOUT(volume(), 0.8, kWait);
        if (muted) {
            engine.toggleMute();
            QTRY_COMPARE_WITH_TIMEOUT(volume(), 0.0, kWait);
        }
        playerctl({QStringLiteral("volume"), QString::number(written)});
        QTRY_COMPARE_WITH_TIMEOUT(engine.volume(), expected, kWait);
        QCOMPARE(engine.isMuted(), muted && expected == 0);
        // Announced back as the player's volume.
        QTRY_COMPARE_WITH_TIMEOUT(volume(), double(expected), kWait);
    }

    void playAfterTheLastTrackIsRestored()
    {
        AppStateFixture fixture;
        QVERIFY(fixture.makeTracks({kTrackPath}, 4.0));
        {
            Settings settings(fixture.settingsPath());
            settings.setValue(QStringLiteral("PlayerLastTrackPath"), fixture.libraryPath(kTrackPath));
            settings.setValue(QStringLiteral("PlayerLastPosition"), 1.5);
            settings.sync();
        }
        AudioEngineManager &engine = *fixture.state().audioEngine();
        QTRY_VERIFY_WITH_TIMEOUT(engine.currentTrack(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Paused"), kWait);
        QCOMPARE(position(), 1.5);

        playerctl({QStringLiteral("play")});
        QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Playing"), kWait);
    }
};

QTEST_MAIN(NowPlayingAppTest)
#include "tst_nowplaying_app.moc"
