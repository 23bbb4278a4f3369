// The cover search against a local https server: the requests it sends, the
// hits and pictures it picks, what it skips, what it prints, and where the
// personal access token may go.
#include "Fixtures.h"
#include "LocalWebServer.h"
#include "TestSupport.h"
#include "services/artwork/Artwork.h"
#include "services/discogs/DiscogsService.h"

#include <QBuffer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QImage>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace DiscogsTest;
using namespace std::chrono_literals;
using Cover = std::optional<QByteArray>;
using Requests = QList<std::pair<QString, QString>>;
// ServedReply is a column type in several tables below, which keep their cells by meta-type. A
// type declared this way must be default-constructible and copyable.
Q_DECLARE_METATYPE(ServedReply)
Q_DECLARE_METATYPE(Cover)

namespace {

// An unusual text, so that finding it in the output or in a request line can only mean that the
// token got there.
const QString token = QStringLiteral("tok3nS3cr3tValue42");
// Ends with a blank, after which the description follows. failedSearchPrintsOneLine() uses it both
// to build whole expected lines and to check how a line begins.
const QByteArray errorPrefix = "Discogs cover fetch error: ";

// What search() brings back from one run. The cover has a meaning only when finished is true;
// after a timeout it is empty, just as after a search that found nothing, so tests that expect no
// cover check finished as well.
struct Outcome
{
    bool finished = false;
    Cover cover;
    QByteArray output; // standard output
    QByteArray errors; // standard error

    // The service's own lines on standard output (the image decoders may
    // warn about what they were given; that is not the service speaking).
    QByteArray serviceLines() const
    {
        // Keeps the lines that begin with "Discogs" and ends each with a line break again:
        // "warning\nDiscogs x\n" gives "Discogs x\n". The empty piece that split() leaves after
        // the last line break fails the test and adds nothing, so counting line breaks counts
        // lines.
        QByteArray lines;
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("Discogs"))
                lines += line + '\n';
        }
        return lines;
    }
};

// A picture that is neither JPEG nor PNG, for the test of the conversion. BMP stores these pixels
// without loss, so the converted picture can be compared with it pixel by pixel.
QByteArray bmpCover()
{
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// A JPEG whose first half still decodes (into a partial picture).
QByteArray detailedJpeg()
{
    QImage image(400, 400, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // Neighbouring pixels differ strongly, which keeps the compressed data long, so a cut
        // falls in the picture data and not in the header. qRgb() keeps the low eight bits of each
        // part: x = 100 and y = 10 give red 694 & 255 = 182, green 30 and blue 1000 & 255 = 232.
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7) ^ y, (y * 3) & 255, (x * y) & 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

class DiscogsSearchTest : public QObject
{
    Q_OBJECT

private:
    // Made once in initTestCase() and used by the https server of every row, as the certificate is
    // made for the run and not for a port.
    TrustedIdentity m_identity;
    // Exists only between init() and cleanup(). A _data() slot runs before init() and must not use
    // it.
    std::unique_ptr<LocalWebServer> m_server;
    // The two pictures differ in format and colour, so the bytes that come back tell which link
    // they were fetched from. The tests expect both formats back byte for byte.
    const QByteArray m_jpeg = Fixtures::jpegCover(32, 32, QColor(30, 60, 200));
    const QByteArray m_png = Fixtures::pngCover(32, 32, QColor(200, 60, 30));

    // Links to the server of the running test, on a host that is not the
    // API host, and on the API host.
    static QString link(const QString &path) { return QStringLiteral("https://{server}") + path; }
    // Both functions leave the address in braces, to be filled in later, because the tables are
    // built before init() has made the server and its port is known. This also lets them be
    // static.
    static QString apiLink(const QString &path) { return QStringLiteral("https://{api}") + path; }

    // Leaves all other settings at their defaults, which includes the refusal of plain http. It
    // reads the address of the running server, so it may be called only after init() has made one.
    DiscogsConfiguration configuration() const
    {
        DiscogsConfiguration configuration;
        configuration.apiHost = m_server->authority();
        configuration.personalAccessToken = token;
        return configuration;
    }

    // A configuration whose requests give up on a server that does not
    // answer. One time limit holds for every request of a search: the
    // requests that are answered must end well within it, also on a loaded
    // machine where a thread may wait its turn for a good part of a second.
    DiscogsConfiguration impatient() const
    {
        DiscogsConfiguration impatient = configuration();
        impatient.requestTimeout = 4s;
        return impatient;
    }

    // Runs one search with its output captured; the token must appear in no
    // output and in no request line.
    Outcome search(const QString &artist, const QString &album)
    {
        Outcome outcome;
        QFuture<Cover> future;
        {
            // Caught from before the search starts: on a loaded machine its
            // worker may be done before this thread runs again.
            OutputCapture capture;
            // The future is started here and awaited below by an event loop, so this thread goes
            // on handling its events, which the local server may depend on, while the search runs.
            future = DiscogsService::shared().searchCoverArt(artist, album);
            QFutureWatcher<Cover> watcher;
            QEventLoop loop;
            // Connected before setFuture(), so that the finished signal cannot be missed.
            connect(&watcher, &QFutureWatcher<Cover>::finished, &loop, &QEventLoop::quit);
            // Bounds the wait, so a search that never ends gives finished = false instead of a
            // hanging test. With the loop as its context, a timer still pending goes away together
            // with the loop.
            QTimer::singleShot(120s, &loop, &QEventLoop::quit);
            watcher.setFuture(future);
            if (!future.isFinished())
                loop.exec();
            // Ends the capture before its texts are read. The block as a whole holds no check,
            // because the test log goes to standard output by default and would be captured too.
            capture.finish();
            outcome.output = capture.standardOutput();
            outcome.errors = capture.standardError();
        }
        outcome.finished = future.isFinished();
        // result() on an unfinished future would block, which would undo the time limit above.
        if (outcome.finished)
            outcome.cover = future.result();
        return outcome;
    }

    // The token is in no output and in no request line.
    void verifyNoTokenLeft(const Outcome &outcome)
    {
        // A failing QVERIFY leaves only this helper; the calling test is marked as failed but goes
        // on.
        QVERIFY(!outcome.output.contains(token.toUtf8()));
        QVERIFY(!outcome.errors.contains(token.toUtf8()));
        // Looks at the request line alone. The Authorization header may rightly hold the token,
        // and tokenGoesOnlyToTheAPIHostOverHttps() checks where it does.
        for (const ReceivedRequest &request : m_server->requests())
            QVERIFY2(!request.target.contains(token.toUtf8()), request.target.constData());
    }

    // A matching hit whose own cover is the given link, backed by a release
    // whose primary image is the PNG; the other paths are the caller's.
    void serveFallbackRelease(const QJsonValue &coverLink)
    {
        // The hit matches the search for "Harbour Lights" and "Northern Sea". The caller decides
        // only about the hit's own cover, so getting the PNG back proves that the search went on
        // to the release.
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(searchReply(
                            {{QStringLiteral("Harbour Lights - Northern Sea"), coverLink, link("/releases/7")}})));
        m_server->serve(QStringLiteral("/releases/7"),
                        ServedReply::json(releaseReply({{QStringLiteral("primary"), link("/img/release.png")}})));
        m_server->serve(QStringLiteral("/img/release.png"), ServedReply::image(m_png));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When this slot fails, QtTest runs none of the tests, so a missing openssl command shows
        // up once, with its reason, and not as a failure in every test.
        m_identity = makeTrustedIdentity();
        QVERIFY2(!m_identity.certificate.isNull(), qPrintable(m_identity.error));
        QVERIFY(!m_jpeg.isEmpty());
        QVERIFY(!m_png.isEmpty());
    }

    // A server per case: a request abandoned by an earlier case can never
    // reach it.
    void init()
    {
        m_server = std::make_unique<LocalWebServer>(m_identity.certificate, m_identity.key);
        QVERIFY(m_server->isListening());
        // Comes after the server is made, as configuration() reads its address. It also undoes
        // what the row before may have set, such as a short time limit or an empty token.
        DiscogsService::setConfiguration(configuration());
    }

    void cleanup() { m_server.reset(); }

    void sendsOneSearchWithItsQueryAndHeaders()
    {
        m_server->serve(
            QStringLiteral("/database/search"),
            ServedReply::json(searchReply({{QStringLiteral("Sun/Moon - Into The Night"), link("/img/cover.jpg")}})));
        m_server->serve(QStringLiteral("/img/cover.jpg"), ServedReply::image(m_jpeg));

        // The blanks, the tab and the line break around the words must be gone from the query,
        // which is expected as "Sun/Moon Into the Night": artist, one blank, album.
        const Outcome outcome = search(QStringLiteral("  Sun/Moon\n"), QStringLiteral("\tInto the Night "));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.cover, Cover(m_jpeg));
        QCOMPARE(outcome.serviceLines(), QByteArray());
        verifyNoTokenLeft(outcome);

        const QList<ReceivedRequest> requests = m_server->requests();
        // One search and one picture, nothing else. It also guards the two at() calls below, which
        // need both entries.
        QCOMPARE(requests.size(), 2);
        const ReceivedRequest &searchRequest = requests.at(0);
        QCOMPARE(searchRequest.method, QByteArray("GET"));
        QCOMPARE(searchRequest.path(), QStringLiteral("/database/search"));
        QCOMPARE(searchRequest.host(), QStringLiteral("127.0.0.1"));
        const auto items = QUrlQuery(searchRequest.url()).queryItems(QUrl::FullyDecoded);
        const Requests expectedItems{{QStringLiteral("q"), QStringLiteral("Sun/Moon Into the Night")},
                                     {QStringLiteral("type"), QStringLiteral("release")},
                                     {QStringLiteral("per_page"), QStringLiteral("25")}};
        // The comparison covers the order of the parameters and would show an extra one.
        QCOMPARE(Requests(items.cbegin(), items.cend()), expectedItems);
        // A blank travels percent-encoded, never as a plus sign.
        QVERIFY(searchRequest.target.contains("Into%20the%20Night"));
        QVERIFY(!searchRequest.target.contains('+'));
        QCOMPARE(searchRequest.header("User-Agent"), std::optional<QByteArray>("OrvantisAudioPlayer/1.0"));
        QCOMPARE(searchRequest.header("Accept"), std::optional<QByteArray>("application/vnd.discogs.v2.discogs+json"));
        QCOMPARE(searchRequest.header("Authorization"), std::optional<QByteArray>("Discogs token=" + token.toUtf8()));

        const ReceivedRequest &imageRequest = requests.at(1);
        QCOMPARE(imageRequest.path(), QStringLiteral("/img/cover.jpg"));
        // The same server under its other name. To the service this is a foreign host, so the
        // request carries the usual User-Agent and Accept headers but no token.
        QCOMPARE(imageRequest.host(), QStringLiteral("localhost"));
        QCOMPARE(imageRequest.header("User-Agent"), std::optional<QByteArray>("OrvantisAudioPlayer/1.0"));
        QCOMPARE(imageRequest.header("Accept"), std::optional<QByteArray>("application/vnd.discogs.v2.discogs+json"));
        QCOMPARE(imageRequest.header("Authorization"), std::nullopt);
    }

    void withoutATokenNoAuthorizationIsSent()
    {
        DiscogsConfiguration withoutToken = configuration();
        // Without a token the header must be missing altogether, not sent with an empty value.
        withoutToken.personalAccessToken.clear();
        DiscogsService::setConfiguration(withoutToken);
        m_server->serve(QStringLiteral("/database/search"), ServedReply::json(searchReply({})));

        const Outcome outcome = search(QStringLiteral("Artist"), QStringLiteral("Album"));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.cover, std::nullopt);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().header("Authorization"), std::nullopt);
    }

    void tokenGoesOnlyToTheAPIHostOverHttps()
    {
        // The release on the API host moves to another host; the pictures
        // live on another host too.
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(searchReply({{QStringLiteral("Sun/Moon - Into The Night"),
                                                        link("/img/missing.jpg"), apiLink("/releases/1")}})));
        m_server->serve(QStringLiteral("/releases/1"), ServedReply::redirect(link("/releases/1-moved")));
        m_server->serve(QStringLiteral("/releases/1-moved"),
                        ServedReply::json(releaseReply({{QStringLiteral("primary"), link("/img/front.jpg")}})));
        m_server->serve(QStringLiteral("/img/front.jpg"), ServedReply::image(m_jpeg));

        const Outcome outcome = search(QStringLiteral("Sun/Moon"), QStringLiteral("Into the Night"));
        QCOMPARE(outcome.cover, Cover(m_jpeg));
        verifyNoTokenLeft(outcome);
        // The full path of a search: the hit's own cover is not served and fails, then its release
        // is read, followed to its new place, and its picture fetched.
        QCOMPARE(m_server->requestedPaths(),
                 QStringList({QStringLiteral("/database/search"), QStringLiteral("/img/missing.jpg"),
                              QStringLiteral("/releases/1"), QStringLiteral("/releases/1-moved"),
                              QStringLiteral("/img/front.jpg")}));
        for (const ReceivedRequest &request : m_server->requests()) {
            // The server sees which name each request was sent to, so the rule is checked request
            // by request: the token on the API host, no header at all on the other.
            if (request.host() == QLatin1String("127.0.0.1"))
                QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Discogs token=" + token.toUtf8()));
            else
                QCOMPARE(request.header("Authorization"), std::nullopt);
        }
    }

    void blankInputSendsNothing_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::newRow("artist of blanks") << QStringLiteral("   ") << QStringLiteral("Album");
        // Line breaks and tabs count as blanks too, so this album is as empty as no text.
        QTest::newRow("album of line breaks") << QStringLiteral("Artist") << QStringLiteral("\n\t \r\n");
        QTest::newRow("both empty") << QString() << QString();
    }

    void blankInputSendsNothing()
    {
        QFETCH(QString, artist);
        QFETCH(QString, album);
        const Outcome outcome = search(artist, album);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.cover, std::nullopt);
        QCOMPARE(outcome.serviceLines(), QByteArray());
        // Blank input ends before the network: not even the search goes out, and nothing is
        // printed.
        QVERIFY(m_server->requests().isEmpty());
    }

    void wordFilter_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("passes");
        QTest::newRow("slash splits words") << "Sun/Moon"
                                            << "Into the Night"
                                            << "Sun/Moon - Into The Night" << true;
        QTest::newRow("other album") << "Sun/Moon"
                                     << "Into the Night"
                                     << "Sun/Moon - Early Days" << false;
        QTest::newRow("accents and case folded") << "Café Noir"
                                                 << "Lanterns"
                                                 << "CAFE NOIR - Lanterns" << true;
        QTest::newRow("folded the other way") << "CAFE NOIR"
                                              << "Lanterns"
                                              << "Café Noir - Lanterns" << true;
        // The accent is a separate character in the artist and part of the letter in the title.
        // Both sides fold to "cafe", and the colon splits words like a hyphen would.
        QTest::newRow("decomposed accent") << QString::fromUtf8("Cafe\u0301 Noir") << "Lanterns"
                                           << QString::fromUtf8("caf\u00e9 noir: lanterns") << true;
        QTest::newRow("a longer word is another word") << "Café Noir"
                                                       << "Lanterns"
                                                       << "Cafe Noire - Lanterns" << false;
        // This album is not blank, so the search is sent. It has no words, though, and no hit can
        // pass, even one whose title holds the same "!!!".
        QTest::newRow("album without words") << "Band"
                                             << "!!!"
                                             << "Band - !!!" << false;
        // The words asked for are "night", "band" and again "night". The one "night" in the title
        // serves for both, as the words are looked up and not counted off.
        QTest::newRow("order and repetition do not matter") << "Night Band"
                                                            << "Night"
                                                            << "Band - Night" << true;
        QTest::newRow("other scripts") << QString::fromUtf8("Пётр") << QString::fromUtf8("Ночь 1")
                                       << QString::fromUtf8("ПЕТР - 1 НОЧЬ (Remastered)") << true;
    }

    void wordFilter()
    {
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, title);
        QFETCH(bool, passes);
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(searchReply({{title, link("/img/cover.jpg")}})));
        m_server->serve(QStringLiteral("/img/cover.jpg"), ServedReply::image(m_jpeg));

        const Outcome outcome = search(artist, album);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.cover.has_value(), passes);
        QCOMPARE(outcome.serviceLines(), QByteArray());
        // The search is sent either way; the picture only for a passing hit.
        QCOMPARE(m_server->requestedPaths().first(), QStringLiteral("/database/search"));
        // A hit that fails the filter must not have its picture fetched, not even to be thrown
        // away later.
        QCOMPARE(m_server->hasRequested(QStringLiteral("/img/cover.jpg")), passes);
    }

    // The first hit lacks "northern" and is passed over, although its picture could be had. The
    // second passes, but its picture is not served. The third has the words in another order and
    // gives the PNG, so the fourth is never asked for.
    void passingHitsAreTriedInReplyOrder()
    {
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(searchReply({
                            {QStringLiteral("Harbour Lights - Southern Sea"), link("/img/other.jpg")},
                            {QStringLiteral("Harbour Lights - Northern Sea"), link("/img/first.jpg")},
                            {QStringLiteral("Northern Sea by Harbour Lights"), link("/img/second.png")},
                            {QStringLiteral("Harbour Lights - Northern Sea (Deluxe)"), link("/img/third.jpg")},
                        })));
        m_server->serve(QStringLiteral("/img/other.jpg"), ServedReply::image(m_jpeg));
        m_server->serve(QStringLiteral("/img/third.jpg"), ServedReply::image(m_jpeg));
        m_server->serve(QStringLiteral("/img/second.png"), ServedReply::image(m_png));

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QCOMPARE(outcome.cover, Cover(m_png));
        QCOMPARE(m_server->requestedPaths(),
                 QStringList({QStringLiteral("/database/search"), QStringLiteral("/img/first.jpg"),
                              QStringLiteral("/img/second.png")}));
    }

    void releaseImagesPrimaryFirst_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QStringList>("tried");
        const QString a = QStringLiteral("/img/a"), b = QStringLiteral("/img/b"), c = QStringLiteral("/img/c"),
                      d = QStringLiteral("/img/d");
        // The reply lists a, b, c, d with b and d as primaries, so the order tried is b, d, then
        // a, c. With no picture anywhere all four are asked for.
        QTest::newRow("none is a picture") << QString() << QStringList{b, d, a, c};
        QTest::newRow("the last secondary") << c << QStringList{b, d, a, c};
        // The search stops at the first picture it can use, so the secondaries a and c are not
        // requested.
        QTest::newRow("the second primary") << d << QStringList{b, d};
    }

    void releaseImagesPrimaryFirst()
    {
        QFETCH(QString, picture);
        QFETCH(QStringList, tried);
        // The hit has a null cover, so no picture request comes between the search and the
        // release.
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(searchReply(
                            {{QStringLiteral("Harbour Lights - Northern Sea"), QJsonValue(), link("/releases/9")}})));
        m_server->serve(QStringLiteral("/releases/9"),
                        ServedReply::json(releaseReply({{QStringLiteral("secondary"), link("/img/a")},
                                                        {QStringLiteral("primary"), link("/img/b")},
                                                        {QStringLiteral("Secondary"), link("/img/c")},
                                                        {QStringLiteral("primary"), link("/img/d")}})));
        // The other paths stay without an answer to give, so each of them counts as a failed
        // picture and the next one is tried.
        if (!picture.isEmpty())
            m_server->serve(picture, ServedReply::image(m_jpeg));

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QCOMPARE(outcome.cover, picture.isEmpty() ? Cover() : Cover(m_jpeg));
        QCOMPARE(outcome.serviceLines(), QByteArray());
        QCOMPARE(m_server->requestedPaths(),
                 QStringList({QStringLiteral("/database/search"), QStringLiteral("/releases/9")}) + tried);
    }

    void oneLinkPerReleaseImage_data()
    {
        QTest::addColumn<QJsonValue>("uri");
        QTest::addColumn<QJsonValue>("resourceURL");
        QTest::addColumn<QJsonValue>("uri150");
        QTest::addColumn<QString>("fetched");
        // An undefined value leaves the key out of the reply, while QJsonValue() writes a null.
        // The service must treat both as no link, but an empty text as a link.
        const QJsonValue absent(QJsonValue::Undefined);
        // The empty uri is chosen because it is present, and it cannot be followed. The image is
        // then given up, although uri150 would lead to a picture.
        QTest::newRow("empty uri hides uri150")
            << QJsonValue(QString()) << absent << QJsonValue("@/img/small") << QString();
        QTest::newRow("null uri gives resource_url")
            << QJsonValue() << QJsonValue("@/img/full") << QJsonValue("@/img/small") << QStringLiteral("/img/full");
        QTest::newRow("only uri150") << absent << absent << QJsonValue("@/img/small") << QStringLiteral("/img/small");
        // The choice is made before the link is judged: an ftp uri is refused, and the good
        // resource_url beside it is not tried instead.
        QTest::newRow("ftp uri is not replaced")
            << QJsonValue("ftp://127.0.0.1/img/full") << QJsonValue("@/img/full") << absent << QString();
        QTest::newRow("no link at all") << absent << absent << absent << QString();
    }

    void oneLinkPerReleaseImage()
    {
        QFETCH(QJsonValue, uri);
        QFETCH(QJsonValue, resourceURL);
        QFETCH(QJsonValue, uri150);
        QFETCH(QString, fetched);
        // "@path" stands for a link to the local server.
        const auto resolved = [](const QJsonValue &value) {
            return value.isString() && value.toString().startsWith(QLatin1Char('@'))
                       ? QJsonValue(link(value.toString().mid(1)))
                       : value;
        };
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(searchReply(
                            {{QStringLiteral("Harbour Lights - Northern Sea"), QJsonValue(), link("/releases/9")}})));
        m_server->serve(QStringLiteral("/releases/9"),
                        ServedReply::json(releaseReply(
                            {{QStringLiteral("primary"), resolved(uri), resolved(resourceURL), resolved(uri150)}})));
        // Both pictures are served in every row, so a wrong choice of link would bring back a
        // cover and show up in the requested paths.
        m_server->serve(QStringLiteral("/img/full"), ServedReply::image(m_jpeg));
        m_server->serve(QStringLiteral("/img/small"), ServedReply::image(m_jpeg));

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QCOMPARE(outcome.cover.has_value(), !fetched.isEmpty());
        QStringList expected{QStringLiteral("/database/search"), QStringLiteral("/releases/9")};
        if (!fetched.isEmpty())
            expected.append(fetched);
        QCOMPARE(m_server->requestedPaths(), expected);
    }

    void unusableCoverFallsBackToTheRelease_data()
    {
        QTest::addColumn<QString>("coverLink");
        QTest::addColumn<ServedReply>("coverReply");
        QTest::addColumn<bool>("shortTimeout");
        // A leading "@" marks a path on the local https server, and the bare word "http" a link to
        // the plain server. The test turns both into addresses, as neither port is known here.
        const QString cover = QStringLiteral("@/img/cover");
        // A picture the decoders would take, if it were read: they stop at
        // its end marker.
        const ServedReply tooLarge = ServedReply::image(m_jpeg + QByteArray(Artwork::maximumImageBytes, '\0'));

        QTest::newRow("status 404") << cover << ServedReply::withStatus(404) << false;
        QTest::newRow("an html page") << cover << ServedReply::html() << false;
        // Begins with the two bytes that open a JPEG, so a look at the first bytes would take it
        // for one. Only decoding shows that there is no picture.
        QTest::newRow("not a picture") << cover << ServedReply::image("\xFF\xD8 no picture here") << false;
        QTest::newRow("over the size limit") << cover << tooLarge << false;
        // Without a stated length the size cannot be judged from the headers, so the limit must
        // also hold while the data is being read.
        QTest::newRow("over the size limit, no length") << cover << tooLarge.sentWithoutLength() << false;
        QTest::newRow("a slow server") << cover << ServedReply::hold() << true;
        // The decoder makes a partial picture of this, so a successful decoding is not enough: a
        // transfer that ended early must count as failed.
        QTest::newRow("a picture cut short") << cover << ServedReply::image(detailedJpeg()).sentCutShort() << false;
        QTest::newRow("an http link") << QStringLiteral("http") << ServedReply::image(m_jpeg) << false;
        QTest::newRow("a redirect to http") << cover << ServedReply::redirect(QStringLiteral("http")) << false;
        // The path redirects to itself, so the service has to stop following at some point and
        // treat the cover as unusable.
        QTest::newRow("a redirect loop") << cover << ServedReply::redirect(QStringLiteral("@/img/cover")) << false;
        QTest::newRow("an ftp link") << QStringLiteral("ftp://127.0.0.1/img/cover") << ServedReply::image(m_jpeg)
                                     << false;
        QTest::newRow("a relative link") << QStringLiteral("/img/cover") << ServedReply::image(m_jpeg) << false;
        QTest::newRow("blanks only") << QStringLiteral("   ") << ServedReply::image(m_jpeg) << false;
        // A null QString, which the test sends as a JSON null. The row above sends real text made
        // of blanks.
        QTest::newRow("no link") << QString() << ServedReply::image(m_jpeg) << false;
    }

    void unusableCoverFallsBackToTheRelease()
    {
        QFETCH(QString, coverLink);
        QFETCH(ServedReply, coverReply);
        QFETCH(bool, shortTimeout);
        // A plain http server that must never be asked.
        LocalWebServer plain;
        plain.serve(QStringLiteral("/img/cover"), ServedReply::image(m_jpeg));
        // Gives the marks from the table their addresses: "http" becomes a link to the plain
        // server, "@/img/cover" an https link to the local one. Other text, such as the ftp and
        // the relative link, stays as it is.
        const auto resolved = [&](const QString &text) {
            if (text == QLatin1String("http"))
                return plain.link(QStringLiteral("/img/cover"));
            return text.startsWith(QLatin1Char('@')) ? link(text.mid(1)) : text;
        };
        // A redirect keeps its target in a header, so the marks have to be replaced there too.
        // Binding by reference changes the fetched copy in place.
        for (auto &[name, value] : coverReply.headers)
            value = resolved(QString::fromUtf8(value)).toUtf8();
        // Only the row whose reply is held back needs the short limit, and it waits that limit
        // out. The other rows keep the default.
        if (shortTimeout) {
            DiscogsService::setConfiguration(impatient());
        }
        serveFallbackRelease(coverLink.isNull() ? QJsonValue() : QJsonValue(resolved(coverLink)));
        m_server->serve(QStringLiteral("/img/cover"), coverReply);

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QVERIFY(outcome.finished);
        // The PNG is served only as the release picture, while a usable reply for the cover would
        // have been a JPEG.
        QCOMPARE(outcome.cover, Cover(m_png));
        // A cover that cannot be used is passed over in silence. Only a failed search request
        // prints a line, as failedSearchPrintsOneLine() shows.
        QCOMPARE(outcome.serviceLines(), QByteArray());
        verifyNoTokenLeft(outcome);
        // The http rows must be refused before any request goes out, not after a look at the
        // answer.
        QVERIFY(plain.requests().isEmpty());
        QVERIFY(m_server->hasRequested(QStringLiteral("/releases/7")));
    }

    void unusableReleaseMovesToTheNextHit_data()
    {
        QTest::addColumn<ServedReply>("releaseReply");
        QTest::addColumn<bool>("shortTimeout");
        // A release reply that would work, used as the base for the broken ones: cut in half, or
        // padded to one byte over the limit.
        const QByteArray good = releaseReply({{QStringLiteral("primary"), link("/img/release.jpg")}});
        QTest::newRow("status 404") << ServedReply::withStatus(404) << false;
        QTest::newRow("an html page") << ServedReply::html() << false;
        QTest::newRow("truncated json") << ServedReply::json(good.left(good.size() / 2)) << false;
        QTest::newRow("over the size limit")
            << ServedReply::json(good).paddedTo(DiscogsService::maximumReplyBytes + 1) << false;
        QTest::newRow("no images") << ServedReply::json(R"({"title":"Release"})") << false;
        QTest::newRow("null images") << ServedReply::json(R"({"images":null})") << false;
        QTest::newRow("images not a list") << ServedReply::json(R"({"images":{"type":"primary"}})") << false;
        // The first image is complete and could be fetched. The second lacks its type, which makes
        // the whole reply undecodable, so the first is not used either.
        QTest::newRow("one image without type spoils all")
            << ServedReply::json(releaseReply({{QStringLiteral("primary"), link("/img/release.jpg")},
                                               {QJsonValue(QJsonValue::Undefined), link("/img/release.jpg")}}))
            << false;
        QTest::newRow("a type that is no text")
            << ServedReply::json(releaseReply({{QJsonValue(1), link("/img/release.jpg")}})) << false;
        QTest::newRow("a slow server") << ServedReply::hold() << true;
    }

    void unusableReleaseMovesToTheNextHit()
    {
        // In this slot the name means the fetched reply and hides the helper function
        // releaseReply(). It has to match the column name, as QFETCH looks the column up by it.
        QFETCH(ServedReply, releaseReply);
        QFETCH(bool, shortTimeout);
        if (shortTimeout) {
            DiscogsService::setConfiguration(impatient());
        }
        // Both hits pass the word filter. The first has no cover and depends on its release; the
        // second has its own cover and no release, so the PNG can come only from moving on.
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(searchReply({
                            {QStringLiteral("Harbour Lights - Northern Sea"), QJsonValue(), link("/releases/1")},
                            {QStringLiteral("Harbour Lights - Northern Sea"), link("/img/next.png")},
                        })));
        m_server->serve(QStringLiteral("/releases/1"), releaseReply);
        m_server->serve(QStringLiteral("/img/release.jpg"), ServedReply::image(m_jpeg));
        m_server->serve(QStringLiteral("/img/next.png"), ServedReply::image(m_png));

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.cover, Cover(m_png));
        QCOMPARE(outcome.serviceLines(), QByteArray());
        // Tells a release given up as a whole from one whose picture was tried and then failed.
        QVERIFY(!m_server->hasRequested(QStringLiteral("/img/release.jpg")));
    }

    void failedSearchPrintsOneLine_data()
    {
        QTest::addColumn<ServedReply>("reply");
        QTest::addColumn<QByteArray>("line"); // the whole line, or empty for any description
        QTest::addColumn<bool>("shortTimeout");
        // A reply that would lead to a cover. The rows that cut or pad it therefore fail for that
        // one reason.
        const QByteArray good =
            searchReply({{QStringLiteral("Harbour Lights - Northern Sea"), link("/img/cover.jpg")}});
        const ServedReply tooLargeWithoutLength =
            ServedReply::json(good).paddedTo(DiscogsService::maximumReplyBytes + 1).sentWithoutLength();

        // Any status that is not a success prints the same fixed word, without the number. The
        // rows with an empty line leave the wording of the description open.
        QTest::newRow("status 503") << ServedReply::withStatus(503) << errorPrefix + "invalidResponse\n" << false;
        QTest::newRow("status 404") << ServedReply::withStatus(404) << errorPrefix + "invalidResponse\n" << false;
        // Without a location there is nothing to follow, so the redirect status itself is the
        // answer and counts as a failure.
        QTest::newRow("status 301 without a location")
            << ServedReply::withStatus(301) << errorPrefix + "invalidResponse\n"
            << false;
        QTest::newRow("an html page") << ServedReply::html() << QByteArray() << false;
        QTest::newRow("truncated json") << ServedReply::json(good.left(good.size() - 5)) << QByteArray() << false;
        // The first hit matches and has a cover that could be fetched, yet the missing title of
        // the second fails the whole search.
        QTest::newRow("a hit without title")
            << ServedReply::json(searchReply({{QStringLiteral("Harbour Lights - Northern Sea"), link("/img/cover.jpg")},
                                              {QJsonValue(QJsonValue::Undefined), link("/img/cover.jpg")}}))
            << QByteArray() << false;
        QTest::newRow("a null title") << ServedReply::json(searchReply({{QJsonValue(), link("/img/cover.jpg")}}))
                                      << QByteArray() << false;
        QTest::newRow("a cover link that is no text")
            << ServedReply::json(searchReply({{QStringLiteral("Harbour Lights - Northern Sea"), QJsonValue(12)}}))
            << QByteArray() << false;
        QTest::newRow("no results") << ServedReply::json(R"({"pagination":{}})") << QByteArray() << false;
        QTest::newRow("a list, not an object") << ServedReply::json("[]") << QByteArray() << false;
        // The padding leaves the reply decodable, since acceptedWithinTheLimits() takes the same
        // text padded to exactly the limit. The one byte more is what makes it fail.
        QTest::newRow("over the size limit")
            << ServedReply::json(good).paddedTo(DiscogsService::maximumReplyBytes + 1) << QByteArray() << false;
        QTest::newRow("over the size limit, no length") << tooLargeWithoutLength << QByteArray() << false;
        QTest::newRow("a slow server") << ServedReply::hold() << QByteArray() << true;
    }

    void failedSearchPrintsOneLine()
    {
        QFETCH(ServedReply, reply);
        QFETCH(QByteArray, line);
        QFETCH(bool, shortTimeout);
        if (shortTimeout) {
            DiscogsService::setConfiguration(impatient());
        }
        m_server->serve(QStringLiteral("/database/search"), reply);
        m_server->serve(QStringLiteral("/img/cover.jpg"), ServedReply::image(m_jpeg));

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.cover, std::nullopt);
        const QByteArray printed = outcome.serviceLines();
        if (!line.isEmpty())
            QCOMPARE(printed, line);
        QVERIFY2(printed.startsWith(errorPrefix), outcome.output.constData());
        // The 1 is the line break at the end, so this asks for at least one character of
        // description after the prefix.
        QVERIFY(printed.size() > errorPrefix.size() + 1);
        QCOMPARE(printed.count('\n'), 1);
        // The line is written whole, at the start of a line of its own.
        QVERIFY(outcome.output.startsWith(errorPrefix) || outcome.output.contains('\n' + errorPrefix));
        verifyNoTokenLeft(outcome);
        // A failed search is not repeated and fetches no picture. This holds also for the rows
        // whose reply names a good cover.
        QCOMPARE(m_server->requestedPaths().join(QLatin1Char(' ')), QStringLiteral("/database/search"));
    }

    void acceptedWithinTheLimits_data()
    {
        QTest::addColumn<ServedReply>("reply");
        const QByteArray good =
            searchReply({{QStringLiteral("Harbour Lights - Northern Sea"), link("/img/cover.jpg")}});
        // The limit itself is still allowed. Together with the rows that are one byte over, this
        // fixes the boundary with and without a stated length.
        QTest::newRow("a reply of exactly the limit")
            << ServedReply::json(good).paddedTo(DiscogsService::maximumReplyBytes);
        QTest::newRow("the same without a length")
            << ServedReply::json(good).paddedTo(DiscogsService::maximumReplyBytes).sentWithoutLength();
        // Leads to another path on localhost, where the second reply below waits. A redirect is
        // followed as long as its target is https.
        QTest::newRow("a redirect to https") << ServedReply::redirect(link("/database/moved?q=x"));
    }

    void acceptedWithinTheLimits()
    {
        QFETCH(ServedReply, reply);
        m_server->serve(QStringLiteral("/database/search"), reply);
        m_server->serve(QStringLiteral("/database/moved"),
                        ServedReply::json(
                            searchReply({{QStringLiteral("Harbour Lights - Northern Sea"), link("/img/cover.jpg")}})));
        m_server->serve(QStringLiteral("/img/cover.jpg"), ServedReply::image(m_jpeg));

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QCOMPARE(outcome.cover, Cover(m_jpeg));
        QCOMPARE(outcome.serviceLines(), QByteArray());
    }

    void otherPictureFormatsComeBackAsPNG()
    {
        // Kept at hand, as its pixels are the measure for the converted cover below.
        const QByteArray bmp = bmpCover();
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(
                            searchReply({{QStringLiteral("Harbour Lights - Northern Sea"), link("/img/cover.bmp")}})));
        m_server->serve(QStringLiteral("/img/cover.bmp"), ServedReply::image(bmp));

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QVERIFY(outcome.cover);
        // The signature shows that the service encoded the picture anew instead of passing the BMP
        // on.
        QVERIFY(outcome.cover->startsWith("\x89PNG"));
        // QImage compares the pixel format as well, and the two decoders may choose different
        // ones. Bringing both to ARGB32 leaves only size and pixels to differ.
        const QImage original = QImage::fromData(bmp).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(QImage::fromData(*outcome.cover).convertToFormat(QImage::Format_ARGB32), original);
    }

    void unusableAPIHostSendsNothing_data()
    {
        QTest::addColumn<QString>("suffix"); // after "127.0.0.1:<port>"
        QTest::addColumn<QString>("prefix");
        // The extra text comes after a good host and port. If it were pasted into the address
        // unchecked, the request would still reach this server, but with another path, query or
        // fragment.
        QTest::newRow("a path") << QStringLiteral("/evil/path") << QString();
        QTest::newRow("a query") << QStringLiteral("?q=other") << QString();
        QTest::newRow("a fragment") << QStringLiteral("#x") << QString();
        QTest::newRow("user information") << QString() << QStringLiteral("user:pass@");
        // Blanks around a host setting can be trimmed away, but one in the middle makes it
        // unusable.
        QTest::newRow("a blank inside") << QStringLiteral(" x") << QString();
        QTest::newRow("an escaped slash") << QStringLiteral("%2Fevil") << QString();
    }

    void unusableAPIHostSendsNothing()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, prefix);
        DiscogsConfiguration broken = configuration();
        broken.apiHost = prefix + m_server->authority() + suffix;
        DiscogsService::setConfiguration(broken);
        m_server->serve(QStringLiteral("/database/search"), ServedReply::json(searchReply({})));

        const Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.cover, std::nullopt);
        // A host setting that cannot be used ends the search quietly, like blank input, and not
        // with the error line of a failed request.
        QCOMPARE(outcome.serviceLines(), QByteArray());
        QVERIFY(m_server->requests().isEmpty());
    }

    void plainHttpOnlyThroughTheTestSwitch()
    {
        // Made without a certificate, this server speaks plain http. Its cover link is built with
        // its own link(), so the whole search stays on http.
        LocalWebServer plain;
        plain.serve(QStringLiteral("/database/search"),
                    ServedReply::json(searchReply({{QStringLiteral("Harbour Lights - Northern Sea"),
                                                    plain.link(QStringLiteral("/img/cover.jpg"))}})));
        plain.serve(QStringLiteral("/img/cover.jpg"), ServedReply::image(m_jpeg));
        DiscogsConfiguration onPlain = configuration();
        onPlain.apiHost = plain.authority();

        // Without the switch the service speaks https only: the plain server
        // hears no request it can read, and the failure is printed.
        DiscogsService::setConfiguration(onPlain);
        Outcome outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QCOMPARE(outcome.cover, std::nullopt);
        QVERIFY2(outcome.serviceLines().startsWith(errorPrefix), outcome.output.constData());
        QVERIFY(!outcome.output.contains(token.toUtf8()));
        QVERIFY(plain.requests().isEmpty());

        // With it, plain http works, and the token still stays home.
        onPlain.allowsPlainHttpForTesting = true;
        // Takes effect with the next search; the first one has already ended by then.
        DiscogsService::setConfiguration(onPlain);
        outcome = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QCOMPARE(outcome.cover, Cover(m_jpeg));
        QCOMPARE(plain.requestedPaths(),
                 QStringList({QStringLiteral("/database/search"), QStringLiteral("/img/cover.jpg")}));
        // The plain server is the configured API host here, and a token is configured. The token
        // still stays out, because being the API host is not enough without https.
        for (const ReceivedRequest &request : plain.requests())
            QCOMPARE(request.header("Authorization"), std::nullopt);
    }

    void searchesInterleaveAtNetworkWaits()
    {
        m_server->serve(QStringLiteral("/database/search"), ServedReply::hold());
        // Started directly and not through search(), which would wait for the end of a request
        // that is being held.
        auto first =
            DiscogsService::shared().searchCoverArt(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        // The first request must have arrived before the path gets its new reply. Otherwise the
        // first search might receive the answer meant for the second, and nothing would be held.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 60000);

        // Applies to requests that arrive from now on; the one already held goes on waiting for
        // release().
        m_server->serve(QStringLiteral("/database/search"),
                        ServedReply::json(
                            searchReply({{QStringLiteral("Harbour Lights - Northern Sea"), link("/img/cover.jpg")}})));
        m_server->serve(QStringLiteral("/img/cover.jpg"), ServedReply::image(m_jpeg));
        const Outcome second = search(QStringLiteral("Harbour Lights"), QStringLiteral("Northern Sea"));
        QCOMPARE(second.cover, Cover(m_jpeg));
        // The second search has run from start to end while the first was waiting for its reply,
        // so a waiting search does not block the others.
        QVERIFY(!first.isFinished());

        // Answers the held request with no hits. The first search therefore ends without a cover,
        // which sets its result apart from that of the second.
        m_server->release(QStringLiteral("/database/search"), ServedReply::json(searchReply({})));
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 60000);
        QCOMPARE(first.result(), std::nullopt);
    }
};

// A QCoreApplication is enough here too: it provides the event loop for the server and the
// futures, and QImage needs no window system.
QTEST_GUILESS_MAIN(DiscogsSearchTest)
#include "tst_discogssearch.moc"
