// The pure parts of the Discogs service: words, strict reply decoding, the
// order of release images, the addresses it forms and the links it follows.
#include "services/discogs/DiscogsReplies.h"
#include "services/discogs/DiscogsService.h"
#include "services/discogs/DiscogsURLs.h"

#include <QUrlQuery>
#include <QtTest>

using namespace DiscogsReplies;
using Items = QList<std::pair<QString, QString>>;
using OptionalText = std::optional<QString>;
// Test tables keep their cells by meta-type, which this declares for the optional text. The link
// tables below can then tell an absent link from an empty one.
Q_DECLARE_METATYPE(OptionalText)

namespace {

// Decodes keys and values in full, so callers compare with plain text: "q=AC%2FDC" comes back as q
// and "AC/DC". The pairs keep their order in the address, so a comparison with an Items list
// checks the order of the parameters too.
Items queryItems(const QUrl &url)
{
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    return Items(items.cbegin(), items.cend());
}

// Joins type and uri of an image into one string, so that one comparison shows which image stands
// where: type "primary" with uri "B" gives "primaryB". An absent uri adds nothing.
QStringList types(const QList<ReleaseImage> &images)
{
    QStringList result;
    for (const ReleaseImage &image : images)
        result.append(image.type + image.uri.value_or(QString()));
    return result;
}

} // namespace

// QtTest runs a slot X_data() once and then X() for each row it made, with QFETCH reading the
// columns by name. The slots feed fixed input to the functions under test and need no server. Only
// the last slot touches shared state, the configuration of DiscogsService, and it sets the
// defaults again at its end.
class DiscogsRepliesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("slash") << "Sun/Moon" << QStringList{"sun", "moon"};
        QTest::newRow("accents") << "Café Noir" << QStringList{"cafe", "noir"};
        QTest::newRow("capitals and accents") << "CAFÉ NOIR" << QStringList{"cafe", "noir"};
        QTest::newRow("brackets") << "Into the Night (Remastered)" << QStringList{"into", "the", "night", "remastered"};
        // Text without a letter or digit gives an empty list, not a list with an empty word.
        // titleMatching_data() holds the consequence: an empty list matches no title.
        QTest::newRow("punctuation only") << "..." << QStringList{};
        QTest::newRow("exclamation marks") << "!!!" << QStringList{};
        QTest::newRow("duplicates kept") << "Night, night" << QStringList{"night", "night"};
        QTest::newRow("digits") << "1999 (Vol. 2)" << QStringList{"1999", "vol", "2"};
        // The accent is a character of its own here, U+0301 after the "e". It must vanish without
        // ending the word, so "be" and "la" stay joined as "bela".
        QTest::newRow("decomposed") << QString::fromUtf8("Be\u0301la") << QStringList{"bela"};
        QTest::newRow("cyrillic") << QString::fromUtf8("Пётр Ночь") << QStringList{"петр", "ночь"};
        QTest::newRow("japanese") << QString::fromUtf8("東京・夜") << QStringList{"東京", "夜"};
        QTest::newRow("apostrophe splits") << "Don't" << QStringList{"don", "t"};
        // U+1D400 takes two UTF-16 units in a QString, so code that looks at single units would
        // not see a letter. It has no lower-case form and is kept as it is, while "BC" is folded
        // and the hyphen splits off "x".
        QTest::newRow("letters beyond the basic plane")
            << QString::fromUtf8("\U0001D400BC-x") << QStringList{QString::fromUtf8("\U0001D400") + "bc", "x"};
    }

    void words()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(normalizedTokens(text), words);
    }

    void titleMatching_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<bool>("matches");
        QTest::newRow("all words") << "Sun/Moon - Into The Night"
                                   << "Sun/Moon"
                                   << "Into the Night" << true;
        QTest::newRow("a word missing") << "Sun/Moon - Early Days"
                                        << "Sun/Moon"
                                        << "Into the Night" << false;
        QTest::newRow("folded") << "CAFE NOIR - Lanterns"
                                << "Café Noir"
                                << "Lanterns" << true;
        // A plain test that all words are present would pass on an empty list, and any title would
        // then match. An empty list therefore needs its own refusal; the next row asks the same
        // for the artist.
        QTest::newRow("no album words") << "Band - !!!"
                                        << "Band"
                                        << "!!!" << false;
        QTest::newRow("no artist words") << "... - Album"
                                         << "..."
                                         << "Album" << false;
        // "nightfall" begins with "night" but is another word. Whole words are compared; a
        // substring search in the title would break this row.
        QTest::newRow("part of a word is not a word") << "Nightfall - Sea"
                                                      << "Night"
                                                      << "Sea" << false;
    }

    void titleMatching()
    {
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(bool, matches);
        // Artist and album go in already split into words, the title as raw text. titleMatches()
        // has to fold the title itself, or "CAFE" would not meet "cafe".
        QCOMPARE(titleMatches(title, normalizedTokens(artist), normalizedTokens(album)), matches);
    }

    void searchReplyDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("results"); // -1: undecodable
        // An empty list is a valid answer without hits and gives 0. A reply that lacks the list, a
        // few rows below, is an error and gives -1.
        QTest::newRow("empty results") << QByteArray(R"({"results":[]})") << 0;
        QTest::newRow("unknown keys ignored")
            << QByteArray(R"({"pagination":{"page":1},"results":[{"title":"A","id":3,"thumb":""}]})") << 1;
        // A null link does not spoil the hit, which still counts. A null title does make the reply
        // undecodable, because the title is required.
        QTest::newRow("null links") << QByteArray(
                                           R"({"results":[{"title":"A","cover_image":null,"resource_url":null}]})")
                                    << 1;
        QTest::newRow("missing results") << QByteArray(R"({"pagination":{}})") << -1;
        QTest::newRow("null results") << QByteArray(R"({"results":null})") << -1;
        QTest::newRow("results not a list") << QByteArray(R"({"results":{"title":"A"}})") << -1;
        // One bad entry turns the whole reply into an error; the good hit "A" before it is not
        // handed out alone.
        QTest::newRow("a hit not an object") << QByteArray(R"({"results":[{"title":"A"},"B"]})") << -1;
        QTest::newRow("one hit without title") << QByteArray(R"({"results":[{"title":"A"},{"id":2}]})") << -1;
        QTest::newRow("null title") << QByteArray(R"({"results":[{"title":null}]})") << -1;
        QTest::newRow("title a number") << QByteArray(R"({"results":[{"title":7}]})") << -1;
        // An optional link may be missing or null, but a value of another type is an error and not
        // an absent link.
        QTest::newRow("cover a number") << QByteArray(R"({"results":[{"title":"A","cover_image":7}]})") << -1;
        QTest::newRow("resource a list") << QByteArray(R"({"results":[{"title":"A","resource_url":[]}]})") << -1;
        QTest::newRow("truncated") << QByteArray(R"({"results":[{"title":"A")") << -1;
        QTest::newRow("html") << QByteArray("<html><body>Busy</body></html>") << -1;
        QTest::newRow("a list at the top") << QByteArray("[]") << -1;
        QTest::newRow("empty body") << QByteArray() << -1;
    }

    void searchReplyDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, results);
        const auto decoded = decodeSearchResponse(body);
        if (results < 0) {
            // QVERIFY leaves the test when it fails, so std::get below is reached only with the
            // right alternative. With the wrong one it would throw.
            QVERIFY(std::holds_alternative<DecodingError>(decoded));
            QVERIFY(!std::get<DecodingError>(decoded).description.isEmpty());
        } else {
            QVERIFY(std::holds_alternative<QList<SearchResult>>(decoded));
            QCOMPARE(std::get<QList<SearchResult>>(decoded).size(), results);
        }
    }

    void searchReplyFields()
    {
        const auto decoded =
            decodeSearchResponse("{\"results\":[{\"title\":\"T1\",\"cover_image\":\"https://i/a.jpg\"},"
                                 "{\"title\":\"T2\",\"resource_url\":\"https://api/r/2\"}]}");
        const auto &results = std::get<QList<SearchResult>>(decoded);
        QCOMPARE(results.at(0).title, QStringLiteral("T1"));
        QCOMPARE(results.at(0).coverImage, OptionalText(QStringLiteral("https://i/a.jpg")));
        // A missing key comes out as std::nullopt, not as empty text. Each hit has a different one
        // of the two links, so mixing up the fields would show as well.
        QCOMPARE(results.at(0).resourceURL, std::nullopt);
        QCOMPARE(results.at(1).coverImage, std::nullopt);
        QCOMPARE(results.at(1).resourceURL, OptionalText(QStringLiteral("https://api/r/2")));
    }

    void releaseReplyDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("images"); // -1: undecodable
        // A release may lack its images key, which counts as zero images. A search reply without
        // its results key is an error instead.
        QTest::newRow("no images key") << QByteArray(R"({"title":"R"})") << 0;
        QTest::newRow("null images") << QByteArray(R"({"images":null})") << 0;
        QTest::newRow("two images") << QByteArray(R"({"images":[{"type":"primary","uri":"u"},{"type":"secondary"}]})")
                                    << 2;
        QTest::newRow("images an object") << QByteArray(R"({"images":{}})") << -1;
        // The type is required for every image, and the valid first image does not rescue the
        // list.
        QTest::newRow("an image without type") << QByteArray(R"({"images":[{"type":"primary"},{"uri":"u"}]})") << -1;
        QTest::newRow("uri a number") << QByteArray(R"({"images":[{"type":"primary","uri":5}]})") << -1;
        QTest::newRow("uri150 true") << QByteArray(R"({"images":[{"type":"primary","uri150":true}]})") << -1;
        QTest::newRow("truncated") << QByteArray("{\"images\":[{\"type\":\"prim") << -1;
    }

    void releaseReplyDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, images);
        const auto decoded = decodeReleaseResponse(body);
        if (images < 0) {
            QVERIFY(std::holds_alternative<DecodingError>(decoded));
        } else {
            QVERIFY(std::holds_alternative<QList<ReleaseImage>>(decoded));
            QCOMPARE(std::get<QList<ReleaseImage>>(decoded).size(), images);
        }
    }

    void primaryImagesFirst()
    {
        // Puts the name into uri, where types() reads it back, and leaves the other two links
        // absent.
        const auto image = [](const QString &type, const QString &name) {
            return ReleaseImage{type, name, std::nullopt, std::nullopt};
        };
        // Mixed input shows that the order within each group is kept: B before D, then A before C.
        // The type is compared exactly, so "Primary" with a capital falls into the second group
        // and, being last in the input, stays last.
        const QList<ReleaseImage> images{image("secondary", "A"), image("primary", "B"), image("secondary", "C"),
                                         image("primary", "D"), image("Primary", "E")};
        QCOMPARE(types(primaryFirst(images)),
                 QStringList({"primaryB", "primaryD", "secondaryA", "secondaryC", "PrimaryE"}));
    }

    void candidateLinks_data()
    {
        QTest::addColumn<OptionalText>("uri");
        QTest::addColumn<OptionalText>("resourceURL");
        QTest::addColumn<OptionalText>("uri150");
        QTest::addColumn<OptionalText>("candidate");
        const OptionalText none;
        QTest::newRow("uri first") << OptionalText("u") << OptionalText("r") << OptionalText("s") << OptionalText("u");
        // The first link that is present wins, whatever its text. An empty uri is present, so "s"
        // is not used. followableLink() then refuses the empty text, and such an image gives no
        // picture.
        QTest::newRow("empty uri still chosen") << OptionalText("") << none << OptionalText("s") << OptionalText("");
        QTest::newRow("then resource_url") << none << OptionalText("r") << OptionalText("s") << OptionalText("r");
        QTest::newRow("then uri150") << none << none << OptionalText("s") << OptionalText("s");
        QTest::newRow("nothing") << none << none << none << none;
    }

    void candidateLinks()
    {
        QFETCH(OptionalText, uri);
        QFETCH(OptionalText, resourceURL);
        QFETCH(OptionalText, uri150);
        QFETCH(OptionalText, candidate);
        // The three links have the same type, so swapping two of them here would still compile.
        // Their order after the type is uri, resourceURL, uri150.
        QCOMPARE(candidateLink(ReleaseImage{QStringLiteral("primary"), uri, resourceURL, uri150}), candidate);
    }

    void followableLinks_data()
    {
        QTest::addColumn<OptionalText>("text");
        QTest::addColumn<bool>("plainHttpAllowed");
        QTest::addColumn<bool>("followed");
        QTest::newRow("https") << OptionalText("https://i.discogs.com/a.jpg") << false << true;
        // Schemes ignore case, and QUrl lower-cases them while parsing. A check on the raw text
        // would refuse this link.
        QTest::newRow("upper-case scheme") << OptionalText("HTTPS://i.discogs.com/a.jpg") << false << true;
        QTest::newRow("http refused") << OptionalText("http://i.discogs.com/a.jpg") << false << false;
        QTest::newRow("http in tests") << OptionalText("http://127.0.0.1:8/a.jpg") << true << true;
        // The switch adds plain http and nothing else. This row and the next turn it on to show
        // that other schemes stay refused.
        QTest::newRow("ftp") << OptionalText("ftp://i.discogs.com/a.jpg") << true << false;
        QTest::newRow("file") << OptionalText("file:///etc/passwd") << true << false;
        QTest::newRow("no scheme") << OptionalText("i.discogs.com/a.jpg") << false << false;
        QTest::newRow("relative") << OptionalText("/a.jpg") << false << false;
        QTest::newRow("blanks") << OptionalText("   ") << false << false;
        QTest::newRow("empty") << OptionalText("") << false << false;
        QTest::newRow("absent") << OptionalText() << false << false;
        // The text is taken as it is: a leading blank is not trimmed away, in contrast to the host
        // settings in webHostSettings_data().
        QTest::newRow("blank before the scheme") << OptionalText(" https://i.discogs.com/a.jpg") << false << false;
        QTest::newRow("no host") << OptionalText("https:///a.jpg") << false << false;
    }

    void followableLinks()
    {
        QFETCH(OptionalText, text);
        QFETCH(bool, plainHttpAllowed);
        QFETCH(bool, followed);
        QCOMPARE(DiscogsURLs::followableLink(text, plainHttpAllowed).has_value(), followed);
    }

    void tokenOnlyForTheAPIHost_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("apiHost");
        QTest::addColumn<bool>("carriesToken");
        QTest::newRow("search") << "https://api.discogs.com/database/search"
                                << "api.discogs.com" << true;
        // The same host and port written differently: host names ignore case, and 443 is the
        // default port of https. Neither may cost the request its token.
        QTest::newRow("release") << "https://API.discogs.com:443/releases/1"
                                 << "api.discogs.com" << true;
        QTest::newRow("over http") << "http://api.discogs.com/releases/1"
                                   << "api.discogs.com" << false;
        QTest::newRow("image host") << "https://i.discogs.com/a.jpg"
                                    << "api.discogs.com" << false;
        // The API host is only the beginning of this name. The host must match as a whole, or the
        // token would go to another server.
        QTest::newRow("lookalike host") << "https://api.discogs.com.evil.example/r"
                                        << "api.discogs.com" << false;
        // The port takes part in the comparison. The setting names none, which means 443 for
        // https, and 8443 differs from it.
        QTest::newRow("other port") << "https://api.discogs.com:8443/r"
                                    << "api.discogs.com" << false;
        QTest::newRow("configured port") << "https://127.0.0.1:8443/r"
                                         << "127.0.0.1:8443" << true;
        // A setting that is more than a host and a port matches nothing, even though the text
        // before its slash is the host of the address.
        QTest::newRow("unusable setting") << "https://api.discogs.com/r"
                                          << "api.discogs.com/x" << false;
    }

    void tokenOnlyForTheAPIHost()
    {
        QFETCH(QString, url);
        QFETCH(QString, apiHost);
        QFETCH(bool, carriesToken);
        QCOMPARE(DiscogsURLs::isAPIOverHttps(QUrl(url), apiHost), carriesToken);
    }

    void databaseSearchAddress()
    {
        // The search text holds characters that mean something in an address: a raw "&" would
        // begin another parameter and a raw "#" the fragment.
        const auto url =
            DiscogsURLs::databaseSearchURL(QStringLiteral("api.discogs.com"), QStringLiteral("AC/DC & Friends #1?"));
        QVERIFY(url);
        QCOMPARE(url->scheme(), QStringLiteral("https"));
        QCOMPARE(url->host(), QStringLiteral("api.discogs.com"));
        QCOMPARE(url->path(), QStringLiteral("/database/search"));
        // A raw "#" would end the query after "Friends " and push type and per_page into the
        // fragment.
        QVERIFY(!url->hasFragment());
        QCOMPARE(queryItems(*url), Items({{"q", "AC/DC & Friends #1?"}, {"type", "release"}, {"per_page", "25"}}));
        // The decoded comparison above cannot tell "/" from "%2F", so the encoded form is checked
        // as well.
        QVERIFY(url->toEncoded().endsWith("?q=AC%2FDC%20%26%20Friends%20%231%3F&type=release&per_page=25"));
    }

    void webSearchLinks_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QByteArray>("encodedQuery"); // after "type=all&"; empty: not checked
        QTest::newRow("blanks") << "Blue Harbour"
                                << "Night Train" << QByteArray("artist=Blue%20Harbour&track=Night%20Train");
        QTest::newRow("ampersand") << "Simon & Garfunkel"
                                   << "A=B" << QByteArray("artist=Simon%20%26%20Garfunkel&track=A%3DB");
        QTest::newRow("hash") << "#1 Band"
                              << "Track #2" << QByteArray("artist=%231%20Band&track=Track%20%232");
        QTest::newRow("question mark") << "Who?"
                                       << "Why?" << QByteArray("artist=Who%3F&track=Why%3F");
        QTest::newRow("slash") << "AC/DC"
                               << "../../admin" << QByteArray("artist=AC%2FDC&track=..%2F..%2Fadmin");
        // Letters beyond ASCII travel as escaped UTF-8 bytes: "é" is C3 A9 and becomes "%C3%A9".
        QTest::newRow("accent") << "Café"
                                << "été" << QByteArray("artist=Caf%C3%A9&track=%C3%A9t%C3%A9");
        // A raw plus is read as a blank by form decoders, so it becomes "%2B". The title is plain
        // text even where it looks escaped: its "%" becomes "%25", which turns "100%25" into
        // "100%2525".
        QTest::newRow("plus and percent") << "1+1"
                                          << "100%25" << QByteArray("artist=1%2B1&track=100%2525");
        QTest::newRow("empty artist") << ""
                                      << "Night Train" << QByteArray("artist=&track=Night%20Train");
        QTest::newRow("both empty") << ""
                                    << "" << QByteArray("artist=&track=");
        // The cover search trims its input, but these links do not: the blanks, the tab and the
        // line break are all passed on escaped.
        QTest::newRow("untrimmed") << "  Band "
                                   << "\tSong\n"
                                   << QByteArray("artist=%20%20Band%20&track=%09Song%0A");
    }

    void webSearchLinks()
    {
        QFETCH(QString, artist);
        QFETCH(QString, title);
        QFETCH(QByteArray, encodedQuery);
        const auto track = DiscogsURLs::searchURL(QStringLiteral("www.discogs.com"), artist, title);
        QVERIFY(track);
        QCOMPARE(track->toEncoded(), "https://www.discogs.com/search/?type=all&" + encodedQuery);
        QCOMPARE(queryItems(*track), Items({{"type", "all"}, {"artist", artist}, {"track", title}}));

        const auto album = DiscogsURLs::albumSearchURL(QStringLiteral("www.discogs.com"), artist, title);
        QVERIFY(album);
        QCOMPARE(album->scheme(), QStringLiteral("https"));
        QCOMPARE(album->host(), QStringLiteral("www.discogs.com"));
        QCOMPARE(album->path(), QStringLiteral("/search/"));
        QVERIFY(!album->hasFragment());
        QCOMPARE(queryItems(*album), Items({{"type", "all"}, {"artist", artist}, {"title", title}}));
        // What a browser is handed parses back to the same three values.
        const QUrl reparsed = QUrl::fromEncoded(album->toEncoded(), QUrl::StrictMode);
        QCOMPARE(queryItems(reparsed), Items({{"type", "all"}, {"artist", artist}, {"title", title}}));
    }

    void webHostSettings_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("prefix"); // of the link; empty: no link
        QTest::newRow("default") << "www.discogs.com"
                                 << "https://www.discogs.com/search/?";
        QTest::newRow("with a port") << "localhost:8443"
                                     << "https://localhost:8443/search/?";
        QTest::newRow("blanks around") << " www.discogs.com "
                                       << "https://www.discogs.com/search/?";
        // This setting and the next ones carry more than a host and a port. Put into an address
        // they would change its path, query, fragment or host, so no link is made at all.
        QTest::newRow("a path") << "evil.example/steal"
                                << "";
        QTest::newRow("a query") << "evil.example?x=1"
                                 << "";
        QTest::newRow("a fragment") << "evil.example#x"
                                    << "";
        QTest::newRow("user information") << "me@evil.example"
                                          << "";
        QTest::newRow("an escape") << "evil.example%2Fx"
                                   << "";
        // Ports end at 65535. The number is not dropped to save the host; the whole setting is
        // refused.
        QTest::newRow("a bad port") << "www.discogs.com:99999"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void webHostSettings()
    {
        QFETCH(QString, host);
        QFETCH(QString, prefix);
        const auto url = DiscogsURLs::albumSearchURL(host, QStringLiteral("A"), QStringLiteral("B"));
        // A link must exist exactly in the rows that name a prefix, so a refused setting may not
        // fall back to the default host.
        QCOMPARE(url.has_value(), !prefix.isEmpty());
        if (url)
            QVERIFY2(url->toString(QUrl::FullyEncoded).startsWith(prefix), qPrintable(url->toString()));
    }

    void serviceLinksUseTheConfiguredWebHost()
    {
        DiscogsConfiguration configuration;
        // Relies on the default configuration, so it has to come before the first
        // setConfiguration() below, and no earlier slot may leave another configuration behind.
        QCOMPARE(DiscogsService::searchURL(QStringLiteral("A"), QStringLiteral("B"))->host(),
                 QStringLiteral("www.discogs.com"));
        configuration.webHost = QStringLiteral("discogs.example:8080");
        DiscogsService::setConfiguration(configuration);
        const auto url = DiscogsService::albumSearchURL(QStringLiteral("A"), QStringLiteral("B"));
        QVERIFY(url);
        QCOMPARE(url->host(), QStringLiteral("discogs.example"));
        QCOMPARE(url->port(), 8080);
        configuration.webHost = QStringLiteral("discogs.example/x");
        DiscogsService::setConfiguration(configuration);
        QCOMPARE(DiscogsService::searchURL(QStringLiteral("A"), QStringLiteral("B")), std::nullopt);
        // The configuration is shared by the whole process. Setting the defaults again keeps this
        // host from reaching a slot added later.
        DiscogsService::setConfiguration(DiscogsConfiguration());
    }
};

// A QCoreApplication is enough, as nothing here needs a window system. The moc file is included
// below because the Q_OBJECT class lives in this source file and not in a header.
QTEST_GUILESS_MAIN(DiscogsRepliesTest)
#include "tst_discogsreplies.moc"
