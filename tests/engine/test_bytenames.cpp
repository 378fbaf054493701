// Names as bytes and trees of any depth: every file is backed up under its exact name with its own
// content, whatever its bytes and however deep it lies.
#include "engine/support_run.h"
#include "platform/PathBytes.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names that text decoding would lose or merge: Latin-1, a real U+FFFD beside it, a line break, a
// backslash; and a folder whose own name is Latin-1.
const QList<QByteArray> OddNames = {
    "caf\xe9.txt",
    "caf\xef\xbf\xbd.txt",
    "line\nbreak.txt",
    "back\\slash.txt",
    "Fotos \xe9t\xe9/bild.jpg",
};

void WriteBytes(const QByteArray& path, const QByteArray& data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, data.constData(), size_t(data.size())), ssize_t(data.size()));
    ::close(fd);
}

QByteArray ReadBytes(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    QByteArray data;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        data.append(buffer, got);
    ::close(fd);
    return data;
}

// The content a file of the tree gets: its own name, so two files never hold the same bytes.
QByteArray ContentOf(const QByteArray& name)
{
    return "content of " + name;
}

}  // namespace

class ByteNamesTest : public QObject {
    Q_OBJECT
private slots:
    void oddNamesKeepTheirBytes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("compress");
        QTest::addColumn<int>("targetType");
        QTest::newRow("Calculate size") << JobModeCalcSize << 0 << 1;
        QTest::newRow("Copy") << JobModeBackup << 0 << 1;
    }
    void oddNamesKeepTheirBytes()
    {
        QFETCH(int, mode);
        QFETCH(int, compress);
        QFETCH(int, targetType);
        QTemporaryDir dir;
        const QByteArray root = PathBytes(dir.path());
        QCOMPARE(::mkdir(root + "/docs", 0755), 0);
        QCOMPARE(::mkdir(root + "/docs/Fotos \xe9t\xe9", 0755), 0);
        QCOMPARE(::mkdir(root + "/bak", 0755), 0);
        for (const QByteArray& name : OddNames)
            WriteBytes(root + "/docs/" + name, ContentOf(name));

        SetData set = CopySet("Names", PathFromBytes(root + "/bak"), {PathFromBytes(root + "/docs")});
        set.Compress = compress;
        set.TargetType = targetType;
        const RunResult run = RunSet(set, mode);
        QVERIFY2(run.Outcome == RunOutcome::Completed, qPrintable(run.Texts.join(u'\n')));

        // The log shows each name readably, on one line.
        QVERIFY(run.Texts.contains(ReadablePath(PathFromBytes(root + "/docs/caf\xe9.txt"))));
        QVERIFY(run.Texts.contains(PathFromBytes(root) + "/docs/line\\x0abreak.txt"));
        qint64 total = 0;
        for (const QByteArray& name : OddNames)
            total += ContentOf(name).size();
        QCOMPARE(run.Set.Items[0].Size, total);

        QCOMPARE(PathLines(run.Texts).size(), OddNames.size());
        if (mode == JobModeCalcSize) {
            QCOMPARE(::rmdir(root + "/bak"), 0);  // nothing written
        } else if (compress == 0) {
            for (const QByteArray& name : OddNames)
                QCOMPARE(ReadBytes(root + "/bak/Names/docs/" + name), ContentOf(name));
        } else if (targetType == 1) {
            for (const QByteArray& name : OddNames) {
                const QList<ZipEntry> entries = ReadZip(PathFromBytes(root + "/bak/Names/docs/" + name + ".zip"));
                QCOMPARE(entries.size(), 1);
                QCOMPARE(entries[0].Data, ContentOf(name));
            }
        } else {
            const QList<ZipEntry> entries = ReadZip(PathFromBytes(root + "/bak/Names.zip"));
            QCOMPARE(entries.size(), OddNames.size());
            QList<QByteArray> contents;
            for (const ZipEntry& entry : entries)
                contents << entry.Data;
            for (const QByteArray& name : OddNames)
                QVERIFY2(contents.contains(ContentOf(name)), name.constData());
        }
        // QTemporaryDir removes by decoded names, which miss names that are not UTF-8.
        QCOMPARE(QProcess::execute("rm", {"-rf", dir.path()}), 0);
    }

    void treePastThePathLimit_data()
    {
        QTest::addColumn<int>("compress");
        QTest::newRow("Copy") << 0;
        QTest::newRow("Zip Multi") << 1;
    }
    void treePastThePathLimit()
    {
        // Folders of 200 bytes, 24 deep: the deepest files lie past PATH_MAX, in the source and in
        // the copy or the file's own archive.
        QFETCH(int, compress);
        QTemporaryDir dir;
        const QByteArray root = PathBytes(dir.path());
        const QByteArray level(200, 'd');
        QCOMPARE(::mkdir(root + "/deep", 0755), 0);
        int folder = ::open(root + "/deep", O_RDONLY | O_DIRECTORY);
        QVERIFY(folder >= 0);
        QByteArray relative = "deep";
        constexpr int Depth = 24;
        for (int i = 0; i < Depth; ++i) {
            const QByteArray name = QByteArray::number(i) + '.' + "txt";
            const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, name.constData(), size_t(name.size())), ssize_t(name.size()));
            ::close(fd);
            QCOMPARE(::mkdirat(folder, level.constData(), 0755), 0);
            const int below = ::openat(folder, level.constData(), O_RDONLY | O_DIRECTORY);
            QVERIFY(below >= 0);
            ::close(folder);
            folder = below;
            relative += '/' + level;
        }
        ::close(folder);
        QVERIFY(root.size() + relative.size() > PATH_MAX);

        const QString target = dir.path() + "/bak";
        SetData set = CopySet("Deep", target, {dir.path() + "/deep"});
        set.Compress = compress;
        const RunResult run = RunSet(set, JobModeBackup);
        QVERIFY2(run.Outcome == RunOutcome::Completed,
                 qPrintable(run.Texts.filter(QRegularExpression("^!!!")).join(u'\n').replace(QString(level), "<200 d>")));
        QCOMPARE(PathLines(run.Texts).size(), Depth);

        // Read the copies back folder by folder, as no path reaches them whole.
        int copy = ::open(PathBytes(target + "/Deep/deep").constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(copy >= 0);
        for (int i = 0; i < Depth; ++i) {
            const QByteArray name = QByteArray::number(i) + ".txt";
            const int fd = ::openat(copy, (compress ? name + ".zip" : name).constData(), O_RDONLY);
            QVERIFY2(fd >= 0, name.constData());
            QByteArray bytes;
            char buffer[4096];
            for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
                bytes.append(buffer, got);
            ::close(fd);
            if (compress) {
                // The archive is read where a path reaches it: a copy at a short path.
                const QString archive = dir.path() + "/read.zip";
                WriteBytes(PathBytes(archive), bytes);
                const QList<ZipEntry> entries = ReadZip(archive);
                QCOMPARE(entries.size(), 1);
                QVERIFY(entries[0].Name.endsWith(QString::fromLatin1((i == 0 ? "deep/" : level + '/') + name)));
                bytes = entries[0].Data;
            }
            QCOMPARE(bytes, name);
            if (i == Depth - 1)
                break;  // the deepest source folder is empty, and the copy makes no empty folders
            const int below = ::openat(copy, level.constData(), O_RDONLY | O_DIRECTORY);
            QVERIFY(below >= 0);
            ::close(copy);
            copy = below;
        }
        ::close(copy);
        // QTemporaryDir removes by whole paths, which stop at the limit.
        QCOMPARE(QProcess::execute("rm", {"-rf", dir.path()}), 0);
    }
};

QTEST_GUILESS_MAIN(ByteNamesTest)
#include "test_bytenames.moc"
