// The now-playing service as other processes see it: a second D-Bus connection
// (and playerctl) reading the published table and sending media-key commands
// over the test session bus.

#include "Fixtures.h"
#include "LoopGaps.h"
#include "Playerctl.h"
#include "platform/nowplaying/MprisService.h"
#include "services/nowplaying/NowPlayingService.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// The interfaces these tests address, all on the same object path. kPlayer is also the default of
// property(), so a call that leaves the interface out reads a player property, and the root ones
// have to name kRoot.
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
// Upper limit in milliseconds for bus calls and for conditions that are polled. A wait ends as
// soon as its condition holds, so a long limit costs time only when something fails.
constexpr int kWait = 20000;

// Builds a track in which only the path, title and cover vary; the fixed artist and album are what
// the metadata checks compare against. The 200 seconds here need not be the published length, as
// updateNowPlaying takes its own duration: the playerctl test passes 90 and reads back 90000000.
Track makeTrack(const QString &path, const QString &title, std::optional<QByteArray> cover = std::nullopt)
{
    return Track(Track::Fields{.url = QUrl::fromLocalFile(path),
                               .title = title,
                               .artist = QStringLiteral("Band"),
                               .album = QStringLiteral("Record"),
                               .duration = 200,
                               .format = QStringLiteral("flac"),
                               .artworkData = cover});
}

} // namespace

// Receives D-Bus signals as whole messages. QDBusConnection::connect delivers to a slot named by
// string, which needs a QObject with the Q_OBJECT macro, and a slot taking a QDBusMessage sees the
// arguments undecoded.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    // Kept in order of arrival, so its size is the number of signals received so far.
    QList<QDBusMessage> messages;
public Q_SLOTS:
    void record(const QDBusMessage &message) { messages << message; }
};

// The test slots run in the order they are declared and share one service, so that order matters:
// the stopped state can be seen only before the first update, and the playerctl test counts on
// handlers set up by an earlier slot. A slot moved or run alone may find a different state.
class NowPlayingTest : public QObject
{
    Q_OBJECT

    Fixtures::PrivateSessionBus m_bus;
    // QDBusConnection has no default constructor, so this begins as a connection name that was
    // never opened, and stays disconnected until initTestCase assigns the real client.
    QDBusConnection m_client{QStringLiteral("none")};
    // Counts per command, kept for the whole run: handlers are never removed.
    QMap<QString, int> m_calls;
    // Goes from true to false on the first handler that runs on another thread and never returns
    // to true, so one check after several commands covers them all.
    bool m_handlersOnMainThread = true;
    // Where the play handler of the ordering test writes. It is null outside that test, because
    // the handler outlives the list it points to.
    QStringList *m_order = nullptr;

    // An asynchronous call from the client connection: the service answers
    // from this thread's event loop, which the wait keeps turning.
    QDBusMessage call(const QString &interface, const QString &method, const QVariantList &args = {})
    {
        // Addresses the well-known name rather than an object in this process, so the message goes
        // out through the bus and comes back as one from any other program would.
        QDBusMessage message =
            QDBusMessage::createMethodCall(MprisService::serviceName, MprisService::objectPath, interface, method);
        message.setArguments(args);
        // A blocking call would stop the very loop that has to produce the answer, and would end
        // in a timeout.
        QDBusPendingCall pending = m_client.asyncCall(message, kWait);
        QDBusPendingCallWatcher watcher(pending);
        QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
        // The reply may already be there when the watcher is made. Waiting is then skipped, and
        // the reply is read straight away.
        if (!watcher.isFinished())
            finished.wait(kWait);
        // A refusal or a timeout comes back as an error message, so callers that care compare the
        // type with ReplyMessage.
        return pending.reply();
    }

    // Reads one property through the standard Get method. The value travels inside a D-Bus
    // variant, which is why it is unwrapped twice: first to QDBusVariant, then to the QVariant in
    // it. An error reply gives an invalid QVariant.
    QVariant property(const QString &name, const QString &interface = kPlayer)
    {
        const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, name});
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QVariant();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // A map nested in a variant arrives still marshalled, as a QDBusArgument, and has to be cast
    // to a QVariantMap. Each call is a fresh round trip, so polling this function sees entries
    // that are added later, such as the cover.
    QVariantMap metadata()
    {
        return qdbus_cast<QVariantMap>(property(QStringLiteral("Metadata")).value<QDBusArgument>());
    }

    // Makes a handler that adds one to the count under this name. The name is captured by value
    // because the handler stays installed long after the caller's string is gone.
    std::function<void()> counter(const QString &name)
    {
        return [this, name] {
            m_calls[name] += 1;
            // The player's callbacks are expected on the application's thread, whichever thread
            // the bus traffic is read on.
            m_handlersOnMainThread &= QThread::currentThread() == qApp->thread();
        };
    }

private Q_SLOTS:
    // The order matters: the private bus has to run before anything connects to it, and the client
    // has to be connected before it can ask whether the player's name is taken.
    void initTestCase()
    {
        // Fails at once with a hint, rather than later with a connection error that says nothing
        // of the script.
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under scripts/test-services.sh");
        // A bus of our own: another test may publish the same player name.
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
        // A connection of its own name has its own identity on the bus, so the client and the
        // service are two parties although they share a process.
        m_client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("mpris-client"));
        QVERIFY(m_client.isConnected());
        // The first use creates the service. Its name is requested without waiting for the bus, so
        // the next line polls until the bus lists it; calls made earlier could find no owner.
        NowPlayingService::shared();
        QTRY_VERIFY_WITH_TIMEOUT(m_client.interface()->isServiceRegistered(MprisService::serviceName), kWait);
    }

    void cleanupTestCase() { QDBusConnection::disconnectFromBus(QStringLiteral("mpris-client")); }

    // Runs first: nothing is published and no command is enabled before set-up.
    void startsStoppedWithCommandsDisabled()
    {
        QCOMPARE(property(QStringLiteral("Identity"), kRoot).toString(), QStringLiteral("Orvantis"));
        // The launcher entry that cmake --install puts in share/applications.
        QCOMPARE(property(QStringLiteral("DesktopEntry"), kRoot).toString(), QStringLiteral("orvantis"));
        QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        QVERIFY(metadata().isEmpty());
        // These four depend on handlers: false here, true once setupRemoteCommands has been given
        // callbacks. CanControl, checked below, is true from the start.
        for (const char *name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
            QCOMPARE(property(QString::fromLatin1(name)).toBool(), false);
        QCOMPARE(property(QStringLiteral("CanControl")).toBool(), true);
    }

    // Each row gives a title, the playing flag and the status expected from it. The last row makes
    // sure an empty title is passed on as it is, with nothing such as the file name put in its
    // place.
    void publishesTheTable_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("isPlaying");
        QTest::addColumn<QString>("status");
        QTest::newRow("paused") << "Song" << false << "Paused";
        QTest::newRow("playing") << "Song" << true << "Playing";
        QTest::newRow("empty title stays empty") << "" << false << "Paused";
    }
    void publishesTheTable()
    {
        QFETCH(QString, title);
        QFETCH(bool, isPlaying);
        QFETCH(QString, status);
        // Times go in as seconds and come out of the bus as microseconds: 200 becomes 200000000
        // and 12.5 becomes 12500000.
        NowPlayingService::shared().updateNowPlaying(makeTrack(QStringLiteral("/music/a/01 Song.flac"), title), 12.5,
                                                     200, isPlaying);
        const QVariantMap map = metadata();
        QCOMPARE(map.value(QStringLiteral("xesam:title")).toString(), title);
        QCOMPARE(map.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Band")});
        QCOMPARE(map.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Record"));
        QCOMPARE(map.value(QStringLiteral("mpris:length")).toLongLong(), 200'000'000LL);
        // MPRIS wants the track id as an object path, not a string. Were it sent as another type,
        // the conversion would yield an empty path and the prefix check would fail.
        const QString trackId = map.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
        QVERIFY2(trackId.startsWith(QLatin1String("/org/orvantis/Track/")), qPrintable(trackId));
        QVERIFY(!map.contains(QStringLiteral("mpris:artUrl")));
        QCOMPARE(property(QStringLiteral("PlaybackStatus")).toString(), status);

        // The position is worked out when it is asked for. While playing it has moved on from 12.5
        // seconds by the time of the read, so only a range can be checked; while paused it stands
        // still and must match exactly.
        const qlonglong position = property(QStringLiteral("Position")).toLongLong();
        if (isPlaying) {
            QVERIFY(position >= 12'500'000LL);
            QVERIFY(position <= 200'000'000LL);
        } else {
            QCOMPARE(position, 12'500'000LL);
        }
    }

    // The id follows the file and not the title. The second track has another path but the same
    // title and must get a new id; the third has the first path with a new title and a later time
    // and must get the first id again.
    void sameFileKeepsItsTrackId()
    {
        auto &service = NowPlayingService::shared();
        service.updateNowPlaying(makeTrack(QStringLiteral("/music/a.flac"), QStringLiteral("A")), 0, 10, false);
        const QVariant first = metadata().value(QStringLiteral("mpris:trackid"));
        service.updateNowPlaying(makeTrack(QStringLiteral("/music/b.flac"), QStringLiteral("A")), 0, 10, false);
        const QVariant other = metadata().value(QStringLiteral("mpris:trackid"));
        service.updateNowPlaying(makeTrack(QStringLiteral("/music/a.flac"), QStringLiteral("A2")), 3, 10, false);
        const QVariant again = metadata().value(QStringLiteral("mpris:trackid"));
        QCOMPARE(again.value<QDBusObjectPath>(), first.value<QDBusObjectPath>());
        QVERIFY(other.value<QDBusObjectPath>() != first.value<QDBusObjectPath>());
    }

    // Rows of time, duration, expected microseconds and whether a length is published. A time of
    // 250 in a track of 200 is held to 200000000, and -4 or not-a-number becomes 0. With an
    // unknown duration there is no upper bound, so 7 stays 7000000, and the length entry is left
    // out.
    void positionStaysWithinTheTrack_data()
    {
        QTest::addColumn<double>("currentTime");
        QTest::addColumn<double>("duration");
        QTest::addColumn<qlonglong>("position");
        QTest::addColumn<bool>("hasLength");
        QTest::newRow("past the end") << 250.0 << 200.0 << 200'000'000LL << true;
        QTest::newRow("negative") << -4.0 << 200.0 << 0LL << true;
        QTest::newRow("not a number") << qQNaN() << 200.0 << 0LL << true;
        QTest::newRow("unknown duration") << 7.0 << qQNaN() << 7'000'000LL << false;
    }
    void positionStaysWithinTheTrack()
    {
        QFETCH(double, currentTime);
        QFETCH(double, duration);
        QFETCH(qlonglong, position);
        QFETCH(bool, hasLength);
        // Published as paused, so the position does not run on between the update and the read and
        // can be compared exactly.
        NowPlayingService::shared().updateNowPlaying(makeTrack(QStringLiteral("/music/p.flac"), QStringLiteral("P")),
                                                     currentTime, duration, false);
        QCOMPARE(property(QStringLiteral("Position")).toLongLong(), position);
        QCOMPARE(metadata().contains(QStringLiteral("mpris:length")), hasLength);
    }

    void everyUpdateSignalsTheChange()
    {
        SignalRecorder recorder;
        QVERIFY(m_client.connect(MprisService::serviceName, MprisService::objectPath, kProperties,
                                 QStringLiteral("PropertiesChanged"), &recorder, SLOT(record(QDBusMessage))));
        property(QStringLiteral("Identity"), kRoot); // the match rule is in place once this returns

        const Track track = makeTrack(QStringLiteral("/music/c.flac"), QStringLiteral("Same"));
        NowPlayingService::shared().updateNowPlaying(track, 1, 10, true);
        // The same track, time and state a second time. It must be announced again, hence two
        // messages below and not one.
        NowPlayingService::shared().updateNowPlaying(track, 1, 10, true);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.messages.size(), 2, kWait);
        for (const QDBusMessage &message : recorder.messages) {
            // PropertiesChanged carries the interface name first and the map of changed values
            // second. The metadata is a map inside that map and needs a cast of its own.
            QCOMPARE(message.arguments().value(0).toString(), kPlayer);
            const QVariantMap changed = qdbus_cast<QVariantMap>(message.arguments().value(1).value<QDBusArgument>());
            QCOMPARE(changed.value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
            const QVariantMap map =
                qdbus_cast<QVariantMap>(changed.value(QStringLiteral("Metadata")).value<QDBusArgument>());
            QCOMPARE(map.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Same"));
        }
        m_client.disconnect(MprisService::serviceName, MprisService::objectPath, kProperties,
                            QStringLiteral("PropertiesChanged"), &recorder, SLOT(record(QDBusMessage)));
    }

    void coverIsAPrivateFileReplacedWithTheTable()
    {
        auto &service = NowPlayingService::shared();
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                               QStringLiteral("/Orvantis/NowPlaying");

        service.updateNowPlaying(
            makeTrack(QStringLiteral("/music/d.flac"), QStringLiteral("D"), Fixtures::pngCover(600, 400)), 0, 10, true);
        // The cover is prepared after the table is published, so its address has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(metadata().contains(QStringLiteral("mpris:artUrl")), kWait);
        const QUrl first(metadata().value(QStringLiteral("mpris:artUrl")).toString());
        QVERIFY(first.isLocalFile());
        QCOMPARE(QFileInfo(first.toLocalFile()).absolutePath(), folder);
        // Every permission bit for the group and for others. Masking with it must leave nothing,
        // for the folder as well as the file, whatever the owner's own bits are.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(first.toLocalFile()).permissions() & others, QFileDevice::Permissions());
        QCOMPARE(QImage(first.toLocalFile()).size(), QSize(600, 400));

        service.updateNowPlaying(
            makeTrack(QStringLiteral("/music/e.flac"), QStringLiteral("E"), Fixtures::jpegCover(32, 16)), 0, 10, true);
        const auto shown = [this] { return metadata().value(QStringLiteral("mpris:artUrl")).toString(); };
        // Between the two covers the table may have no address at all. Waiting only for a value
        // different from the first would accept that gap, so the address must also be non-empty.
        QTRY_VERIFY_WITH_TIMEOUT(!shown().isEmpty() && shown() != first.toString(), kWait);
        const QUrl second(metadata().value(QStringLiteral("mpris:artUrl")).toString());
        QVERIFY(second.isLocalFile());
        QCOMPARE(QImage(second.toLocalFile()).size(), QSize(32, 16));
        // Checked without waiting: once the new address is shown, the previous file must already
        // be gone.
        QVERIFY(!QFileInfo::exists(first.toLocalFile()));

        // The same cover again (play, pause) keeps its file and shows it at once.
        service.updateNowPlaying(
            makeTrack(QStringLiteral("/music/e.flac"), QStringLiteral("E"), Fixtures::jpegCover(32, 16)), 4, 10, false);
        // No wait here either, because an unchanged cover has nothing to prepare. Only the time
        // and the playing state differ from the update before.
        QCOMPARE(metadata().value(QStringLiteral("mpris:artUrl")).toUrl(), second);

        // The whole table is replaced: no cover now means no cover shown.
        service.updateNowPlaying(makeTrack(QStringLiteral("/music/f.flac"), QStringLiteral("F")), 0, 10, true);
        QVERIFY(!metadata().contains(QStringLiteral("mpris:artUrl")));
        // The address leaves the table at once, while the file may be removed a little later, so
        // its removal is polled.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(second.toLocalFile()), kWait);

        // Bytes that do not decode must cost only the picture; the rest of the table is still
        // published, as the title shows.
        service.updateNowPlaying(
            makeTrack(QStringLiteral("/music/g.flac"), QStringLiteral("G"), QByteArray("not a picture")), 0, 10, true);
        QTest::qWait(200); // time enough to find it is no picture
        QVERIFY(!metadata().contains(QStringLiteral("mpris:artUrl")));
        QCOMPARE(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("G"));
    }

    void aBigCoverIsPreparedAfterTheTable()
    {
        // A 3000 x 3000 cover is decoded and written as a file away from the
        // call: the table is there at once, the cover joins it afterwards.
        const QByteArray jpeg = Fixtures::jpegCover(3000, 3000);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                               QStringLiteral("/Orvantis/NowPlaying");
        // Lists the folder anew at each call, so it can be used both for polling and for a single
        // look.
        const auto covers = [&folder] { return QDir(folder).entryList({QStringLiteral("cover-*")}, QDir::Files); };
        // A first update without a cover clears the folder of files left by earlier tests.
        // Otherwise the check right after the second update could not tell an old file from a new
        // one.
        NowPlayingService::shared().updateNowPlaying(
            makeTrack(QStringLiteral("/music/big.flac"), QStringLiteral("Big")), 0, 10, true);
        QTRY_VERIFY_WITH_TIMEOUT(covers().isEmpty(), kWait);

        NowPlayingService::shared().updateNowPlaying(
            makeTrack(QStringLiteral("/music/big.flac"), QStringLiteral("Big"), jpeg), 0, 10, true);
        // Looked at directly after the call, before the event loop turns again. The title is then
        // read over the bus to show that the table did not wait for the picture.
        QVERIFY2(covers().isEmpty(), "the cover was written before the call returned");
        QCOMPARE(metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Big"));
        QTRY_VERIFY_WITH_TIMEOUT(metadata().contains(QStringLiteral("mpris:artUrl")), kWait);
        QCOMPARE(covers().size(), 1);
        // QImageReader takes the size from the file's header, which spares decoding nine million
        // pixels again.
        QCOMPARE(QImageReader(QUrl(metadata().value(QStringLiteral("mpris:artUrl")).toString()).toLocalFile()).size(),
                 QSize(3000, 3000));
    }

    void commandsAreAnsweredAndReachTheirHandlers()
    {
        NowPlayingService::shared().setupRemoteCommands(
            counter(QStringLiteral("play")), counter(QStringLiteral("pause")), counter(QStringLiteral("toggle")),
            counter(QStringLiteral("next")), counter(QStringLiteral("previous")));
        // Giving the callbacks is what turns the commands on; the same four were false in the
        // first test.
        for (const char *name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
            QCOMPARE(property(QString::fromLatin1(name)).toBool(), true);

        // Pairs each bus method with the counter it must raise. PlayPause is the one whose counter
        // has a different name, toggle.
        const QList<QPair<QString, QString>> commands = {{QStringLiteral("Play"), QStringLiteral("play")},
                                                         {QStringLiteral("Pause"), QStringLiteral("pause")},
                                                         {QStringLiteral("PlayPause"), QStringLiteral("toggle")},
                                                         {QStringLiteral("Next"), QStringLiteral("next")},
                                                         {QStringLiteral("Previous"), QStringLiteral("previous")}};
        for (const auto &[method, handler] : commands) {
            const QDBusMessage reply = call(kPlayer, method);
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            // The reply can arrive before the handler has run, so the count is polled. These
            // counters start at zero here, which is why exactly 1 is expected for each.
            QTRY_COMPARE_WITH_TIMEOUT(m_calls.value(handler), 1, kWait);
        }
        QVERIFY(m_handlersOnMainThread);

        // Stop pauses: the player keeps its track.
        QCOMPARE(call(kPlayer, QStringLiteral("Stop")).type(), QDBusMessage::ReplyMessage);
        // One from the Pause command above and one from Stop make 2.
        QTRY_COMPARE_WITH_TIMEOUT(m_calls.value(QStringLiteral("pause")), 2, kWait);
        // Not offered by this player: an error, never a silent success.
        QCOMPARE(call(kPlayer, QStringLiteral("OpenUri"), {QStringLiteral("file:///x.mp3")}).type(),
                 QDBusMessage::ErrorMessage);
        QCOMPARE(property(QStringLiteral("CanSeek")).toBool(), false);
    }

    // A command from the bus is answered, then acted on within the same turn
    // of the event loop: ahead of what already waits on that turn (a repaint
    // of the window, say), not a turn later.
    void aCommandIsActedOnAheadOfWhatWaitsOnTheTurn()
    {
        // The service object lives somewhere below the application object. The test needs its
        // address to recognise events sent to it.
        auto *center = qApp->findChild<MprisService *>();
        QVERIFY(center);
        QStringList order;
        // Plays two parts: as a filter on the application it sees events before their receivers
        // do, and as a receiver it gets the event that stands for other waiting work. Overriding
        // virtual functions needs no Q_OBJECT, so it can be local to the function.
        struct Recorder : QObject
        {
            MprisService *center;
            QStringList *order;
            bool eventFilter(QObject *receiver, QEvent *event) override
            {
                // The call reaches the service as a posted event.
                if (receiver == center && event->type() == QEvent::MetaCall && !order->contains(QStringLiteral("call")))
                    order->append(QStringLiteral("call"));
                // Returning true would swallow the event, and the call would never reach the
                // service.
                return false;
            }
            bool event(QEvent *event) override
            {
                // The user event is posted by this test alone; everything else goes on to the
                // normal handling.
                if (event->type() != QEvent::User)
                    return QObject::event(event);
                order->append(QStringLiteral("waiting"));
                return true;
            }
        } recorder;
        recorder.center = center;
        recorder.order = &order;
        qApp->installEventFilter(&recorder);
        // Handlers stay for the whole run: this one records only during the test.
        m_order = &order;
        // A failing check returns from the function early, and this still runs then. It is
        // declared after the list and the recorder, so it is run before they are destroyed, and
        // neither the application nor the play handler keeps a pointer to them.
        const auto stop = qScopeGuard([this, &recorder] {
            qApp->removeEventFilter(&recorder);
            m_order = nullptr;
        });
        // Only play gets a callback. It joins the handlers set up earlier, so the play counter
        // goes up during this test as well.
        NowPlayingService::shared().setupRemoteCommands(
            [this] {
                if (m_order)
                    m_order->append(QStringLiteral("play"));
            },
            {}, {}, {}, {});
        // The event waiting must be posted after the call, which comes from the
        // bus in its own time: tried again until it came first.
        for (int attempt = 0; attempt < 10; ++attempt) {
            // Each attempt has to be judged by its own events, not by what an earlier one left.
            order.clear();
            QDBusPendingCall pending =
                m_client.asyncCall(QDBusMessage::createMethodCall(MprisService::serviceName, MprisService::objectPath,
                                                                  kPlayer, QStringLiteral("Play")),
                                   kWait);
            // Sleeping keeps this thread's loop still while the call travels, so that it is queued
            // before the event posted next. The pause grows from 100 ms on the first attempt to
            // 1000 ms on the tenth.
            QThread::msleep(100 * (attempt + 1));
            QCoreApplication::postEvent(&recorder, new QEvent(QEvent::User));
            QCoreApplication::processEvents();
            // Reached also when the call came too late for that turn; the order then starts with
            // "waiting" and another attempt follows. Both the handler and the reply are waited
            // for, so nothing spills over into the next attempt.
            QTRY_VERIFY_WITH_TIMEOUT(order.contains(QStringLiteral("play")), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(pending.isFinished(), kWait);
            QCOMPARE(pending.reply().type(), QDBusMessage::ReplyMessage);
            if (order.first() == QStringLiteral("call"))
                break;
        }
        // The middle place is the point of the test: were the command put off by a turn, "waiting"
        // would come before "play".
        QCOMPARE(order, (QStringList{QStringLiteral("call"), QStringLiteral("play"), QStringLiteral("waiting")}));
    }

    // Rows of the volume a client writes and the volume the callback must be handed. Values are
    // held to 0 through 1: 3.0 arrives as 1.0 and -0.5 as 0.0.
    void volumeIsWritableAndAnnounced_data()
    {
        QTest::addColumn<double>("written");
        QTest::addColumn<double>("handed");
        QTest::newRow("within range") << 0.25 << 0.25;
        QTest::newRow("above one") << 3.0 << 1.0;
        QTest::newRow("below zero") << -0.5 << 0.0;
    }
    void volumeIsWritableAndAnnounced()
    {
        QFETCH(double, written);
        QFETCH(double, handed);
        QList<double> requests;
        NowPlayingService::shared().setupVolumeControl([&requests](double volume) { requests << volume; });
        // Set takes its value as a D-Bus variant, so the double is wrapped by hand; a bare double
        // would give the call another signature.
        const QDBusMessage reply =
            call(kProperties, QStringLiteral("Set"),
                 {kPlayer, QStringLiteral("Volume"), QVariant::fromValue(QDBusVariant(written))});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        // Comparing the whole list checks the number of requests too: one write, one call of the
        // handler.
        QTRY_COMPARE_WITH_TIMEOUT(requests, QList<double>{handed}, kWait);

        // The player tells its new volume; clients hear of it.
        SignalRecorder recorder;
        QVERIFY(m_client.connect(MprisService::serviceName, MprisService::objectPath, kProperties,
                                 QStringLiteral("PropertiesChanged"), &recorder, SLOT(record(QDBusMessage))));
        property(QStringLiteral("Identity"), kRoot); // the match rule is in place once this returns
        // The recorder was connected after the write, so the single signal awaited is the one for
        // this update.
        NowPlayingService::shared().updateVolume(handed);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.messages.size(), 1, kWait);
        const QVariantMap changed =
            qdbus_cast<QVariantMap>(recorder.messages.at(0).arguments().value(1).value<QDBusArgument>());
        QCOMPARE(changed.value(QStringLiteral("Volume")).toDouble(), handed);
        QCOMPARE(property(QStringLiteral("Volume")).toDouble(), handed);
        m_client.disconnect(MprisService::serviceName, MprisService::objectPath, kProperties,
                            QStringLiteral("PropertiesChanged"), &recorder, SLOT(record(QDBusMessage)));
        // The callback refers to a list that ends with this function, so an empty one is handed
        // over before leaving.
        NowPlayingService::shared().setupVolumeControl({});
    }

    void introspectionStatesTheContract()
    {
        // Position runs on by itself and is never announced; Volume is writable.
        const QDBusMessage reply =
            call(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QXmlStreamReader xml(reply.arguments().value(0).toString());
        // The names of the interface and property opened last. Annotations are nested inside their
        // property and do not repeat its name, so they are filed under the one remembered here.
        QString interfaceName, propertyName;
        QMap<QString, QString> access, emits;
        while (!xml.atEnd()) {
            // Moves on one token at a time; end tags, text and the like are skipped.
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto attributes = xml.attributes();
            if (xml.name() == QLatin1String("interface")) {
                interfaceName = attributes.value(QLatin1String("name")).toString();
            } else if (xml.name() == QLatin1String("property") && interfaceName == kPlayer) {
                propertyName = attributes.value(QLatin1String("name")).toString();
                access.insert(propertyName, attributes.value(QLatin1String("access")).toString());
            } else if (xml.name() == QLatin1String("annotation") && interfaceName == kPlayer &&
                       attributes.value(QLatin1String("name")) ==
                           QLatin1String("org.freedesktop.DBus.Property.EmitsChangedSignal")) {
                emits.insert(propertyName, attributes.value(QLatin1String("value")).toString());
            }
        }
        // atEnd() is also true after a parse error, so without this check a broken document could
        // pass for a short one.
        QVERIFY(!xml.hasError());
        QCOMPARE(access.value(QStringLiteral("Volume")), QStringLiteral("readwrite"));
        QCOMPARE(access.value(QStringLiteral("Position")), QStringLiteral("read"));
        QCOMPARE(emits.value(QStringLiteral("Position")), QStringLiteral("false"));
        // With no annotation the D-Bus default applies, which is that changes are announced.
        QVERIFY(!emits.contains(QStringLiteral("PlaybackStatus")));
        // Counts the properties of the player interface alone. Adding or removing one there means
        // changing this number.
        QCOMPARE(access.size(), 13);
    }

    void playerctlSeesTheTrackAndDrivesTheHandlers()
    {
        // Checked first, so that a missing program is reported as such and not as a wrong title.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty(),
                 "playerctl is missing: run scripts/deps.sh");
        auto &service = NowPlayingService::shared();
        service.updateNowPlaying(makeTrack(QStringLiteral("/music/h.flac"), QStringLiteral("Heard")), 4, 90, true);
        // The duration given to the update, 90 seconds, appears as 90000000 microseconds, not the
        // 200 seconds held by the track itself.
        QCOMPARE(playerctl({QStringLiteral("metadata"), QStringLiteral("--format"),
                            QStringLiteral("{{title}}|{{artist}}|{{album}}|{{mpris:length}}")}),
                 QStringLiteral("Heard|Band|Record|90000000"));
        QCOMPARE(playerctl({QStringLiteral("status")}), QStringLiteral("Playing"));
        service.updateNowPlaying(makeTrack(QStringLiteral("/music/h.flac"), QStringLiteral("Heard")), 4, 90, false);
        QCOMPARE(playerctl({QStringLiteral("status")}), QStringLiteral("Paused"));

        // Earlier tests have already raised these counters, so each is compared with its value
        // here plus one.
        const QMap<QString, int> before = m_calls;
        // The output is not looked at; what counts is that the handlers set up earlier are
        // reached.
        playerctl({QStringLiteral("play-pause")});
        playerctl({QStringLiteral("next")});
        playerctl({QStringLiteral("previous")});
        QTRY_COMPARE_WITH_TIMEOUT(m_calls.value(QStringLiteral("toggle")), before.value(QStringLiteral("toggle")) + 1,
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_calls.value(QStringLiteral("next")), before.value(QStringLiteral("next")) + 1,
                                  kWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_calls.value(QStringLiteral("previous")),
                                  before.value(QStringLiteral("previous")) + 1, kWait);
    }

    void anotherSetUpAddsAnotherHandler()
    {
        int extra = 0;
        // The other four callbacks are empty and must not displace the ones already installed.
        NowPlayingService::shared().setupRemoteCommands({}, {}, {}, [&extra] { ++extra; }, {});
        const int before = m_calls.value(QStringLiteral("next"));
        QCOMPARE(call(kPlayer, QStringLiteral("Next")).type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(extra, 1, kWait);
        // Read without waiting: by the time the added handler has run, the earlier one must have
        // run as well.
        QCOMPARE(m_calls.value(QStringLiteral("next")), before + 1);
        // Empty callbacks still answer with success.
        QCOMPARE(call(kPlayer, QStringLiteral("Play")).type(), QDBusMessage::ReplyMessage);
    }

    void withoutABusItStaysSilentAndWorksOn()
    {
        QTemporaryDir covers;
        // A name that was never opened gives a connection that is not connected, which stands for
        // a system without a session bus.
        QDBusConnection noBus(QStringLiteral("no-bus"));
        QVERIFY(!noBus.isConnected());
        // The cover folder lies inside the temporary one and does not exist yet, so its mere
        // presence later would show that a cover had been written.
        MprisService center(noBus, nullptr, covers.path() + QStringLiteral("/NowPlaying"));
        QVERIFY(!center.isPublished());
        // A separate service on this unconnected object, so the shared one and its handlers play
        // no part.
        NowPlayingService service(&center);
        int plays = 0;
        service.setupRemoteCommands([&plays] { ++plays; }, {}, {}, {}, {});
        service.updateNowPlaying(makeTrack(QStringLiteral("/music/i.flac"), QStringLiteral("I"), Fixtures::pngCover()),
                                 2, 10, true);
        // With no bus to ask, the state is read from the object itself. The table is kept as
        // usual, but no cover is prepared, since nobody could be told where it is.
        QCOMPARE(center.playbackStatus(), QStringLiteral("Playing"));
        QCOMPARE(center.metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("I"));
        QVERIFY(!center.metadata().contains(QStringLiteral("mpris:artUrl")));
        QVERIFY(!QFileInfo::exists(covers.path() + QStringLiteral("/NowPlaying")));
        // Feeds in a command directly, as no bus call can arrive here.
        center.receive(RemoteCommand::play);
        QCOMPARE(plays, 0); // acted on afterwards, not inside the call
        QTRY_COMPARE_WITH_TIMEOUT(plays, 1, kWait);
    }

    void aTakenNameLeavesTheOwnerAlone()
    {
        // The bus sees this connection as another client, so its request for the player's name
        // meets the first service as owner.
        QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
        QVERIFY(second.isConnected());
        {
            QTemporaryDir covers;
            MprisService other(second, nullptr, covers.path());
            // Not published at first because no answer has come yet, and still not once the
            // refusal has arrived.
            QVERIFY(!other.isPublished());
            // The bus's answer (the name is the first player's) takes the
            // object back.
            QTRY_VERIFY_WITH_TIMEOUT(!second.objectRegisteredAt(MprisService::objectPath), kWait);
            QVERIFY(!other.isPublished());
        }
        // Comes after the inner block, so the second service is gone before its connection is
        // closed. The last check then asks the first player whether it still answers.
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
        QCOMPARE(property(QStringLiteral("Identity"), kRoot).toString(), QStringLiteral("Orvantis"));
    }

    // A bus that does not answer holds up neither the start nor the end of
    // the service: the name is asked for, and given back, without waiting.
    void aStalledBusHoldsNothingUp()
    {
        // Connected while the bus still runs, because opening a connection needs its answer.
        QDBusConnection third = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("third"));
        QVERIFY(third.isConnected());
        // Runs on an early return too. A bus left stopped would answer no later call.
        const auto resume = qScopeGuard([this] {
            ::kill(pid_t(m_bus.pid()), SIGCONT);
            QDBusConnection::disconnectFromBus(QStringLiteral("third"));
        });
        QTemporaryDir covers;
        ::kill(pid_t(m_bus.pid()), SIGSTOP);
        // Held by pointer so that construction and destruction can each be measured on their own.
        std::unique_ptr<MprisService> other;
        qint64 gap =
            LoopGaps::around(1000, [&] { other = std::make_unique<MprisService>(third, nullptr, covers.path()); });
        // Building the service must not hold the event loop for half a second, although no reply
        // can come while the bus process is stopped.
        QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
        QVERIFY(!other->isPublished());
        // The bus is still stopped here, so giving up the name is measured under the same
        // conditions.
        gap = LoopGaps::around(1000, [&] { other.reset(); });
        QVERIFY2(gap < 500, qPrintable(QString::number(gap)));
        ::kill(pid_t(m_bus.pid()), SIGCONT);
        // The first player's name and object are untouched.
        QCOMPARE(property(QStringLiteral("Identity"), kRoot).toString(), QStringLiteral("Orvantis"));
    }
};

QTEST_MAIN(NowPlayingTest)
#include "tst_nowplaying.moc"
