// The reading rules on synthetic assets: no files involved.
#include "services/tags/TagReading.h"
#include "services/tags/TagService.h"

#include <QtTest>

#include <cmath>
#include <limits>

using Items = QList<MetadataItem>;
using OptInt = std::optional<qint64>;
// Builds media assets in memory, passes them through the tag reading functions, and compares the
// resulting tracks or single values with expected ones. The small builders make metadata items and
// wrap them in an asset, and one shared helper reads that asset under a fixed file URL. Each data
// function fills a table whose rows are then fetched one at a time by the test of the same name.
// The optional number, the item list and the asset are declared as metatypes here so that they can
// serve as column types in those tables. No state passes from one row to the next.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(Items)
Q_DECLARE_METATYPE(MediaAsset)

namespace {

// Makes an item that carries only a common key, with the format-specific key left at its default.
// A nullopt text means the item has no text, which the rows keep apart from a text that is
// present.
MetadataItem common(const QString &commonKey, std::optional<QString> text, std::optional<QByteArray> data = {})
{
    MetadataItem item;
    item.commonKey = commonKey;
    item.stringValue = std::move(text);
    item.dataValue = std::move(data);
    return item;
}

// Makes an item with a format-specific key, which may be a string such as TPE2 or a four-character
// code as a number. The common key stays unset; the "no common key" row depends on that.
MetadataItem keyed(MetadataKey key, std::optional<QString> text, std::optional<QByteArray> data = {})
{
    MetadataItem item;
    item.key = std::move(key);
    item.stringValue = std::move(text);
    item.dataValue = std::move(data);
    return item;
}

// Expected values hang on this path: "01 Song" is the title when no usable title item exists, and
// the mixed-case extension must come out as "MP3". Changing it means changing those rows too.
const QUrl url = QUrl::fromLocalFile(QStringLiteral("/music/Album/01 Song.Mp3"));

// An asset whose common pass sees these items (and no formats).
MediaAsset withItems(const Items &items)
{
    MediaAsset::Contents contents;
    contents.metadata = items;
    // An empty list means the formats loaded and held nothing. Leaving the field unset is the
    // other case, which everyLoadFailing covers.
    contents.metadataFormats = QList<MetadataFormatItems>{};
    return MediaAsset(contents);
}

// An asset whose per-format pass sees these formats.
MediaAsset withFormats(const QList<MetadataFormatItems> &formats)
{
    MediaAsset::Contents contents;
    contents.metadata = Items{};
    contents.metadataFormats = formats;
    return MediaAsset(contents);
}

// Metadata stays unset here, since these assets serve the audio details only. The formatDetails
// rows leave this duration at 0 and give the one to be used in their own column.
MediaAsset withTrack(AudioTrack track, double duration = 0)
{
    MediaAsset::Contents contents;
    contents.duration = duration;
    contents.audioTracks = QList<AudioTrack>{track};
    return MediaAsset(contents);
}

// There is one rate per format description, with nullopt for a description that has no rate. The
// data rate is in bits per second, so 320000 is expected as a bitrate of 320; nullopt stands for a
// data rate that failed to load.
AudioTrack audioTrack(QList<std::optional<double>> rates, Loaded<float> dataRate)
{
    AudioTrack track;
    track.formatDescriptionSampleRates = rates;
    track.estimatedDataRate = dataRate;
    return track;
}

Track read(const MediaAsset &asset, qint64 size = 0)
{
    return TagReading::readMetadata(url, asset, size);
}

const QString none = QString();
} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus "_data". Values must be
// streamed in the order of the addColumn calls and with exactly the column's type, which is why
// rows write OptInt(), qint64(0) and 0.0 and not a bare nullopt or 0.
class TagRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parseTrackNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptInt>("expected");
        QTest::newRow("of total") << QStringLiteral("3/12") << OptInt(3);
        QTest::newRow("spaces") << QStringLiteral(" 7 ") << OptInt(7);
        QTest::newRow("tabs") << QStringLiteral("\t7\t") << OptInt(7);
        // With nothing before the slash, the number after it is taken, so "/12" gives 12 although
        // "3/12" gives 3.
        QTest::newRow("only total") << QStringLiteral("/12") << OptInt(12);
        QTest::newRow("leading zero") << QStringLiteral("07") << OptInt(7);
        QTest::newRow("plus") << QStringLiteral("+4") << OptInt(4);
        QTest::newRow("minus") << QStringLiteral("-2") << OptInt(-2);
        // The next rows pin the edges of qint64: both limits parse, and one past the largest gives
        // no value instead of wrapping round to a negative number.
        QTest::newRow("smallest") << QStringLiteral("-9223372036854775808")
                                  << OptInt(std::numeric_limits<qint64>::min());
        QTest::newRow("largest") << QStringLiteral("9223372036854775807") << OptInt(std::numeric_limits<qint64>::max());
        QTest::newRow("too large") << QStringLiteral("9223372036854775808") << OptInt();
        QTest::newRow("letter") << QStringLiteral("3a") << OptInt();
        QTest::newRow("words") << QStringLiteral("3 of 12") << OptInt();
        QTest::newRow("empty") << QString() << OptInt();
        QTest::newRow("slash") << QStringLiteral("/") << OptInt();
        QTest::newRow("sign alone") << QStringLiteral("+") << OptInt();
        // Spaces and tabs around the number are dropped but a line break is not, so a general trim
        // such as QString::trimmed() would make this row fail.
        QTest::newRow("line break kept") << QStringLiteral("5\n") << OptInt();
        // U+0663 is the Arabic-Indic digit three. Only ASCII digits are expected to count, so a
        // test by Unicode digit value would wrongly accept it.
        QTest::newRow("arabic digits") << QString::fromUtf8("\u0663") << OptInt();
    }
    void parseTrackNumber()
    {
        QFETCH(QString, text);
        QFETCH(OptInt, expected);
        QCOMPARE(TagReading::parseTrackNumber(text), expected);
    }

    void parseTrackNumberFromAtomData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<OptInt>("expected");
        // The number is the big-endian pair in the third and fourth bytes: 00 05 gives 5. The
        // following pair, 00 0c, is the total of 12 and does not affect the result.
        QTest::newRow("5 of 12") << QByteArray::fromHex("00000005000c0000") << OptInt(5);
        // Shows that both bytes count and in which order: 01 00 is 1 * 256 + 0 = 256. Reading the
        // last byte alone would give 0, and the swapped order would give 1.
        QTest::newRow("256") << QByteArray::fromHex("00000100") << OptInt(256);
        // A stored zero means no track number, so the result is absent and not 0.
        QTest::newRow("zero") << QByteArray::fromHex("00000000") << OptInt();
        // Four bytes are the least that can hold the number; shorter data gives no value.
        QTest::newRow("three bytes") << QByteArray::fromHex("000005") << OptInt();
        // The pair is unsigned: ff ff is 65535, not -1.
        QTest::newRow("highest") << QByteArray::fromHex("0000ffff") << OptInt(65535);
    }
    void parseTrackNumberFromAtomData()
    {
        QFETCH(QByteArray, data);
        QFETCH(OptInt, expected);
        QCOMPARE(TagReading::parseTrackNumberFromAtomData(data), expected);
    }

    void fourCharCode()
    {
        // Each character fills one byte, the first one highest: a, A, R, T are 61, 41, 52, 54.
        QCOMPARE(TagReading::fourCharCode(QStringLiteral("aART")), 0x61415254u);
        QCOMPARE(TagReading::fourCharCode(QStringLiteral("trkn")), 0x74726B6Eu);
        QCOMPARE(TagReading::fourCharCode(QString()), 0u);
        // A fifth character pushes the first out of the 32 bits, so "abcde" leaves the code of
        // "bcde".
        QCOMPARE(TagReading::fourCharCode(QStringLiteral("abcde")), 0x62636465u);
        QCOMPARE(TagReading::fourCharCode(QString::fromUtf8("\u00a9nam")), 0xA96E616Du);
    }

    void commonMetadata_data()
    {
        QTest::addColumn<Items>("items");
        QTest::addColumn<QString>("title");
        // The column is a plain QString, so an absent genre needs a marker text to stay distinct
        // from a genre that is present but empty.
        QTest::addColumn<QString>("genre"); // "<none>" when absent
        QTest::addColumn<OptInt>("year");
        QTest::addColumn<QByteArray>("artwork"); // empty: absent
        const QString title = MetadataCommonKey::title;
        const QString type = MetadataCommonKey::type;
        const QString subject = MetadataCommonKey::subject;
        const QString date = MetadataCommonKey::creationDate;
        const QString art = MetadataCommonKey::artwork;
        // The later title item replaces the earlier one even though it has no text, so "First" is
        // lost and the title falls back to the file name. Years and artwork behave differently:
        // there an unusable later item leaves the earlier value alone.
        QTest::newRow("last title wins, also when it has no text")
            << Items{common(title, QStringLiteral("First")), common(title, std::nullopt)} << QStringLiteral("01 Song")
            << QStringLiteral("<none>") << OptInt() << QByteArray();
        QTest::newRow("last title with text")
            << Items{common(title, QStringLiteral("First")), common(title, QStringLiteral("Second"))}
            << QStringLiteral("Second") << QStringLiteral("<none>") << OptInt() << QByteArray();
        // Genre goes the other way from title: the first type or subject item with a text is kept,
        // and later ones do not replace it.
        QTest::newRow("type before subject")
            << Items{common(type, QStringLiteral("Jazz")), common(subject, QStringLiteral("Rock"))}
            << QStringLiteral("01 Song") << QStringLiteral("Jazz") << OptInt() << QByteArray();
        QTest::newRow("type without text, then subject")
            << Items{common(type, std::nullopt), common(subject, QStringLiteral("Rock"))} << QStringLiteral("01 Song")
            << QStringLiteral("Rock") << OptInt() << QByteArray();
        QTest::newRow("empty genre is a genre")
            << Items{common(type, QString(QLatin1String(""))), common(type, QStringLiteral("Rock"))}
            << QStringLiteral("01 Song") << QString(QLatin1String("")) << OptInt() << QByteArray();
        QTest::newRow("full date") << Items{common(date, QStringLiteral("2021-05-03"))} << QStringLiteral("01 Song")
                                   << QStringLiteral("<none>") << OptInt(2021) << QByteArray();
        QTest::newRow("plain year") << Items{common(date, QStringLiteral("1999"))} << QStringLiteral("01 Song")
                                    << QStringLiteral("<none>") << OptInt(1999) << QByteArray();
        // The digits are taken as they stand: "98" is the year 98 and is not widened to 1998.
        QTest::newRow("short year") << Items{common(date, QStringLiteral("98"))} << QStringLiteral("01 Song")
                                    << QStringLiteral("<none>") << OptInt(98) << QByteArray();
        // The year must begin at the first character. Expecting 1980 rules out 2021 from a trimmed
        // text, and also 202, which QString::toInt would make of the first four characters because
        // it skips leading whitespace.
        QTest::newRow("leading space keeps year")
            << Items{common(date, QStringLiteral("1980")), common(date, QStringLiteral(" 2021"))}
            << QStringLiteral("01 Song") << QStringLiteral("<none>") << OptInt(1980) << QByteArray();
        QTest::newRow("letters") << Items{common(date, QStringLiteral("May 2021"))} << QStringLiteral("01 Song")
                                 << QStringLiteral("<none>") << OptInt() << QByteArray();
        // The item without text in the middle neither clears 1980 nor stops the search, so 2001
        // still replaces it.
        QTest::newRow("later usable year wins")
            << Items{common(date, QStringLiteral("1980")), common(date, std::nullopt),
                     common(date, QStringLiteral("2001"))}
            << QStringLiteral("01 Song") << QStringLiteral("<none>") << OptInt(2001) << QByteArray();
        QTest::newRow("second artwork without bytes")
            << Items{common(art, std::nullopt, QByteArray("one")), common(art, std::nullopt)}
            << QStringLiteral("01 Song") << QStringLiteral("<none>") << OptInt() << QByteArray("one");
        QTest::newRow("last artwork with bytes")
            << Items{common(art, std::nullopt, QByteArray("one")), common(art, std::nullopt, QByteArray("two"))}
            << QStringLiteral("01 Song") << QStringLiteral("<none>") << OptInt() << QByteArray("two");
        // The common pass goes by common key only, so a TIT2 item without one does not set the
        // title.
        QTest::newRow("no common key") << Items{keyed(QStringLiteral("TIT2"), QStringLiteral("Ignored"))}
                                       << QStringLiteral("01 Song") << QStringLiteral("<none>") << OptInt()
                                       << QByteArray();
    }
    void commonMetadata()
    {
        QFETCH(Items, items);
        QFETCH(QString, title);
        QFETCH(QString, genre);
        QFETCH(OptInt, year);
        QFETCH(QByteArray, artwork);
        const Track track = read(withItems(items));
        QCOMPARE(track.title, title);
        QCOMPARE(track.genre.value_or(QStringLiteral("<none>")), genre);
        QCOMPARE(track.year, year);
        // Rows without artwork expect an empty array, so reading the bytes of absent artwork has
        // to give one.
        QCOMPARE(track.artworkData.readBytes(), artwork);
    }

    // Texts longer than a person reads are cut where a character ends, with
    // an ellipsis: never inside a surrogate pair or a combining sequence.
    void longTextsAreCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // The limit counts UTF-16 units, and the ellipsis is part of it. A cut text therefore
        // keeps at most one unit less than the limit, which is what "kept" holds.
        constexpr qsizetype most = TagReading::maximumTextLength;
        const QString ellipsis(QChar(0x2026));
        const QString full(most, QLatin1Char('a'));
        const QString kept = full.left(most - 1);
        QTest::newRow("short") << QStringLiteral("Blue Train") << QStringLiteral("Blue Train");
        QTest::newRow("exactly the most") << full << full;
        QTest::newRow("one more") << full + QLatin1Char('b') << kept + ellipsis;
        QTest::newRow("1.8 million") << QString(1800000, QLatin1Char('x'))
                                     << QString(most - 1, QLatin1Char('x')) + ellipsis;
        // U+1D11E (two UTF-16 units) straddling the cut.
        const QString clef = QString::fromUcs4(U"\U0001D11E");
        // The clef fills units most - 2 and most - 1, so keeping most - 1 units would leave half
        // of the pair. The whole character goes, and the result is one unit shorter than the
        // limit.
        QTest::newRow("surrogate pair at the cut")
            << full.left(most - 2) + clef + full << full.left(most - 2) + ellipsis;
        // "e" and two combining accents, the cut between the marks.
        const QString accented = QStringLiteral("e\u0301\u0302");
        // Here "e" sits at most - 3 and its accents at the next two units. A plain cut would keep
        // the letter with one accent; the whole sequence is dropped instead.
        QTest::newRow("combining marks at the cut")
            << full.left(most - 3) + accented + full << full.left(most - 3) + ellipsis;
        // The letter and its accents form one character longer than the limit. No character ends
        // before the cut, so nothing but the ellipsis remains.
        QTest::newRow("one endless character") << QLatin1Char('e') + QString(most * 3, QChar(0x0301)) << ellipsis;
    }
    void longTextsAreCut()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(TagReading::readableText(text), shown);
        // Every text field of a read takes the same cut.
        const QString date = MetadataCommonKey::creationDate;
        // No album artist is given, so the check on it below also covers the fallback to the
        // artist, which must arrive already cut. The separate read with TPE2 covers the album
        // artist's own path.
        const Track track =
            read(withItems({common(MetadataCommonKey::title, text), common(MetadataCommonKey::artist, text),
                            common(MetadataCommonKey::albumName, text), common(MetadataCommonKey::type, text)}));
        QCOMPARE(track.title, shown);
        QCOMPARE(track.artist, shown);
        QCOMPARE(track.album, shown);
        QCOMPARE(track.albumArtist, shown);
        QCOMPARE(track.genre, std::optional<QString>(shown));
        const Track byFormat =
            read(withFormats({MetadataFormatItems{MetadataFormat::id3, Items{keyed(QStringLiteral("TPE2"), text)}}}));
        QCOMPARE(byFormat.albumArtist, shown);
        // The year comes from the start of the date, so whatever follows "1998", however long,
        // must not change it.
        QCOMPARE(read(withItems({common(date, QStringLiteral("1998") + text)})).year, OptInt(1998));
    }

    void formatMetadata_data()
    {
        QTest::addColumn<MediaAsset>("asset");
        QTest::addColumn<QString>("albumArtist");
        QTest::addColumn<OptInt>("trackNumber");
        // Keys from iTunes items are numbers here, so the names are turned into codes by the same
        // function that fourCharCode checks.
        const quint32 aART = TagReading::fourCharCode(QStringLiteral("aART"));
        const quint32 trkn = TagReading::fourCharCode(QStringLiteral("trkn"));
        auto format = [](const QString &name, Items items) { return MetadataFormatItems{name, items}; };
        const QString id3 = MetadataFormat::id3;
        const QString itunes = MetadataFormat::iTunes;

        QTest::newRow("TPE2 before aART")
            << withFormats({format(id3, {keyed(QStringLiteral("TPE2"), QStringLiteral("Band"))}),
                            format(itunes, {keyed(aART, QStringLiteral("Other"))})})
            << QStringLiteral("Band") << OptInt();
        QTest::newRow("empty TPE2 is a value")
            << withFormats({format(id3, {keyed(QStringLiteral("TPE2"), QString(QLatin1String(""))),
                                         keyed(QStringLiteral("TP2"), QStringLiteral("Later"))})})
            << QString(QLatin1String("")) << OptInt();
        // An item without text does not settle the album artist, so the search goes on to TP2.
        QTest::newRow("TPE2 without text leaves room")
            << withFormats({format(id3, {keyed(QStringLiteral("TPE2"), std::nullopt),
                                         keyed(QStringLiteral("TP2"), QStringLiteral("Later"))})})
            << QStringLiteral("Later") << OptInt();
        // Two rules in one row: lower-case "tpe2" is not recognised, which leaves the album artist
        // to the fallback "Artist", and TRK is read as a track number, with "4/9" giving 4.
        QTest::newRow("key match is case-sensitive")
            << withFormats({format(id3, {keyed(QStringLiteral("tpe2"), QStringLiteral("No")),
                                         keyed(QStringLiteral("TRK"), QStringLiteral("4/9"))})})
            << QStringLiteral("Artist") << OptInt(4);
        // When an item has both, the text is preferred: 6 is expected, not the 9 in the bytes.
        QTest::newRow("trkn text") << withFormats({format(
                                          itunes, {keyed(trkn, QStringLiteral("6"), QByteArray::fromHex("00000009"))})})
                                   << QStringLiteral("Artist") << OptInt(6);
        // Bytes are used only when the item has no text at all. "six" is a text, so the 9 beside
        // it is ignored and the number stays absent.
        QTest::newRow("trkn text that does not parse, no byte fallback")
            << withFormats({format(itunes, {keyed(trkn, QStringLiteral("six"), QByteArray::fromHex("00000009"))})})
            << QStringLiteral("Artist") << OptInt();
        // An unparsable text does not end the search either: a later item, even in another format,
        // can still supply the number.
        QTest::newRow("trkn text that does not parse, later TRCK")
            << withFormats({format(itunes, {keyed(trkn, QStringLiteral("six"))}),
                            format(id3, {keyed(QStringLiteral("TRCK"), QStringLiteral("8"))})})
            << QStringLiteral("Artist") << OptInt(8);
        QTest::newRow("trkn bytes") << withFormats({format(itunes, {keyed(trkn, std::nullopt,
                                                                          QByteArray::fromHex("00000005000c0000"))})})
                                    << QStringLiteral("Artist") << OptInt(5);
        QTest::newRow("first track number wins")
            << withFormats({format(id3, {keyed(QStringLiteral("TRCK"), QStringLiteral("2")),
                                         keyed(QStringLiteral("TRCK"), QStringLiteral("3"))})})
            << QStringLiteral("Artist") << OptInt(2);
        MediaAsset::Contents failingFormat;
        failingFormat.metadata = Items{};
        // The first format has nullopt in place of its items, as when loading them failed. The
        // formats after it must still be read.
        failingFormat.metadataFormats = QList<MetadataFormatItems>{
            MetadataFormatItems{id3, std::nullopt}, format(itunes, {keyed(aART, QStringLiteral("From MP4"))})};
        QTest::newRow("a failing format is passed over")
            << MediaAsset(failingFormat) << QStringLiteral("From MP4") << OptInt();
        QTest::newRow("no formats") << MediaAsset() << QStringLiteral("Artist") << OptInt();
    }
    void formatMetadata()
    {
        QFETCH(MediaAsset, asset);
        QFETCH(QString, albumArtist);
        QFETCH(OptInt, trackNumber);
        MediaAsset::Contents contents = asset.contents();
        // The artist is added in front so that the fallback for a missing album artist shows up as
        // "Artist". The "no formats" row has unset metadata, hence the empty list as a substitute.
        Items items = contents.metadata.value_or(Items{});
        items.prepend(common(MetadataCommonKey::artist, QStringLiteral("Artist")));
        contents.metadata = items;
        const Track track = read(MediaAsset(contents));
        QCOMPARE(track.albumArtist, albumArtist);
        QCOMPARE(track.trackNumber, trackNumber);
    }

    void formatDetails_data()
    {
        QTest::addColumn<MediaAsset>("asset");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<double>("duration");
        QTest::addColumn<OptInt>("bitrate");
        QTest::addColumn<OptInt>("sampleRate");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // Size and duration alone would allow an estimate of 320, as in the "size estimate" row,
        // but without an audio track no bitrate is expected.
        QTest::newRow("no tracks") << MediaAsset() << qint64(5000000) << 125.0 << OptInt() << OptInt();
        MediaAsset::Contents empty;
        empty.audioTracks = QList<AudioTrack>{};
        QTest::newRow("empty track list") << MediaAsset(empty) << qint64(5000000) << 125.0 << OptInt() << OptInt();
        QTest::newRow("last description wins")
            << withTrack(audioTrack({44100.0, 48000.0}, 320000.f)) << qint64(0) << 1.0 << OptInt(320) << OptInt(48000);
        // Sample rates are rounded to the nearest whole number, halves upwards: 22050.5 becomes
        // 22051.
        QTest::newRow("half rate rounds up")
            << withTrack(audioTrack({22050.5}, 0.f)) << qint64(0) << 0.0 << OptInt() << OptInt(22051);
        QTest::newRow("zero and missing rates")
            << withTrack(audioTrack({0.0, std::nullopt, nan}, 0.f)) << qint64(0) << 0.0 << OptInt() << OptInt();
        QTest::newRow("descriptions fail")
            << withTrack(audioTrack(QList<std::optional<double>>(), 0.f)) << qint64(0) << 0.0 << OptInt() << OptInt();
        // A reported data rate is divided by 1000 and the remainder dropped: 127999 gives 127, not
        // 128.
        QTest::newRow("127999 truncates")
            << withTrack(audioTrack({}, 127999.f)) << qint64(0) << 0.0 << OptInt(127) << OptInt();
        // A data rate above zero counts as known even when it is under 1000, so the result is 0
        // and not absent, and no estimate is made.
        QTest::newRow("999 gives zero") << withTrack(audioTrack({}, 999.f)) << qint64(0) << 0.0 << OptInt(0)
                                        << OptInt();
        // Rounding to whole bits comes before the division: 127999.5 becomes 128000 and then 128.
        // Dividing first would give 127.
        QTest::newRow("127999.5 rounds first")
            << withTrack(audioTrack({}, 127999.5f)) << qint64(0) << 0.0 << OptInt(128) << OptInt();
        // A data rate of zero counts as unknown, so the bitrate is worked out from the file:
        // 5000000 * 8 / 125 = 320000 bits per second, which is 320.
        QTest::newRow("size estimate") << withTrack(audioTrack({}, 0.f)) << qint64(5000000) << 125.0 << OptInt(320)
                                       << OptInt();
        // The estimate is rounded, unlike a reported rate: 1000 * 8 / 3 is about 2667 bits per
        // second, or 2.67, and gives 3.
        QTest::newRow("size estimate rounds")
            << withTrack(audioTrack({}, 0.f)) << qint64(1000) << 3.0 << OptInt(3) << OptInt();
        QTest::newRow("failed data rate")
            << withTrack(audioTrack({}, std::nullopt)) << qint64(1000) << 3.0 << OptInt(3) << OptInt();
        // Without a duration above zero there is nothing to divide by, so the bitrate stays
        // absent. NaN in the next row is treated the same way.
        QTest::newRow("no duration") << withTrack(audioTrack({}, 0.f)) << qint64(1000) << 0.0 << OptInt() << OptInt();
        QTest::newRow("nan duration") << withTrack(audioTrack({}, nan)) << qint64(1000) << nan << OptInt() << OptInt();
        QTest::newRow("empty file") << withTrack(audioTrack({}, 0.f)) << qint64(0) << 10.0 << OptInt(0) << OptInt();
        // Dividing by infinity gives a true 0, so the estimate is present with the value 0.
        QTest::newRow("infinite duration")
            << withTrack(audioTrack({}, 0.f)) << qint64(1000) << inf << OptInt(0) << OptInt();
        QTest::newRow("infinite rate is absent") << withTrack(audioTrack({inf}, std::numeric_limits<float>::infinity()))
                                                 << qint64(1000) << 0.0 << OptInt() << OptInt();
        // The quotient is far outside qint64, and converting such a double to an integer is
        // undefined in C++. It has to be caught before the conversion and reported as absent.
        QTest::newRow("estimate beyond 64 bits")
            << withTrack(audioTrack({}, 0.f)) << std::numeric_limits<qint64>::max() << 1e-300 << OptInt() << OptInt();
    }
    void formatDetails()
    {
        QFETCH(MediaAsset, asset);
        QFETCH(qint64, fileSize);
        QFETCH(double, duration);
        QFETCH(OptInt, bitrate);
        QFETCH(OptInt, sampleRate);
        const TagReading::AudioFormatDetails details = TagReading::readAudioFormatDetails(asset, fileSize, duration);
        QCOMPARE(details.bitrate, bitrate);
        QCOMPARE(details.sampleRate, sampleRate);
    }

    void everyLoadFailing()
    {
        // In a default asset no field is set, so each value checked below is a fallback or comes
        // from the URL and the size passed in.
        const Track track = read(MediaAsset(), 1234);
        QCOMPARE(track.title, QStringLiteral("01 Song"));
        QCOMPARE(track.artist, QStringLiteral("Unknown Artist"));
        QCOMPARE(track.album, QStringLiteral("Unknown Album"));
        // The album artist takes over the artist after that has received its own fallback, so it
        // reads "Unknown Artist" too.
        QCOMPARE(track.albumArtist, QStringLiteral("Unknown Artist"));
        QCOMPARE(track.duration, 0.0);
        QCOMPARE(track.fileSize, qint64(1234));
        QCOMPARE(track.format, QStringLiteral("MP3"));
        // The id is the local path with its case unchanged, although the format is given in upper
        // case.
        QCOMPARE(track.id(), QStringLiteral("/music/Album/01 Song.Mp3"));
        QVERIFY(!track.year && !track.genre && !track.trackNumber && !track.bitrate && !track.sampleRate &&
                !track.artworkData);
    }

    void indefiniteDurationIsCarried()
    {
        MediaAsset::Contents contents;
        contents.duration = std::numeric_limits<double>::quiet_NaN();
        // NaN must come through as it is and not turn into the 0.0 that a missing duration gives.
        QVERIFY(std::isnan(read(MediaAsset(contents)).duration));
    }

    void formatFromExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format");
        QTest::newRow("lower") << QStringLiteral("/a/x.flac") << QStringLiteral("FLAC");
        QTest::newRow("mixed") << QStringLiteral("/a/x.mP3") << QStringLiteral("MP3");
        // Without an extension the format is empty; the file name is not used in its place.
        QTest::newRow("none") << QStringLiteral("/a/README") << QString();
    }
    void formatFromExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, format);
        QCOMPARE(TagReading::readMetadata(QUrl::fromLocalFile(path), MediaAsset(), 0).format, format);
    }

    void supportedAudioFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("supported");
        QTest::newRow("upper mp3") << QStringLiteral("/a/x.MP3") << true;
        QTest::newRow("upper flac") << QStringLiteral("/a/x.FLAC") << true;
        QTest::newRow("aif") << QStringLiteral("/a/x.aif") << true;
        QTest::newRow("alac") << QStringLiteral("/a/x.alac") << true;
        QTest::newRow("opus") << QStringLiteral("/a/x.opus") << false;
        // The file name is "mp3" but has no dot, so a check on how the path ends, without the dot,
        // would wrongly accept it.
        QTest::newRow("no extension") << QStringLiteral("/a/mp3") << false;
    }
    void supportedAudioFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, supported);
        QCOMPARE(TagService::shared().isSupportedAudioFile(QUrl::fromLocalFile(path)), supported);
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TagRulesTest)
#include "tst_tagrules.moc"
