// The sftp target text split into user, host, port and remote path.
#include "sftp/SftpAddress.h"

#include <QTest>

class TestSftpAddress : public QObject {
    Q_OBJECT
private slots:
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::newRow("full") << "sftp://me@nas:2222/backup/docs" << true << "me" << "nas" << 2222 << "backup/docs";
        QTest::newRow("default port") << "sftp://me@nas/backup" << true << "me" << "nas" << 22 << "backup";
        QTest::newRow("absolute path") << "sftp://me@nas//srv/backup" << true << "me" << "nas" << 22 << "/srv/backup";
        QTest::newRow("absolute with port") << "sftp://me@nas:2200//srv/b/" << true << "me" << "nas" << 2200 << "/srv/b";
        QTest::newRow("login folder") << "sftp://me@nas" << true << "me" << "nas" << 22 << "";
        QTest::newRow("login folder, slash") << "sftp://me@nas/" << true << "me" << "nas" << 22 << "";
        QTest::newRow("root") << "sftp://me@nas//" << true << "me" << "nas" << 22 << "/";
        QTest::newRow("no user") << "sftp://nas.local/b" << true << "" << "nas.local" << 22 << "b";
        QTest::newRow("IPv6") << "sftp://me@[fe80::1]:2022/b" << true << "me" << "fe80::1" << 2022 << "b";
        QTest::newRow("IPv6, default port") << "sftp://me@[::1]/b" << true << "me" << "::1" << 22 << "b";
        QTest::newRow("user with @") << "sftp://me@corp@nas/b" << true << "me@corp" << "nas" << 22 << "b";
        QTest::newRow("scheme in capitals") << "SFTP://me@nas/b" << true << "me" << "nas" << 22 << "b";
        QTest::newRow("blank in path") << "sftp://me@nas/My Backups" << true << "me" << "nas" << 22 << "My Backups";
        QTest::newRow("password refused") << "sftp://me:secret@nas/b" << false << "" << "" << 0 << "";
        QTest::newRow("no host") << "sftp://me@/b" << false << "" << "" << 0 << "";
        QTest::newRow("port 0") << "sftp://me@nas:0/b" << false << "" << "" << 0 << "";
        QTest::newRow("port too big") << "sftp://me@nas:65536/b" << false << "" << "" << 0 << "";
        QTest::newRow("port not a number") << "sftp://me@nas:ssh/b" << false << "" << "" << 0 << "";
        QTest::newRow("empty port") << "sftp://me@nas:/b" << false << "" << "" << 0 << "";
        QTest::newRow("no slashes") << "sftp:me@nas/b" << false << "" << "" << 0 << "";
        QTest::newRow("ftp") << "ftp://me@nas/b" << false << "" << "" << 0 << "";
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<SftpAddress> target = SplitSftpAddress(text);
        QCOMPARE(target.has_value(), valid);
        if (!valid)
            return;
        QFETCH(QString, user);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, path);
        QCOMPARE(target->User, user);
        QCOMPARE(target->Host, host);
        QCOMPARE(int(target->Port), port);
        QCOMPARE(target->RemotePath, path);
    }

    void recognised()
    {
        QVERIFY(IsSftpTarget(QStringLiteral("sftp://me@nas/b")));
        QVERIFY(IsSftpTarget(QStringLiteral("SFTP:whatever")));
        QVERIFY(!IsSftpTarget(QStringLiteral("/home/me/sftp:b")));
        QVERIFY(!IsSftpTarget(QStringLiteral("ftp://me@nas/b")));
    }
};

QTEST_GUILESS_MAIN(TestSftpAddress)
#include "test_sftpaddress.moc"
