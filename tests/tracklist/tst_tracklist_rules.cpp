// The track list's rules as tables: the album header's texts, the row's hover
// text and number, the click selection, and the cover preview's size.
#include "views/tracklist/AlbumCoverPreviewView.h"
#include "views/tracklist/AlbumSummary.h"
#include "views/tracklist/TrackListText.h"
#include "views/tracklist/TrackListView.h"
#include "views/tracklist/TrackRowsView.h"

#include <QApplication>
#include <QTest>

#include <cmath>
#include <limits>

// Lets the test tables carry these types through addColumn and QFETCH, which store values as
// QVariant. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<Playlist>)
Q_DECLARE_METATYPE(std::optional<FolderItem>)
Q_DECLARE_METATYPE(std::optional<Track>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QSizeF>)

namespace {

using Tracks = QList<Track>;

// The URL is written last and replaces whatever the caller put in the fields, so callers set only
// the tags their rule looks at. Different names make different files.
Track track(const QString &name, Track::Fields fields = {})
{
    fields.url = QUrl::fromLocalFile(QStringLiteral("/music/") + name);
    return Track(fields);
}

Track album(const QString &name, const QString &albumTitle)
{
    return track(name, {.album = albumTitle});
}

Track yearTrack(const QString &name, std::optional<qint64> year)
{
    return track(name, {.year = year});
}

// A missing bitrate and a bitrate of zero are separate inputs; the tables use both to show that
// neither is displayed.
Track formatTrack(const QString &name, const QString &format, std::optional<qint64> bitrate)
{
    Track t = track(name, {.bitrate = bitrate});
    // Stored as read: a format text may carry blanks or lower case.
    t.format = format;
    return t;
}

} // namespace

// Each table sits in a "_data" slot that Qt Test runs before the slot of the same name, once per
// row afterwards. The rules are called directly, without building a view; AlbumSummary is the one
// that has to be constructed, as it keeps state between replacements.
class TrackListRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The names are upper case, and ALAC is not among them, which is why an ALAC file keeps its
    // bitrate in the header table below.
    void losslessFormats()
    {
        QCOMPARE(TrackListView::losslessFormats(),
                 (QSet<QString>{QStringLiteral("FLAC"), QStringLiteral("AIFF"), QStringLiteral("WAV")}));
    }

    void headerTitle_data()
    {
        QTest::addColumn<std::optional<Playlist>>("playlist");
        QTest::addColumn<Tracks>("tracks");
        QTest::addColumn<std::optional<FolderItem>>("folder");
        QTest::addColumn<QString>("expected");
        // The folder is given even where an earlier choice should win, so falling back to its name
        // too soon would show. The order is playlist name, first real album, folder name, then the
        // first track's album as stored.
        const std::optional<FolderItem> folder = FolderItem(QUrl::fromLocalFile("/music/Live 1999"), true);
        const Playlist playlist(QUuid::createUuid(), QStringLiteral("Road Trip"), {});

        QTest::newRow("playlist name first")
            << std::optional<Playlist>(playlist) << Tracks{album("a", "Album")} << folder << "Road Trip";
        // "Unknown Album" counts as no album, so the search goes on to the second track, whose
        // title loses its blanks and line break.
        QTest::newRow("first real album, trimmed, past Unknown Album")
            << std::optional<Playlist>() << Tracks{album("a", "Unknown Album"), album("b", "  Blue Sky \n")} << folder
            << "Blue Sky";
        QTest::newRow("blank albums fall to the folder name")
            << std::optional<Playlist>() << Tracks{album("a", "Unknown Album"), album("b", " "), album("c", "")}
            << folder << "Live 1999";
        QTest::newRow("unknown album is case-sensitive")
            << std::optional<Playlist>() << Tracks{album("a", "unknown album")} << folder << "unknown album";
        // The last resort is not filtered: the placeholder name that was skipped during the search
        // is shown after all.
        QTest::newRow("no folder: first album as stored")
            << std::optional<Playlist>() << Tracks{album("a", "Unknown Album"), album("b", " ")}
            << std::optional<FolderItem>() << "Unknown Album";
        QTest::newRow("nothing at all") << std::optional<Playlist>() << Tracks{} << std::optional<FolderItem>() << "";
    }

    void headerTitle()
    {
        QFETCH(std::optional<Playlist>, playlist);
        QFETCH(Tracks, tracks);
        QFETCH(std::optional<FolderItem>, folder);
        QFETCH(QString, expected);
        // An empty list has no first track, so the rule receives an empty optional, not a
        // default-made track.
        const std::optional<Track> first = tracks.isEmpty() ? std::nullopt : std::optional<Track>(tracks.first());
        QCOMPARE(TrackListText::headerTitle(playlist, tracks, folder, first), expected);
    }

    void headerArtist_data()
    {
        QTest::addColumn<std::optional<Track>>("first");
        QTest::addColumn<QString>("expected");
        QTest::newRow("album artist") << std::optional<Track>(track("a", {.artist = "Solo", .albumArtist = "Band"}))
                                      << "Band";
        // An empty string counts as no album artist, just as if the tag were missing.
        QTest::newRow("empty album artist shows the artist")
            << std::optional<Track>(track("a", {.artist = "Solo", .albumArtist = ""})) << "Solo";
        QTest::newRow("both empty") << std::optional<Track>(track("a", {.artist = "", .albumArtist = ""})) << "";
        QTest::newRow("no track") << std::optional<Track>() << "";
    }

    void headerArtist()
    {
        QFETCH(std::optional<Track>, first);
        QFETCH(QString, expected);
        QCOMPARE(TrackListText::headerArtist(first), expected);
    }

    void headerYears_data()
    {
        QTest::addColumn<Tracks>("tracks");
        QTest::addColumn<QString>("expected");
        // Only years above zero count. Here 1999, none, 0 and 1999 leave one distinct year; 0, -3
        // and none would leave nothing to show.
        QTest::newRow("one year, missing and zero ignored")
            << Tracks{yearTrack("a", 1999), yearTrack("b", std::nullopt), yearTrack("c", 0), yearTrack("d", 1999)}
            << "1999";
        QTest::newRow("two years") << Tracks{yearTrack("a", 1999), yearTrack("b", 2001)} << "Multi";
        QTest::newRow("no usable year") << Tracks{yearTrack("a", 0), yearTrack("b", -3), yearTrack("c", std::nullopt)}
                                        << "";
        QTest::newRow("empty list") << Tracks{} << "";
    }

    void headerYears()
    {
        QFETCH(Tracks, tracks);
        QFETCH(QString, expected);
        QCOMPARE(TrackListText::headerYears(tracks), expected);
    }

    // Formats are trimmed and upper-cased before they are compared. More than one gives "Multi",
    // whatever the rates; a single lossless one stands alone; a single lossy one gets a rate only
    // if all usable rates agree.
    void headerFormat_data()
    {
        QTest::addColumn<Tracks>("tracks");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one lossy rate") << Tracks{formatTrack("a", "MP3", 320), formatTrack("b", "MP3", 320)}
                                        << "MP3 320 kbps";
        QTest::newRow("differing rates") << Tracks{formatTrack("a", "MP3", 320), formatTrack("b", "MP3", 192)} << "MP3";
        // Of 256, 0 and none only 256 is usable, so the rates agree. Counting the zero would make
        // them differ and drop the rate.
        QTest::newRow("rates absent or zero ignored")
            << Tracks{formatTrack("a", "MP3", 256), formatTrack("b", "MP3", 0), formatTrack("c", "MP3", std::nullopt)}
            << "MP3 256 kbps";
        QTest::newRow("no rate") << Tracks{formatTrack("a", "MP3", std::nullopt)} << "MP3";
        QTest::newRow("one FLAC among MP3")
            << Tracks{formatTrack("a", "MP3", 320), formatTrack("b", "FLAC", 900)} << "Multi";
        QTest::newRow("lossless ignores its rate")
            << Tracks{formatTrack("a", "FLAC", 900), formatTrack("b", "FLAC", 1000)} << "FLAC";
        QTest::newRow("trimmed and upper-cased")
            << Tracks{formatTrack("a", " mp3 \n", 128), formatTrack("b", "MP3", 128)} << "MP3 128 kbps";
        QTest::newRow("lower-case wav is lossless") << Tracks{formatTrack("a", "wav", 1411)} << "WAV";
        QTest::newRow("ALAC keeps its rate") << Tracks{formatTrack("a", "ALAC", 700)} << "ALAC 700 kbps";
        // Blank formats are dropped before anything else is decided, so the rates 128 and 320 have
        // nothing to stand beside and the text is empty.
        QTest::newRow("empty formats dropped") << Tracks{formatTrack("a", "", 128), formatTrack("b", " ", 320)} << "";
        QTest::newRow("empty list") << Tracks{} << "";
    }

    void headerFormat()
    {
        QFETCH(Tracks, tracks);
        QFETCH(QString, expected);
        QCOMPARE(TrackListText::headerFormatDescription(tracks), expected);
    }

    void headerDuration_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << "0:00";
        QTest::newRow("negative") << -5.0 << "0:00";
        // NaN fails ordinary comparisons, so a test for negative values alone would let it through
        // to the conversion into whole seconds.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0:00";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0:00";
        QTest::newRow("fraction cut") << 59.9 << "0:59";
        QTest::newRow("just under an hour") << 3599.0 << "59:59";
        QTest::newRow("an hour") << 3600.0 << "1:00:00";
        QTest::newRow("hours not wrapped") << 25 * 3600.0 << "25:00:00";
        // 3662.5 seconds: one hour leaves 62.5, which is one minute and 2.5 seconds, and the
        // fraction is cut. Minutes get a leading zero once hours are shown.
        QTest::newRow("mixed") << 3600.0 + 62.5 << "1:01:02";
    }

    void headerDuration()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(TrackListText::headerDuration(seconds), expected);
    }

    void totalDurationAddsEveryTrack()
    {
        const Tracks tracks{track("a", {.duration = 61.5}), track("b", {.duration = 58.6})};
        // 61.5 and 58.6 add up to 120.1, shown as 2:00. Cutting each length before adding would
        // give 61 + 58 = 119, shown as 1:59.
        QCOMPARE(TrackListText::headerDuration(TrackListText::totalDuration(tracks)), QStringLiteral("2:00"));
    }

    void summaryFollowsReplacements_data()
    {
        // The same files before and after; the summary of the first list,
        // told of each replaced track (last position first), must say what a
        // summary of the second list says.
        QTest::addColumn<Tracks>("before");
        QTest::addColumn<Tracks>("after");
        QTest::addColumn<QString>("years");
        QTest::addColumn<QString>("format");
        // A position counted from 0; an empty value means that no track has a real album.
        QTest::addColumn<std::optional<qint64>>("firstRealAlbum");
        QTest::addColumn<QString>("duration");
        const auto read = [](const QString &name, const QString &albumTitle, qint64 year, const QString &format,
                             qint64 bitrate, double seconds) {
            Track t = track(name, {.album = albumTitle, .year = year, .duration = seconds, .bitrate = bitrate});
            t.format = format;
            return t;
        };
        // A track before its tags are read: empty album, no year, no rate, but already a format.
        // The summary starts from such tracks while a folder loads.
        const auto placeholder = [](const QString &name) {
            Track t = track(name, {.album = QString()});
            t.format = QStringLiteral("MP3");
            return t;
        };
        // The blank album of the first track is passed over, so the position is 1. The lengths add
        // up to 61.5 + 58.6 + 1 = 121.1, shown as 2:01.
        QTest::newRow("placeholders read")
            << Tracks{placeholder("a"), placeholder("b"), placeholder("c")}
            << Tracks{read("a", "  ", 2001, "MP3", 320, 61.5), read("b", "Live", 2001, "MP3", 320, 58.6),
                      read("c", "Live", 2001, "MP3", 320, 1)}
            << "2001"
            << "MP3 320 kbps" << std::optional<qint64>(1) << "2:01";
        // Values have to be forgotten once their last track is replaced: 1999, FLAC and the rates
        // 320 and 900 all disappear, leaving one year, one format and one rate. The first real
        // album moves from position 0 to 1.
        QTest::newRow("first real album blanked, years and formats part")
            << Tracks{read("a", "One", 1999, "MP3", 320, 10), read("b", "Two", 2001, "FLAC", 900, 10),
                      read("c", "Three", 2001, "MP3", 192, 10)}
            << Tracks{read("a", "Unknown Album", 2001, "MP3", 192, 10), read("b", "Two", 2001, "MP3", 192, 10),
                      read("c", "Three", 2001, "MP3", 192, 10)}
            << "2001"
            << "MP3 192 kbps" << std::optional<qint64>(1) << "0:30";
        // Everything countable vanishes while the tracks remain, so the texts are empty and no
        // position is left, but the lengths still add up to 20 seconds.
        QTest::newRow("no real album left, years and rates gone")
            << Tracks{read("a", "One", 1999, "WAV", 1411, 10), read("b", "Two", 2001, "WAV", 1411, 10)}
            << Tracks{read("a", "", 0, "", 0, 10), read("b", "Unknown Album", -1, " ", 0, 10)} << ""
            << "" << std::optional<qint64>() << "0:20";
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // A plain running sum would fail here: once NaN is added, subtracting it again still
        // leaves NaN. The expected total is 4 + 5 = 9.
        QTest::newRow("not a number replaced by a length")
            << Tracks{read("a", "A", 1, "OGG", 1, nan), read("b", "A", 1, "OGG", 1, 5)}
            << Tracks{read("a", "A", 1, "OGG", 1, 4), read("b", "A", 1, "OGG", 1, 5)} << "1"
            << "OGG 1 kbps" << std::optional<qint64>(0) << "0:09";
        // Positive and negative infinity add up to NaN, which the duration text shows as 0:00.
        QTest::newRow("both infinities make no length")
            << Tracks{read("a", "A", 1, "OGG", 1, 1), read("b", "A", 1, "OGG", 1, 1)}
            << Tracks{read("a", "A", 1, "OGG", 1, inf), read("b", "A", 1, "OGG", 1, -inf)} << "1"
            << "OGG 1 kbps" << std::optional<qint64>(0) << "0:00";
        Tracks tenths, zeros;
        // 0.1 has no exact binary form, so a sum rounded at every step can depend on the order of
        // adding. A total just below 3 would be cut to 0:02.
        for (int i = 0; i < 30; ++i) {
            zeros << read(QString::number(i), "A", 1, "MP3", 1, 0);
            tenths << read(QString::number(i), "A", 1, "MP3", 1, 0.1);
        }
        QTest::newRow("thirty tenths in any order") << zeros << tenths << "1"
                                                    << "MP3 1 kbps" << std::optional<qint64>(0) << "0:03";
    }

    void summaryFollowsReplacements()
    {
        QFETCH(Tracks, before);
        QFETCH(Tracks, after);
        QFETCH(QString, years);
        QFETCH(QString, format);
        QFETCH(std::optional<qint64>, firstRealAlbum);
        QFETCH(QString, duration);
        AlbumSummary summary(before);
        // Going from the end makes the first real album move forward: in the "placeholders read"
        // row it is 2 after the first replacement, then 1, and the blank album at 0 leaves it
        // there. Both lists must be equally long, and replace() needs the old track to know what
        // to take out.
        for (qsizetype i = after.size() - 1; i >= 0; --i)
            summary.replace(i, before.at(i), after.at(i));
        // Built in one go as a reference. Both summaries are also held against the table, so a
        // mistake they share would not go unnoticed.
        const AlbumSummary whole(after);
        QCOMPARE(summary.years(), years);
        QCOMPARE(whole.years(), years);
        QCOMPARE(summary.formatDescription(), format);
        QCOMPARE(whole.formatDescription(), format);
        QCOMPARE(summary.firstRealAlbumPosition(), firstRealAlbum);
        QCOMPARE(whole.firstRealAlbumPosition(), firstRealAlbum);
        QCOMPARE(TrackListText::headerDuration(summary.totalDuration()), duration);
        // The same total to the last bit, whichever way it was summed.
        QCOMPARE(summary.totalDuration(), whole.totalDuration());
        QCOMPARE(TrackListText::headerDuration(TrackListText::totalDuration(after)), duration);
    }

    // Unlike the header, a row shows the format as stored and puts a slash before the rate. Case
    // is ignored only when deciding whether it is lossless: "flac" drops its 900 kbps yet stays in
    // lower case.
    void rowFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<std::optional<qint64>>("bitrate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lossy with rate") << "MP3" << std::optional<qint64>(320) << "MP3 / 320 kbps";
        QTest::newRow("FLAC") << "FLAC" << std::optional<qint64>(900) << "FLAC";
        QTest::newRow("WAV") << "WAV" << std::optional<qint64>(1411) << "WAV";
        QTest::newRow("lower-case lossless as stored") << "flac" << std::optional<qint64>(900) << "flac";
        QTest::newRow("no rate") << "MP3" << std::optional<qint64>() << "MP3";
        QTest::newRow("rate zero") << "MP3" << std::optional<qint64>(0) << "MP3";
        QTest::newRow("format kept untrimmed") << " aac" << std::optional<qint64>(256) << " aac / 256 kbps";
        QTest::newRow("empty format") << "" << std::optional<qint64>() << "";
    }

    void rowFormat()
    {
        QFETCH(QString, format);
        QFETCH(std::optional<qint64>, bitrate);
        QFETCH(QString, expected);
        QCOMPARE(TrackListText::rowFormatDescription(formatTrack("a", format, bitrate)), expected);
    }

    void rowNumber_data()
    {
        QTest::addColumn<std::optional<qint64>>("trackNumber");
        QTest::addColumn<qint64>("order");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("own number") << std::optional<qint64>(7) << qint64(2) << qint64(7);
        // Zero is a real track number here, unlike a zero year or bitrate; only a missing number
        // gives way to the place in the list.
        QTest::newRow("zero shown") << std::optional<qint64>(0) << qint64(2) << qint64(0);
        QTest::newRow("place in list") << std::optional<qint64>() << qint64(3) << qint64(3);
    }

    void rowNumber()
    {
        QFETCH(std::optional<qint64>, trackNumber);
        QFETCH(qint64, order);
        QFETCH(qint64, expected);
        QCOMPARE(TrackListText::rowNumber(track("a", {.trackNumber = trackNumber}), order), expected);
    }

    // Ctrl alone decides: with it the clicked track is toggled and the others stay, without it the
    // clicked track becomes the whole selection. Shift and Alt change nothing, with or without
    // Ctrl.
    void selection_data()
    {
        using Ids = QSet<QString>;
        QTest::addColumn<Ids>("before");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<Ids>("after");
        QTest::newRow("plain click selects alone") << Ids{"a", "b"} << "b" << Qt::KeyboardModifiers() << Ids{"b"};
        QTest::newRow("plain click on unselected") << Ids{"a"} << "c" << Qt::KeyboardModifiers() << Ids{"c"};
        QTest::newRow("ctrl adds") << Ids{"a"} << "b" << Qt::KeyboardModifiers(Qt::ControlModifier) << Ids{"a", "b"};
        QTest::newRow("ctrl removes, others stay")
            << Ids{"a", "b"} << "a" << Qt::KeyboardModifiers(Qt::ControlModifier) << Ids{"b"};
        QTest::newRow("ctrl on the only one empties")
            << Ids{"a"} << "a" << Qt::KeyboardModifiers(Qt::ControlModifier) << Ids{};
        // Clicking d with Shift while a is selected leaves only d; neither a nor the tracks
        // between them are taken in.
        QTest::newRow("shift adds no range") << Ids{"a"} << "d" << Qt::KeyboardModifiers(Qt::ShiftModifier) << Ids{"d"};
        QTest::newRow("alt ignored") << Ids{"a"} << "d" << Qt::KeyboardModifiers(Qt::AltModifier) << Ids{"d"};
        QTest::newRow("ctrl+shift toggles")
            << Ids{"a"} << "d" << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier) << Ids{"a", "d"};
    }

    void selection()
    {
        using Ids = QSet<QString>;
        QFETCH(Ids, before);
        QFETCH(QString, clicked);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(Ids, after);
        QCOMPARE(TrackRowsView::selectionAfterClick(before, clicked, modifiers), after);
    }

    // The expected sizes fit limits of 88 % of the screen's width and 84 % of its height, which is
    // 1267.2 x 735 for this laptop. Both sides shrink by the same factor, and a picture already
    // within the limits keeps its size.
    void previewSize_data()
    {
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<std::optional<QSizeF>>("screen");
        QTest::addColumn<QSizeF>("expected");
        const std::optional<QSizeF> laptop = QSizeF(1440, 875);
        QTest::newRow("large picture, height limit") << QSizeF(3000, 3000) << laptop << QSizeF(735, 735);
        QTest::newRow("small picture never enlarged") << QSizeF(500, 400) << laptop << QSizeF(500, 400);
        // The width limit halves 2534.4 to 1267.2, so the height is halved too, from 500 to 250,
        // although it was within its own limit.
        QTest::newRow("wide picture, width limit") << QSizeF(2534.4, 500) << laptop << QSizeF(1267.2, 250);
        // One missing side discards the other as well: the 300 is not used, and the substitute
        // square is then limited like any picture.
        QTest::newRow("zero width counts as 600 square") << QSizeF(0, 300) << laptop << QSizeF(600, 600);
        // The 600 square still has to fit: the limits are 440 and 420, and the smaller one wins.
        QTest::newRow("zero size on a small screen")
            << QSizeF(0, 0) << std::optional<QSizeF>(QSizeF(500, 500)) << QSizeF(420, 420);
        // Without a screen the results match one of 1200 x 800: 3000 is cut to 1056, a factor of
        // 0.352, which turns 1000 into 352. The tall picture meets the 672 height limit instead.
        QTest::newRow("no screen") << QSizeF(3000, 1000) << std::optional<QSizeF>() << QSizeF(1056, 352);
        QTest::newRow("no screen, tall") << QSizeF(1000, 3000) << std::optional<QSizeF>() << QSizeF(224, 672);
    }

    void previewSize()
    {
        QFETCH(QSizeF, image);
        QFETCH(std::optional<QSizeF>, screen);
        QFETCH(QSizeF, expected);
        const QSizeF size = AlbumCoverPreviewView::displaySize(image, screen);
        // The limits are fractions of the screen size and not exact in binary, so sizes are
        // compared with a small tolerance; the message gives the size actually returned.
        QVERIFY2(std::abs(size.width() - expected.width()) < 1e-6 && std::abs(size.height() - expected.height()) < 1e-6,
                 qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
    }
};

int main(int argc, char **argv)
{
    // The application object is created before the test object and, as a local, destroyed after
    // it. The result of qExec becomes the exit code, which is zero only when nothing failed.
    QApplication app(argc, argv);
    TrackListRulesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tracklist_rules.moc"
