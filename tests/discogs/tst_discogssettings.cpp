// The Discogs settings: hosts with their defaults, and the personal access
// token, kept in a file only its owner can read.
#include "app/Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class DiscogsSettingsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QString path() const { return m_folder.filePath(QStringLiteral("Orvantis.conf")); }

private Q_SLOTS:
    void init() { QFile::remove(path()); }

    void defaults()
    {
        const DiscogsConfiguration configuration = Settings(path()).discogsConfiguration();
        QCOMPARE(configuration.apiHost, QStringLiteral("api.discogs.com"));
        QCOMPARE(configuration.webHost, QStringLiteral("www.discogs.com"));
        QCOMPARE(configuration.personalAccessToken, QString());
        QCOMPARE(configuration.requestTimeout, std::chrono::milliseconds(15000));
        QVERIFY(!configuration.allowsPlainHttpForTesting);
    }

    void storedHosts_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("used");
        QTest::newRow("a host") << "discogs.example:8443"
                                << "discogs.example:8443";
        QTest::newRow("blanks around") << "  discogs.example "
                                       << "discogs.example";
        QTest::newRow("empty means the default") << ""
                                                 << "api.discogs.com";
    }

    void storedHosts()
    {
        QFETCH(QString, stored);
        QFETCH(QString, used);
        Settings settings(path());
        settings.setValue(QStringLiteral("DiscogsAPIHost"), stored);
        settings.setValue(QStringLiteral("DiscogsWebHost"), stored);
        const DiscogsConfiguration configuration = settings.discogsConfiguration();
        QCOMPARE(configuration.apiHost, used);
        QCOMPARE(configuration.webHost, used == QLatin1String("api.discogs.com") ? "www.discogs.com" : used);
    }

    void tokenIsStoredForTheOwnerOnly()
    {
        Settings settings(path());
        settings.setValue(QStringLiteral("PlayerVolume"), 0.5);
        settings.sync();

        QVERIFY(settings.setDiscogsPersonalAccessToken(QStringLiteral(" AbC123xyz \n")));
        QCOMPARE(settings.discogsConfiguration().personalAccessToken, QStringLiteral("AbC123xyz"));
        QCOMPARE(Settings(path()).discogsConfiguration().personalAccessToken, QStringLiteral("AbC123xyz"));
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QCOMPARE(QFile::permissions(path()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);

        // Later writes of other settings rewrite the file; it stays private.
        settings.setValue(QStringLiteral("PlayerVolume"), 0.25);
        settings.sync();
        QCOMPARE(QFile::permissions(path()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);

        QVERIFY(settings.setDiscogsPersonalAccessToken(QString()));
        QVERIFY(!Settings(path()).contains(QStringLiteral("DiscogsPersonalAccessToken")));
    }

    void unusableTokenIsRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("a line break inside") << "abc\r\nX-Other: 1";
        QTest::newRow("a blank inside") << "abc def";
        QTest::newRow("not ASCII") << "abcé";
    }

    void unusableTokenIsRefused()
    {
        QFETCH(QString, token);
        Settings settings(path());
        QVERIFY(settings.setDiscogsPersonalAccessToken(QStringLiteral("Good123")));
        QVERIFY(!settings.setDiscogsPersonalAccessToken(token));
        QCOMPARE(settings.discogsConfiguration().personalAccessToken, QStringLiteral("Good123"));

        // One written into the file by hand is not sent either.
        settings.setValue(QStringLiteral("DiscogsPersonalAccessToken"), token);
        QCOMPARE(settings.discogsConfiguration().personalAccessToken, QString());
    }
};

QTEST_GUILESS_MAIN(DiscogsSettingsTest)
#include "tst_discogssettings.moc"
