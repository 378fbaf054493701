// Incremental runs into one archive, as a user runs them: the real program backs a tree up, files
// change, appear and go, it runs again, and its own -restore= brings back every file of both runs,
// byte for byte, on a local and an ftp target.
#include "support_mainform.h"

#include "platform/PathText.h"
#include "sets/FRSetFileUnit.h"
#include "support/support_ftpserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

struct Outcome {
    int exitCode = -1;
    QString out;
};

Outcome RunProgram(const ProgramFolder& folder, const QStringList& arguments, const QString& tmp)
{
    QProcess process;
    process.setProgram(folder.ProgramFile());
    process.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    Outcome outcome;
    if (!process.waitForFinished(120000))
        return outcome;
    outcome.exitCode = process.exitCode();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    return outcome;
}

void Put(const QString& path, const QByteArray& bytes, const QDateTime& time)
{
    QDir().mkpath(FolderPart(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

}  // namespace

class IncrementalArchiveTest : public QObject {
    Q_OBJECT
private slots:
    void secondRunKeepsEveryFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("local") << "local";
        QTest::newRow("local, temp folder") << "temp";
        QTest::newRow("ftp") << "ftp";
    }

    void secondRunKeepsEveryFile()
    {
        QFETCH(QString, kind);
        ProgramFolder folder;
        QVERIFY(QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), folder.ProgramFile()));
        QFile::setPermissions(folder.ProgramFile(), QFile::permissions(folder.ProgramFile()) | QFileDevice::ExeOwner);
        const QString tmp = folder.MakeFolder("tmp");
        const QString src = folder.Path("src");
        const QDateTime old = QDateTime::currentDateTime().addDays(-30);

        // What each file holds once the second run is done: the restore must give exactly this.
        QMap<QString, QByteArray> expected;
        auto put = [&](const QString& relative, const QByteArray& bytes, const QDateTime& time) {
            Put(src + "/" + relative, bytes, time);
            expected[src + "/" + relative] = bytes;
        };
        put("docs/a.txt", QByteArray("first version\n").repeated(300), old);
        put("docs/sub/b.bin", NoiseBytes(300 * 1024, 7), old);  // stored larger than deflated
        put("docs/sub/empty", QByteArray(), old);
        put("docs/gone.txt", "removed before the second run", old);
        put("docs/kept.txt", "never changes", old);

        FtpTestServer server;
        SetData set;
        set.Name = "Docs";
        set.LastRun = 29221.0;
        set.Type = 1;
        set.TargetType = 0;
        set.Compress = 1;
        set.Items.Append(ItemData{src + "/docs", 0});
        if (kind == "ftp") {
            QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
            set.TargetPath = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/bak")
                                 .arg(FtpTestServer::User, FtpTestServer::Password)
                                 .arg(server.Port());
            set.UseTemp = 1;
        } else {
            set.TargetPath = folder.MakeFolder("target");
            set.UseTemp = kind == "temp" ? 1 : 0;
        }
        WriteSetFile(folder.Path("Docs.ini"), set);

        Outcome first = RunProgram(folder, {"-set=Docs"}, tmp);
        QVERIFY2(first.exitCode == 0, qPrintable(first.out));

        put("docs/a.txt", QByteArray("second version\n").repeated(200), QDateTime::currentDateTime().addSecs(5));
        put("docs/new.txt", "made after the first run", QDateTime::currentDateTime().addSecs(5));
        QVERIFY(QFile::remove(src + "/docs/gone.txt"));  // still in the backup, as zip -u keeps it

        Outcome second = RunProgram(folder, {"-set=Docs"}, tmp);
        QVERIFY2(second.exitCode == 0, qPrintable(second.out));
        // Only the changed files were read again; the other three came over from the archive.
        QVERIFY2(second.out.contains("Docs: " + src + "/docs/a.txt\n"), qPrintable(second.out));
        QVERIFY2(!second.out.contains(src + "/docs/kept.txt"), qPrintable(second.out));
        QVERIFY2(second.out.contains("Docs: Kept 4 files of the previous archive\n"), qPrintable(second.out));

        const QString out = folder.MakeFolder("out");
        Outcome restored = RunProgram(folder, {"-restore=Docs", "-to=" + out}, tmp);
        QVERIFY2(restored.exitCode == 0, qPrintable(restored.out));
        QVERIFY2(restored.out.contains("Restored 6 files"), qPrintable(restored.out));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(ReadBytes(out + it.key()) == it.value() && QFile::exists(out + it.key()), qPrintable(it.key()));

        // Nothing of the download stays in the temp folders.
        // (Qt keeps its runtime folder there when XDG_RUNTIME_DIR is not set.)
        const QStringList left = QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                                     .filter(QRegularExpression("^(?!runtime-)"));
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }
};

QTEST_GUILESS_MAIN(IncrementalArchiveTest)
#include "test_incrementalarchive.moc"
