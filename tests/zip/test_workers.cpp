// ZlibZip's pool of workers: archives made with 1, 2 and 8 workers, files whose reads fail in a
// worker before and after their entry was begun, and a stop with work in flight. Every archive is
// read back by Python's zipfile and Info-ZIP's unzip.
#include "support_zipreaders.h"
#include "zip/FRCompUnit.h"
#include "zip/ZipPool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <zlib.h>

namespace {

const QString Open = QStringLiteral("OPEN");
const QString Close = QStringLiteral("CLOSE");
constexpr int Piece = int(ZipPool::ChunkSize);

QByteArray Content(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator{quint32(seed)};
    const QByteArray line = "Every file of the set goes into the archive, in walk order.\n";
    for (int i = 0; i < size; ++i) {
        // Stretches of text and of noise, so deflate writes both kinds of blocks.
        bytes[i] = (i / 150000) % 3 == 2 ? char(generator.bounded(256)) : line[(i + seed) % line.size()];
    }
    return bytes;
}

void MakeFile(const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

QString StoredName(const QString& path)
{
    QString name = path;
    while (name.startsWith(u'/'))
        name.remove(0, 1);
    return name;
}

QByteArray Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

quint32 Crc32(const QByteArray& bytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// Says stop once limit bytes were read, and counts what it heard.
class StopAfter : public TransferWatch {
public:
    explicit StopAfter(qint64 limit) : limit(limit) {}
    bool Continue(qint64 bytes) override { return (read += bytes) <= limit; }
    std::atomic<qint64> read{0};

private:
    qint64 limit;
};

// Cuts a file short at the first buffer read, as a file truncated while it is backed up.
class TruncateAtFirstRead : public TransferWatch {
public:
    TruncateAtFirstRead(const QString& path, qint64 size) : path(path), size(size) {}
    bool Continue(qint64) override
    {
        if (!done.exchange(true))
            QFile::resize(path, size);
        return true;
    }

private:
    QString path;
    qint64 size;
    std::atomic<bool> done{false};
};

}  // namespace

class WorkersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sameArchiveWithAnyWorkers_data();
    void sameArchiveWithAnyWorkers();
    void readFailsBeforeTheEntry_data();
    void readFailsBeforeTheEntry();
    void readFailsAfterTheEntryBegan_data();
    void readFailsAfterTheEntryBegan();
    void stopWithWorkInFlight_data();
    void stopWithWorkInFlight();
    void ownArchivesThroughThePool();

private:
    QTemporaryDir dir;
    QStringList tree;              // the sources of the tree, in queue order
    QList<QByteArray> contents;
    QByteArray firstArchive;       // the archive the first worker count made
};

void WorkersTest::initTestCase()
{
    QVERIFY(dir.isValid());
    // Small and empty files, files around one piece, and two that take several pieces.
    const QList<int> sizes = {0, 1, 100, 5000, 70000, 300000, Piece - 1, Piece, Piece + 1,
                              3 * Piece + 777, 12, 0, 40000, 5 * Piece + 3, 9, 65536};
    for (int i = 0; i < sizes.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("tree/d%1/f%2.bin").arg(i % 3).arg(i));
        contents.append(Content(sizes[i], i));
        MakeFile(path, contents.last());
        tree.append(path);
    }
}

void WorkersTest::sameArchiveWithAnyWorkers_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("1 worker") << 1;
    QTest::newRow("2 workers") << 2;
    QTest::newRow("8 workers") << 8;
}

void WorkersTest::sameArchiveWithAnyWorkers()
{
    QFETCH(int, workers);
    const QString archive = dir.filePath(QStringLiteral("workers-%1.zip").arg(workers));
    QList<ZipEntryResult> results;
    {
        ZlibZip zip(workers);
        QCOMPARE(zip.Zip(Open, &archive, 6), 0);
        for (const QString& path : tree)
            zip.Queue(path, 6, [&](const ZipEntryResult& r) { results.append(r); });
        QCOMPARE(zip.Zip(Close, &archive, 6), 0);
    }

    // Every callback came, in queue order, with the CRC and size of what was read.
    QCOMPARE(results.size(), tree.size());
    for (int i = 0; i < tree.size(); ++i) {
        QCOMPARE(results[i].Path, tree[i]);
        QCOMPARE(results[i].Result, 0);
        QCOMPARE(results[i].Archive, archive);
        QCOMPARE(results[i].Size, quint64(contents[i].size()));
        QCOMPARE(results[i].Crc32, Crc32(contents[i]));
    }

    const QString infoZip = TestWithInfoZip(archive);
    QVERIFY2(infoZip.isEmpty(), qPrintable(infoZip));
    const ReadArchive read = ReadWithPython(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), tree.size());
    for (int i = 0; i < tree.size(); ++i) {
        QCOMPARE(read.entries[i].name, StoredName(tree[i]));
        QCOMPARE(read.entries[i].sha256, Sha256(contents[i]));
        QCOMPARE(read.entries[i].method, 8);
    }

    // However many workers, the archive is the same to the byte.
    const QByteArray made = FileSha256(archive);
    if (firstArchive.isEmpty())
        firstArchive = made;
    QCOMPARE(made, firstArchive);
}

void WorkersTest::readFailsBeforeTheEntry_data()
{
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << dir.filePath("no such file") << "No such file or directory";
    QTest::newRow("a folder") << dir.filePath("tree") << QString();
    // A kernel file says 4096 bytes and gives a few: the read ends early inside the worker.
    QTest::newRow("shorter than it said") << "/sys/devices/system/cpu/online" << "shorter";
}

void WorkersTest::readFailsBeforeTheEntry()
{
    QFETCH(QString, bad);
    QFETCH(QString, reason);
    if (!QFileInfo::exists(bad) && bad.startsWith("/sys"))
        QSKIP("this system has no /sys/devices/system/cpu/online");
    const QString archive = dir.filePath(QStringLiteral("bad-%1.zip").arg(QTest::currentDataTag()));
    const QStringList files = {tree[5], bad, tree[9], bad, tree[4]};
    QList<ZipEntryResult> results;
    ZlibZip zip(2);
    QCOMPARE(zip.Zip(Open, &archive, 6), 0);
    for (const QString& path : files)
        zip.Queue(path, 6, [&](const ZipEntryResult& r) { results.append(r); });
    QCOMPARE(zip.Zip(Close, &archive, 6), 0);

    QCOMPARE(results.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        QCOMPARE(results[i].Path, files[i]);
        QCOMPARE(results[i].Result, files[i] == bad ? ZlibZip::OpenOrReadFailed : 0);
        if (files[i] == bad)
            QVERIFY2(results[i].Reason.contains(reason) && !results[i].Reason.isEmpty(),
                     qPrintable(results[i].Reason));
    }
    // The file that could not be read has no entry at all; the others are whole.
    const QString infoZip = TestWithInfoZip(archive);
    QVERIFY2(infoZip.isEmpty(), qPrintable(infoZip));
    const ReadArchive read = ReadWithPython(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 3);
    QCOMPARE(read.entries[0].sha256, Sha256(contents[5]));
    QCOMPARE(read.entries[1].sha256, Sha256(contents[9]));
    QCOMPARE(read.entries[2].sha256, Sha256(contents[4]));
}

void WorkersTest::readFailsAfterTheEntryBegan_data()
{
    QTest::addColumn<int>("workers");
    QTest::newRow("1 worker") << 1;
    QTest::newRow("2 workers") << 2;
}

void WorkersTest::readFailsAfterTheEntryBegan()
{
    QFETCH(int, workers);
    // Cut to one and a half pieces as soon as the reading starts: the first piece is whole and
    // written, the second ends early.
    const QString big = dir.filePath(QStringLiteral("shrinks-%1.bin").arg(workers));
    MakeFile(big, Content(4 * Piece, 99));
    TruncateAtFirstRead watch(big, Piece + Piece / 2);
    const QString archive = dir.filePath(QStringLiteral("cut-%1.zip").arg(workers));
    QList<ZipEntryResult> results;
    ZlibZip zip(workers);
    zip.SetWatch(&watch);
    QCOMPARE(zip.Zip(Open, &archive, 6), 0);
    zip.Queue(big, 6, [&](const ZipEntryResult& r) { results.append(r); });
    zip.Queue(tree[3], 6, [&](const ZipEntryResult& r) { results.append(r); });
    // The archive holds an entry that is not whole: closing says so.
    QCOMPARE(zip.Zip(Close, &archive, 6), ZlibZip::EntryCut);

    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].Result, ZlibZip::EntryCut);
    QVERIFY2(results[0].Reason.contains("shorter"), qPrintable(results[0].Reason));
    QCOMPARE(results[1].Result, 0);
    // No reader takes the cut entry for the file.
    QVERIFY(!TestWithInfoZip(archive).isEmpty());
    QVERIFY(!ReadWithPython(archive).error.isEmpty());
}

void WorkersTest::stopWithWorkInFlight_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("1 worker, inside the large file") << 1 << qint64(Piece + 500000);
    QTest::newRow("2 workers, inside the large file") << 2 << qint64(Piece + 500000);
    QTest::newRow("2 workers, among small files") << 2 << qint64(200000);
}

void WorkersTest::stopWithWorkInFlight()
{
    QFETCH(int, workers);
    QFETCH(qint64, limit);
    const QString big = dir.filePath(QStringLiteral("big-stop.bin"));
    if (!QFileInfo::exists(big))
        MakeFile(big, Content(6 * Piece, 7));
    QStringList files = {tree[2], tree[3], big};
    for (int i = 0; i < 30; ++i)
        files.append(tree[(i % 5) + 1]);
    const QString archive = dir.filePath(QStringLiteral("stop-%1-%2.zip").arg(workers).arg(limit));
    StopAfter watch(limit);
    QList<ZipEntryResult> results;
    ZlibZip zip(workers);
    zip.SetWatch(&watch);
    QCOMPARE(zip.Zip(Open, &archive, 6), 0);
    for (const QString& path : files)
        zip.Queue(path, 6, [&](const ZipEntryResult& r) { results.append(r); });
    const int closed = zip.Zip(Close, &archive, 6);

    // Every file is answered, in order; once one is not written, none after it is begun.
    QCOMPARE(results.size(), files.size());
    int written = 0;
    bool cut = false;
    while (written < results.size() && results[written].Result == 0)
        ++written;
    QVERIFY2(written < results.size(), "the stop was not heard");
    for (int i = written; i < results.size(); ++i) {
        const int code = results[i].Result;
        if (code == ZlibZip::EntryCut) {
            QCOMPARE(i, written);  // only the entry under way can be cut
            cut = true;
        } else {
            QCOMPARE(code, ZlibZip::Stopped);
        }
    }
    // The stop came within the large file's reading, or before it.
    QVERIFY(written <= 2 || cut);
    QCOMPARE(closed, cut ? ZlibZip::EntryCut : 0);
    // Reading ended soon after the stop: no more than what was in flight was read.
    QVERIFY(watch.read.load() <= limit + 2 * qint64(workers + 1) * Piece);

    const ReadArchive read = ReadWithPython(archive);
    if (cut) {
        QVERIFY(!read.error.isEmpty());  // the cut entry does not pass for its file
    } else {
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.entries.size(), written);
    }
}

void WorkersTest::ownArchivesThroughThePool()
{
    // Each file into an archive of its own, as one target file per source file has it; the
    // compression level of each comes with it.
    QList<ZipEntryResult> results;
    QStringList archives;
    {
        ZlibZip zip(2);
        for (int i = 0; i < tree.size(); ++i) {
            archives.append(dir.filePath(QStringLiteral("own/%1.zip").arg(i)));
            QVERIFY(QDir().mkpath(dir.filePath("own")));
            zip.Queue(tree[i], i % 2 == 0 ? 6 : 0, [&](const ZipEntryResult& r) { results.append(r); },
                      archives.last());
        }
        zip.Drain();
        QCOMPARE(results.size(), tree.size());
    }
    for (int i = 0; i < tree.size(); ++i) {
        QCOMPARE(results[i].Result, 0);
        QCOMPARE(results[i].Archive, archives[i]);
        const QString infoZip = TestWithInfoZip(archives[i]);
        QVERIFY2(infoZip.isEmpty(), qPrintable(infoZip));
        const ReadArchive read = ReadWithPython(archives[i]);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.entries.size(), 1);
        QCOMPARE(read.entries[0].method, i % 2 == 0 ? 8 : 0);
        QCOMPARE(read.entries[0].sha256, Sha256(contents[i]));
    }
}

QTEST_GUILESS_MAIN(WorkersTest)
#include "test_workers.moc"
