// Verify after backup with an ftp target: every upload is read back (SIZE, then the server's
// checksum, or a download into the run's temp folder) and compared with the bytes the run sent;
// an archive built for upload has its entries checked before it goes. A server that stores uploads
// damaged is caught, and the run ends with failures, keeping LastRun.
#include "engine/support_run.h"
#include "platform/PathBytes.h"
#include "platform/PathText.h"
#include "support/support_ftpserver.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

namespace {

enum Mode { Copy, ZipMulti, ZipSingle };

// A name that is not UTF-8: its upload is found again (SIZE, checksum, download) only by its bytes.
const QByteArray OddName = "caf\xe9.txt";

void PutBytes(const QString& path, const QByteArray& data)
{
    const int fd = ::open(PathBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, qPrintable(ReadablePath(path)));
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
}

// Flips one byte in the middle of the data of the first entry of a zip archive.
bool FlipFirstEntryByte(const QString& archive)
{
    QByteArray bytes = ReadFile(archive);
    if (!bytes.startsWith("PK\x03\x04") || bytes.size() < 30)
        return false;
    const int compressed = int(qFromLittleEndian<quint32>(bytes.constData() + 18));
    const int data = 30 + qFromLittleEndian<quint16>(bytes.constData() + 26) + qFromLittleEndian<quint16>(bytes.constData() + 28);
    if (compressed < 4 || data + compressed > bytes.size())
        return false;
    bytes[data + compressed / 2] = char(bytes[data + compressed / 2] ^ 0x10);
    QFile file(archive);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

Q_DECLARE_METATYPE(Mode)

class FtpVerifyTest : public QObject {
    Q_OBJECT

    QTemporaryDir sources;
    QTemporaryDir temp;
    AppData settings;

    // Two files below the item docs, one of them with a name that is not UTF-8.
    QString MakeTree()
    {
        const QString docs = sources.filePath(QStringLiteral("docs"));
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), docs});
        WriteFile(docs + QStringLiteral("/a.bin"), NoiseBytes(70000, 3));
        QDir().mkpath(docs + QStringLiteral("/sub"));
        PutBytes(docs + QStringLiteral("/sub/") + PathFromBytes(OddName), QByteArray("odd name\n").repeated(400));
        return docs;
    }

    SetData MakeSet(quint16 port, Mode mode, int useTemp, const QString& item)
    {
        SetData set = CopySet(QStringLiteral("Docs"),
                              ToNativeSeparators(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/bak")
                                                     .arg(FtpTestServer::User, FtpTestServer::Password)
                                                     .arg(port)),
                              {item});
        set.Compress = mode == Copy ? 0 : 1;
        set.TargetType = mode == ZipSingle ? 0 : 1;
        set.UseTemp = useTemp;
        set.Verify = 1;
        return set;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sources.isValid() && temp.isValid());
        settings.TempPath = ToNativeSeparators(temp.path());
    }

    void cleanup()
    {
        QDir(temp.path()).removeRecursively();
        QDir().mkpath(temp.path());
    }

    void cleanupTestCase()
    {
        // QTemporaryDir removes by decoded names, which miss names that are not UTF-8.
        QCOMPARE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), sources.path()}), 0);
    }

    // hash: the checksum command the server offers (none: every upload is downloaded back).
    // damage: what the server does to every upload it stores.
    void readBack_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<int>("useTemp");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");  // what the failure lines say
        QTest::newRow("Copy, HASH, whole") << Copy << 1 << "HASH" << "" << "";
        QTest::newRow("Copy, HASH, flipped") << Copy << 1 << "HASH" << "flip" << "SHA-256 ";
        QTest::newRow("Copy, no hash, whole") << Copy << 1 << "" << "" << "";
        QTest::newRow("Copy, no hash, flipped") << Copy << 1 << "" << "flip" << "CRC32 ";
        QTest::newRow("Copy, XSHA1, short") << Copy << 1 << "XSHA1" << "short" << " bytes instead of ";
        QTest::newRow("Multi, XCRC, whole") << ZipMulti << 1 << "XCRC" << "" << "";
        QTest::newRow("Multi, XCRC, flipped") << ZipMulti << 1 << "XCRC" << "flip" << "CRC32 ";
        QTest::newRow("Multi, no hash, short") << ZipMulti << 1 << "" << "short" << " bytes instead of ";
        QTest::newRow("Multi without temp, no hash, whole") << ZipMulti << 0 << "" << "" << "";
        QTest::newRow("Single, XMD5, flipped") << ZipSingle << 1 << "XMD5" << "flip" << "MD5 ";
        QTest::newRow("Single, XSHA256, whole") << ZipSingle << 1 << "XSHA256" << "" << "";
        QTest::newRow("Single, no hash, whole") << ZipSingle << 1 << "" << "" << "";
        QTest::newRow("Single without temp, no hash, flipped") << ZipSingle << 0 << "" << "flip" << "CRC32 ";
    }
    void readBack()
    {
        QFETCH(Mode, mode);
        QFETCH(int, useTemp);
        QFETCH(QString, hash);
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        FtpTestServer::Behaviour behaviour;
        if (!hash.isEmpty())
            behaviour.Hash = QStringList{hash};
        behaviour.DamageStored = damage;
        FtpTestServer server(behaviour);
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const SetData set = MakeSet(server.Port(), mode, useTemp, MakeTree());
        const int uploads = mode == ZipSingle ? 1 : 2;

        const RunResult run = RunSet(set, JobModeBackup, settings);
        for (const QString& text : run.Texts)
            QVERIFY2(!text.contains(FtpTestServer::Password), qPrintable(text));
        const QStringList faults = run.Texts.filter(QStringLiteral("!!!"));
        const qsizetype verifying = run.Texts.indexOf(QStringLiteral("Verifying"));
        QVERIFY(verifying > 0);
        if (damage.isEmpty()) {
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
            QCOMPARE(run.Texts.indexOf(QStringLiteral("Verified 2 files")), verifying + 1);
            QCOMPARE(run.Outcome, RunOutcome::Completed);
            QVERIFY(run.Set.LastRun > set.LastRun);
        } else {
            QCOMPARE(faults.size(), uploads);
            for (const QString& line : faults) {
                QVERIFY2(line.startsWith(QStringLiteral("!!!Verify failed: /bak/")) && line.contains(reason),
                         qPrintable(line));
            }
            QCOMPARE(run.Texts.indexOf(QStringLiteral("Verified 0 files")), verifying + uploads + 1);
            QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
            QCOMPARE(run.Set.LastRun, set.LastRun);
        }
        QCOMPARE(run.Texts.last(), QStringLiteral("Finished"));

        // Each upload is read back once: by the server's checksum, or downloaded; the connection
        // is closed only after that.
        const QStringList names = CommandNames(server.Commands());
        QCOMPARE(names.count(QStringLiteral("STOR")), uploads);
        QCOMPARE(names.count(QStringLiteral("SIZE")), uploads);
        if (!hash.isEmpty())
            QCOMPARE(names.count(hash), damage == u"short" ? 0 : uploads);
        QCOMPARE(names.count(QStringLiteral("RETR")), hash.isEmpty() && damage != u"short" ? uploads : 0);
        QCOMPARE(names.last(), QStringLiteral("QUIT"));
        // Downloads and temporary archives are gone from the temp folder.
        QCOMPARE(FilesBelow(temp.path()), QStringList());
    }

    // An archive built for upload is checked against what the zip writer read before it goes: a
    // byte changed in it after it was written is caught, though the server stores what it was sent.
    void builtArchiveCheckedBeforeUpload()
    {
        FtpTestServer server({.Hash = {QStringLiteral("HASH")}});
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        const QString docs = MakeTree();
        const SetData set = MakeSet(server.Port(), ZipMulti, 1, docs);
        const QString damaged = ToNativeSeparators(docs + QStringLiteral("/a.bin"));
        bool flipped = false;
        // A file's line is written when its archive is complete, before the archive is uploaded.
        const RunResult run = RunSet(set, JobModeBackup, settings, [&](TRunJob&, const QString& text) {
            if (text != damaged)
                return;
            const QStringList built = QDir(temp.path()).entryList({QStringLiteral("ferrilo-*")}, QDir::Dirs);
            QCOMPARE(built.size(), 1);
            flipped = FlipFirstEntryByte(temp.path() + u'/' + built[0] + QStringLiteral("/a.bin.zip"));
        });
        QVERIFY(flipped);
        const QStringList faults = run.Texts.filter(QStringLiteral("!!!"));
        QVERIFY2(faults.size() == 1, qPrintable(faults.join(u'\n')));
        QVERIFY2(faults[0].startsWith(QStringLiteral("!!!Verify failed: ") + damaged + QStringLiteral(": "))
                     && faults[0].endsWith(QStringLiteral(" in the archive built for upload")),
                 qPrintable(faults[0]));
        QVERIFY(run.Texts.contains(QStringLiteral("Verified 1 files")));
        QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
    }

    // A local copy's checksum is taken while it is copied: a source changed after its copy is no
    // fault of the copy, while a copy changed after it was written is caught.
    void localCopyChecksumFromTheCopy_data()
    {
        QTest::addColumn<bool>("changeCopy");
        QTest::newRow("source changed") << false;
        QTest::newRow("copy changed") << true;
    }
    void localCopyChecksumFromTheCopy()
    {
        QFETCH(bool, changeCopy);
        const QString docs = MakeTree();
        QTemporaryDir target;
        SetData set = CopySet(QStringLiteral("Docs"), ToNativeSeparators(target.path()), {docs});
        set.Verify = 1;
        const QString source = docs + QStringLiteral("/a.bin");
        const QString copy = target.path() + QStringLiteral("/Docs/docs/a.bin");
        const RunResult run = RunSet(set, JobModeBackup, settings, [&](TRunJob&, const QString& text) {
            if (text == u"Verifying")
                WriteFile(changeCopy ? copy : source, NoiseBytes(70000, 4));
        });
        const QStringList faults = run.Texts.filter(QStringLiteral("!!!"));
        if (changeCopy) {
            QCOMPARE(faults.size(), 1);
            QVERIFY2(faults[0].startsWith(QStringLiteral("!!!Verify failed: %1: CRC-32 ").arg(copy)), qPrintable(faults[0]));
            QVERIFY(run.Texts.contains(QStringLiteral("Verified 1 files")));
            QCOMPARE(run.Outcome, RunOutcome::CompletedWithFailures);
        } else {
            QCOMPARE(faults, QStringList());
            QVERIFY(run.Texts.contains(QStringLiteral("Verified 2 files")));
            QCOMPARE(run.Outcome, RunOutcome::Completed);
        }
        QCOMPARE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), target.path()}), 0);
    }
};

QTEST_GUILESS_MAIN(FtpVerifyTest)
#include "test_ftpverify.moc"
