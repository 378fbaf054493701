// Runs of the real program that meet what happens between processes: a run killed half-way (the
// previous backup stays whole, the next run clears up, on an FTP server too), two runs of one set at once (the second is
// refused), two sets sharing the temp folder, and files the user running it may not read.
#include "support_mainform.h"
#include "sets/FRSetFileUnit.h"
#include "support/support_ftpserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program folder with a copy of the program, a source tree, a target and a temp folder.
class Installation {
public:
    Installation()
    {
        const QString program = folder.ProgramFile();
        QFile::copy(QStringLiteral(FERRILO_BINARY_DIR "/ferrilo"), program);
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        folder.MakeFolder(QStringLiteral("target"));
        folder.MakeFolder(QStringLiteral("temp"));
        folder.WriteFile(QStringLiteral("ferrilo"), "[options]\ntemppath=" + Temp().toUtf8() + "\n");
    }

    QString Source(const QString& set) const { return folder.Path("data/" + set); }
    QString Target() const { return folder.Path(QStringLiteral("target")); }
    QString Temp() const { return folder.Path(QStringLiteral("temp")); }

    // Writes the set file of set backing up data/<set> with the given options.
    void WriteSet(const QString& set, const QString& options) const
    {
        HandMadeSet hand;
        hand.Name = set;
        hand.Target = Target();
        hand.LastRun = QStringLiteral("1 Jan 1990");
        hand.Items = {{Source(set), 0}};
        hand.Options = options;
        folder.WriteFile(set, hand.Text());
    }

    // The program started as cron would start it, on set; prefix (e.g. setpriv) runs it.
    void Start(QProcess& process, const QString& set, const QStringList& prefix = {}) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        const QStringList arguments = prefix + QStringList{folder.ProgramFile(), "-set=" + set};
        process.setProgram(arguments.first());
        process.setArguments(arguments.mid(1));
        process.start();
    }

    struct Outcome {
        int exitCode = -1;
        QStringList lines;
    };
    static Outcome Finish(QProcess& process)
    {
        Outcome outcome;
        if (!process.waitForFinished(300000))
            return outcome;
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        return outcome;
    }
    Outcome Run(const QString& set, const QStringList& prefix = {}) const
    {
        QProcess process;
        Start(process, set, prefix);
        return Finish(process);
    }

    ProgramFolder folder;
};

// size bytes that deflate cannot shrink, so archiving them takes a while.
QByteArray Incompressible(qint64 size, quint64 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qint64 i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(data.data() + i, &x, 8);
    }
    return data;
}

void Write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below root (hidden ones too) with its bytes, by path relative to root.
QMap<QString, QByteArray> Contents(const QString& root)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(QDir(root).relativeFilePath(path), Read(path));
    }
    return contents;
}

// Files a run has only while it works: hidden ones below the target, any in the temp folder.
QStringList HalfWritten(const Installation& at)
{
    QStringList found;
    for (const QString& root : {at.Target(), at.Temp()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (root == at.Temp() || it.fileName().startsWith(u'.'))
                found << path;
        }
    }
    return found;
}

// What a run leaves only while it works: hidden files below the target, anything in the temp folder.
QStringList Leftovers(const Installation& at)
{
    QStringList found;
    QDirIterator it(at.Target(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().startsWith(u'.'))
            found << path;
    }
    for (const QString& entry : QDir(at.Temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        found << at.Temp() + "/" + entry;
    return found;
}

// The entries of an archive as Info-ZIP tests and lists them: name -> bytes. Fails the test when
// unzip -t rejects the archive.
QMap<QString, QByteArray> Unzipped(const QString& archive)
{
    QMap<QString, QByteArray> entries;
    QProcess test;
    test.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive});
    if (!test.waitForFinished(120000) || test.exitCode() != 0) {
        QTest::qFail(qPrintable("unzip -t rejects " + archive + ": " + test.readAllStandardOutput()),
                     __FILE__, __LINE__);
        return entries;
    }
    QProcess list;
    list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive});
    list.waitForFinished(60000);
    for (const QString& name : QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        QProcess extract;
        extract.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, name});
        extract.waitForFinished(120000);
        entries.insert(name, extract.readAllStandardOutput());
    }
    return entries;
}

// True while another process holds the lock of the set file setFile.
bool LockedByOther(const QString& setFile)
{
    const int fd = ::open(QFile::encodeName(setFile + ".lock").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

const QString CopyOptions = QStringLiteral("targettype=1\ncompress=0\nusetemp=0\n");
const QString SingleOptions = QStringLiteral("targettype=0\ncompress=1\nusetemp=0\n");
const QString SingleTempOptions = QStringLiteral("targettype=0\ncompress=1\nusetemp=1\n");
const QString MultiOptions = QStringLiteral("targettype=1\ncompress=1\nusetemp=0\n");
const QString MultiTempOptions = QStringLiteral("targettype=1\ncompress=1\nusetemp=1\n");

}  // namespace

class RunSafetyTest : public QObject {
    Q_OBJECT
private slots:
    void killedRunKeepsThePreviousBackup_data()
    {
        QTest::addColumn<QString>("options");
        QTest::newRow("Copy") << CopyOptions;
        QTest::newRow("Zip Single") << SingleOptions;
        QTest::newRow("Zip Single temp") << SingleTempOptions;
        QTest::newRow("Zip Multi") << MultiOptions;
        QTest::newRow("Zip Multi temp") << MultiTempOptions;
    }
    void killedRunKeepsThePreviousBackup()
    {
        QFETCH(QString, options);
        Installation at;
        at.WriteSet("Docs", options);
        const QString source = at.Source("Docs");
        Write(source + "/small.txt", "small file");
        Write(source + "/big.bin", Incompressible(4 << 20, 1));
        QCOMPARE(at.Run("Docs").exitCode, 0);
        const QMap<QString, QByteArray> previous = Contents(at.Target());
        QVERIFY(!previous.isEmpty());

        // The new version is bigger, so its copy or archive takes longer than the first.
        const QByteArray big = Incompressible(40 << 20, 2);
        Write(source + "/big.bin", big);
        QProcess process;
        at.Start(process, "Docs");
        QVERIFY(process.waitForStarted());
        QStringList left;
        while (process.state() != QProcess::NotRunning && left.isEmpty()) {
            QThread::usleep(300);
            left = HalfWritten(at);
        }
        if (left.isEmpty())
            QSKIP("the run ended before anything half-written showed");
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished();
        left = HalfWritten(at);
        if (left.isEmpty())
            QSKIP("the run put its last file in place before it was killed");

        // Each backup file is the previous one, or (put in place before the kill) a whole new one.
        const QMap<QString, QByteArray> now = Contents(at.Target());
        for (auto it = previous.begin(); it != previous.end(); ++it) {
            QVERIFY2(now.contains(it.key()), qPrintable(it.key()));
            const QByteArray& bytes = now[it.key()];
            if (bytes == it.value())
                continue;
            if (it.key().endsWith(".zip")) {
                const QMap<QString, QByteArray> entries = Unzipped(at.Target() + "/" + it.key());
                for (auto entry = entries.begin(); entry != entries.end(); ++entry)
                    QVERIFY2(entry.value() == Read("/" + entry.key()), qPrintable(entry.key()));
            } else {
                QVERIFY2(bytes == Read(source + "/" + it.key().section(u'/', 2)), qPrintable(it.key()));
            }
        }

        // The next run clears up what the killed one left, and only that.
        Write(at.Target() + "/.mine.tmp", "a hidden file of the user's");
        const Installation::Outcome next = at.Run("Docs");
        QCOMPARE(next.exitCode, 0);
        QVERIFY2(!next.lines.filter("temporary file").filter("left by an earlier run").isEmpty(),
                 qPrintable(next.lines.join('\n')));
        QCOMPARE(Leftovers(at), QStringList{at.Target() + "/.mine.tmp"});
        const QMap<QString, QByteArray> after = Contents(at.Target());
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (it.key().endsWith(".zip")) {
                const QMap<QString, QByteArray> entries = Unzipped(at.Target() + "/" + it.key());
                QVERIFY(!entries.isEmpty());
                for (auto entry = entries.begin(); entry != entries.end(); ++entry)
                    QVERIFY2(entry.value() == Read("/" + entry.key()), qPrintable(entry.key()));
            }
        }
        if (options == CopyOptions)
            QVERIFY(after.value("Docs/Docs/big.bin") == big);
    }

    void killedUploadIsRemovedFromTheServer()
    {
        FtpTestServer server;
        QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
        Installation at;
        // Written as the program writes it: the password goes where the set file keeps it.
        SetData set;
        set.Name = QStringLiteral("Docs");
        set.LastRun = 29221.0;
        set.TargetType = 1;
        set.Compress = 0;
        set.Items.Append(ItemData{at.Source("Docs"), 0});
        set.TargetPath = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/bak").arg(FtpTestServer::User, FtpTestServer::Password)
                             .arg(server.Port());
        WriteSetFile(at.folder.Path("Docs.ini"), set);
        const QString source = at.Source("Docs");
        Write(source + "/big.bin", Incompressible(1 << 20, 4));
        const Installation::Outcome first = at.Run("Docs");
        QVERIFY2(first.exitCode == 0, qPrintable(first.lines.join('\n')));
        const QString remote = server.Home() + "/bak/Docs/Docs";
        const QByteArray previous = Read(remote + "/big.bin");
        QCOMPARE(previous, Read(source + "/big.bin"));

        // Killed while the new version is on its way under its hidden name.
        const QByteArray big = Incompressible(96 << 20, 5);
        Write(source + "/big.bin", big);
        const auto hidden = [&] {
            return QDir(remote).entryList({".ferrilo-*.tmp"}, QDir::Files | QDir::Hidden);
        };
        QProcess process;
        at.Start(process, "Docs");
        QVERIFY(process.waitForStarted());
        while (process.state() != QProcess::NotRunning && hidden().isEmpty())
            QThread::usleep(300);
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished();
        const QStringList left = hidden();
        if (left.isEmpty())
            QSKIP("the upload was put in place before the run was killed");
        QCOMPARE(Read(remote + "/big.bin"), previous);

        // A hidden file of the user's own on the server is not the run's: it stays.
        QVERIFY(WriteBytes(remote + "/.ferrilo-mine.tmp", "the user's"));
        const Installation::Outcome next = at.Run("Docs");
        QCOMPARE(next.exitCode, 0);
        QVERIFY2(next.lines.contains("Docs: Removed 1 temporary file left on the FTP server by an earlier run that did not end"),
                 qPrintable(next.lines.join('\n')));
        QCOMPARE(hidden(), QStringList{".ferrilo-mine.tmp"});
        QVERIFY(Read(remote + "/big.bin") == big);

        // The record went with the files: a third run has nothing to remove.
        const Installation::Outcome third = at.Run("Docs");
        QCOMPARE(third.exitCode, 0);
        QVERIFY2(third.lines.filter("temporary file").isEmpty(), qPrintable(third.lines.join('\n')));
    }

    void secondRunOfOneSetIsRefused()
    {
        Installation at;
        at.WriteSet("Docs", SingleOptions);
        Write(at.Source("Docs") + "/big.bin", Incompressible(16 << 20, 3));
        Write(at.Source("Docs") + "/small.txt", "small file");
        const QString setFile = at.folder.Path("Docs.ini");

        QProcess first;
        at.Start(first, "Docs");
        QVERIFY(first.waitForStarted());
        while (first.state() != QProcess::NotRunning && !LockedByOther(setFile))
            QThread::usleep(200);
        // Held still while the second starts, so the two surely overlap.
        QVERIFY2(::kill(static_cast<pid_t>(first.processId()), SIGSTOP) == 0, "the first run ended too soon");
        if (!LockedByOther(setFile)) {
            ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
            QSKIP("the first run ended before the second could start");
        }
        const Installation::Outcome second = at.Run("Docs");
        ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
        const Installation::Outcome firstOutcome = Installation::Finish(first);

        QCOMPARE(second.exitCode, 1);
        QCOMPARE(second.lines, QStringList{"Docs: !!!Docs is already running"});
        QCOMPARE(firstOutcome.exitCode, 0);
        const QMap<QString, QByteArray> entries = Unzipped(at.Target() + "/Docs.zip");
        QCOMPARE(entries.size(), 2);
        QVERIFY(Leftovers(at).isEmpty());
    }

    void twoSetsShareTheTempFolder()
    {
        // Same file names in both sets: each set's archives hold its own files.
        Installation at;
        for (const QString set : {"Docs", "Pics"}) {
            at.WriteSet(set, MultiTempOptions);
            for (int i = 0; i < 150; ++i)
                Write(at.Source(set) + QStringLiteral("/f%1.txt").arg(i), (set + QString::number(i)).toUtf8().repeated(50));
            Write(at.Source(set) + "/big.bin", Incompressible(8 << 20, set.size()));
        }
        QProcess docs;
        QProcess pics;
        at.Start(docs, "Docs");
        at.Start(pics, "Pics");
        QCOMPARE(Installation::Finish(docs).exitCode, 0);
        QCOMPARE(Installation::Finish(pics).exitCode, 0);
        for (const QString set : {"Docs", "Pics"}) {
            QDirIterator it(at.Target() + "/" + set, {"*.zip"}, QDir::Files, QDirIterator::Subdirectories);
            int archives = 0;
            while (it.hasNext()) {
                const QMap<QString, QByteArray> entries = Unzipped(it.next());
                QCOMPARE(entries.size(), 1);
                QVERIFY2(entries.first() == Read("/" + entries.firstKey()), qPrintable(entries.firstKey()));
                QVERIFY(entries.firstKey().contains("/data/" + set + "/"));
                ++archives;
            }
            QCOMPARE(archives, 151);
        }
        QVERIFY(Leftovers(at).isEmpty());
    }

    void unreadableForTheUser_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }
    void unreadableForTheUser()
    {
        // As root every file is readable: the program then runs as an unprivileged user.
        QFETCH(bool, folder);
        Installation at;
        at.WriteSet("Docs", SingleOptions);
        const QString source = at.Source("Docs");
        Write(source + "/open.txt", "readable");
        Write(source + "/sub/secret.txt", "not for everyone");
        QStringList prefix;
        if (::geteuid() == 0) {
            prefix = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            QProcess chown;
            chown.start("chown", {"-R", "65534:65534", at.folder.Folder()});
            QVERIFY(chown.waitForFinished() && chown.exitCode() == 0);
            QVERIFY(::chmod(QFile::encodeName(at.folder.Folder()).constData(), 0755) == 0);
        }
        QCOMPARE(at.Run("Docs", prefix).exitCode, 0);
        const QByteArray previous = Read(at.Target() + "/Docs.zip");
        QCOMPARE(Unzipped(at.Target() + "/Docs.zip").size(), 2);

        const QString blocked = folder ? source + "/sub" : source + "/sub/secret.txt";
        QVERIFY(::chmod(QFile::encodeName(blocked).constData(), 0) == 0);
        Write(source + "/open.txt", "readable, changed");
        const Installation::Outcome run = at.Run("Docs", prefix);
        ::chmod(QFile::encodeName(blocked).constData(), folder ? 0755 : 0644);

        QCOMPARE(run.exitCode, 1);
        QVERIFY2(!run.lines.filter("Permission denied").isEmpty(), qPrintable(run.lines.join('\n')));
        if (folder) {
            // The walk could not read a folder: the previous archive stays whole.
            QCOMPARE(Read(at.Target() + "/Docs.zip"), previous);
            QVERIFY(run.lines.contains("Docs: !!!The previous archive " + at.Target()
                                       + "/Docs.zip was kept: not every item could be read whole"));
        } else {
            // A single file failed: the new archive holds every other file and no entry for it.
            const QMap<QString, QByteArray> entries = Unzipped(at.Target() + "/Docs.zip");
            QCOMPARE(entries.keys(), QStringList{(source + "/open.txt").mid(1)});
            QCOMPARE(entries.first(), QByteArray("readable, changed"));
        }
        QVERIFY(Leftovers(at).isEmpty());
    }
};

QTEST_GUILESS_MAIN(RunSafetyTest)
#include "test_runsafety.moc"
