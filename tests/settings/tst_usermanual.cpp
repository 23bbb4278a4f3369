// The user manual the build makes: a PDF of several pages whose text holds
// every chapter of its source, found where the Help page looks for it.

#include "views/settings/ProductLinks.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Returns what the program wrote to standard output, or an empty string if it cannot be started,
// runs past 30 seconds or exits with a non-zero status. Callers therefore take empty text as
// failure.
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The chapter titles of the source: its "# " lines.
QStringList chapters()
{
    QFile source(QStringLiteral(ORVANTIS_MANUAL_SOURCE));
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList titles;
    // The space in "# " keeps deeper headings out: "## Notes" has a second "#" there. From "#
    // Playing Music", mid(2) leaves "Playing Music".
    for (const QString &line : QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("# ")))
            titles << line.mid(2).trimmed();
    }
    return titles;
}

} // namespace

class UserManualTest : public QObject
{
    Q_OBJECT

    const QString pdf = QStringLiteral(ORVANTIS_MANUAL_PDF);

private Q_SLOTS:
    void isAPdfOfSeveralPages()
    {
        QFile file(pdf);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(pdf));
        QCOMPARE(file.read(5), QByteArray("%PDF-"));
        const QString info = run(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY2(!info.isEmpty(), "pdfinfo (poppler-utils, scripts/deps.sh) could not read the manual");
        // For a line such as "Pages:          14" the capture is "14", which toInt() turns into
        // the number compared below.
        const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
        QVERIFY(pages.hasMatch());
        // A title page and one page per chapter at least.
        QVERIFY2(pages.captured(1).toInt() >= chapters().size(), qPrintable(info));
        QVERIFY(info.contains(QLatin1String("Orvantis Player User Manual")));
    }

    void textHoldsEveryChapter()
    {
        const QStringList titles = chapters();
        // An unreadable source gives an empty list, and the loop over titles further down would
        // then pass without checking anything.
        QVERIFY(titles.size() >= 10);
        // These names are fixed here because the later loop compares the PDF only with the
        // source's own titles, so a chapter dropped from both would go unnoticed.
        for (const char *expected : {"Adding Music Folders", "Playing Music", "Marking Favourites and Folders",
                                     "Searching", "Playlists", "Editing Tags", "Album Covers and Cover Mode", "Themes",
                                     "Keyboard Shortcuts", "Settings", "Data File Locations"})
            QVERIFY2(titles.contains(QString::fromUtf8(expected)), expected);
        // The final "-" sends the text to standard output, where run() collects it, instead of to
        // a file.
        const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY2(!text.isEmpty(), "pdftotext (poppler-utils, scripts/deps.sh) could not read the manual");
        // Ligatures ("ﬁ") read as their letters.
        const QString flat = text.normalized(QString::NormalizationForm_KC)
                                 .replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
        // Collapsed whitespace lets a title broken across lines match. Only the PDF text is
        // normalised, so a title must itself use single spaces and no compatibility characters:
        // "…" would have become "..." in flat.
        for (const QString &title : titles)
            QVERIFY2(flat.contains(title), qPrintable(title));
        QVERIFY(flat.contains(QLatin1String("Add Location")));
        QVERIFY(flat.contains(QLatin1String("~/.config/Orvantis/Orvantis.conf")));
    }

    void helpPageFindsTheBuiltManual()
    {
        UserManual::setSearchFolders({QFileInfo(pdf).absolutePath()});
        QCOMPARE(UserManual::locate(), std::optional<QString>(QFileInfo(pdf).absoluteFilePath()));
        UserManual::setSearchFolders({QDir::tempPath() + QStringLiteral("/no-such-folder")});
        QVERIFY(!UserManual::locate());
        // An empty list brings back the default folders, which the next check reads.
        UserManual::setSearchFolders({});
        // Installed beside the program: <prefix>/bin and <prefix>/share/orvantis.
        QVERIFY(UserManual::searchFolders().constFirst().endsWith(QLatin1String("/share/orvantis")));
    }
};

// The tests need no window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(UserManualTest)
#include "tst_usermanual.moc"
