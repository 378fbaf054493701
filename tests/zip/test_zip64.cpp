// Archives past the limits of the classic zip format: an entry and an archive past 4 GiB, and
// 65535 entries or more. Read back whole by Python's zipfile and Info-ZIP's unzip.
#include "support_zipreaders.h"
#include "zip/FRCompUnit.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds archives that cross the 32-bit size and 16-bit count limits of classic zip, and has two
// independent readers judge them. Each test writes its sources into the shared temporary
// directory, drives a ZlibZip through open, adds and close in that order, and reads the archive
// back only after the close. The data functions supply the compression level or the entry count,
// which also goes into the archive's name so that rows do not collide.
const QString Open = QStringLiteral("OPEN");
const QString Close = QStringLiteral("CLOSE");
constexpr qint64 FourGiB = qint64(1) << 32;
// The stored archive takes about 4.3 GB; the rest leaves room for the source too, on a file system
// that writes its zeros out instead of keeping holes.
constexpr qint64 NeededFreeBytes = qint64(10) * 1000 * 1000 * 1000;

}  // namespace

class Zip64Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void entryPastFourGiB_data();
    void entryPastFourGiB();
    void manyEntries_data();
    void manyEntries();

private:
    QTemporaryDir dir;
};

void Zip64Test::initTestCase()
{
    QVERIFY(dir.isValid());
}

void Zip64Test::entryPastFourGiB_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("stored: the archive passes 4 GiB") << 0;
    // Zeros deflate to a small fraction, so here only the uncompressed size needs 64 bits.
    QTest::newRow("deflated: the entry passes 4 GiB") << 6;
}

void Zip64Test::entryPastFourGiB()
{
    QFETCH(int, level);
    const QStorageInfo storage(dir.path());
    if (storage.bytesAvailable() < NeededFreeBytes) {
        QSKIP(qPrintable(QStringLiteral("needs 10 GB free in %1 for a stored 4 GiB archive, has %2 MB")
                             .arg(dir.path()).arg(storage.bytesAvailable() / 1000000)));
    }

    // A sparse file of zeros past 4 GiB, with marks at its start, across the 4 GiB line and at its
    // end, so an entry cut at 4 GiB or wrapped around it reads back different.
    const QString big = dir.filePath(QStringLiteral("big-%1.bin").arg(level));
    // 4,296,015,875 bytes: cut to 32 bits this would read as 1,048,579, so a lost high half shows
    // in the size check.
    const qint64 size = FourGiB + (1 << 20) + 3;
    {
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
        // The middle mark has 21 bytes and starts 7 before the line, so 14 fall past it. The last
        // one ends exactly at the file's end and leaves the size as it was.
        const QList<QPair<qint64, QByteArray>> marks = {
            {0, "start of the big file"}, {FourGiB - 7, "across the 4 GiB line"}, {size - 4, "end!"}};
        for (const auto& [at, text] : marks) {
            QVERIFY(file.seek(at));
            QCOMPARE(file.write(text), text.size());
        }
        QCOMPARE(file.size(), size);
    }
    // With level 0 this entry's header lies past 4 GiB, so finding it takes a 64-bit offset.
    const QString small = dir.filePath(QStringLiteral("after-%1.txt").arg(level));
    {
        QFile file(small);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray("the entry after the big one\n").repeated(100)) > 0);
    }
    const QString archive = dir.filePath(QStringLiteral("big-%1.zip").arg(level));
    // A failing check returns early, so the large files are removed by a guard. It is declared
    // before zip and therefore runs after zip is destroyed.
    const auto cleanUp = qScopeGuard([&] {
        QFile::remove(big);
        QFile::remove(archive);
    });

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, level), 0);
    QCOMPARE(zip.Zip(big, nullptr, level), 0);
    QCOMPARE(zip.Zip(small, nullptr, level), 0);
    QCOMPARE(zip.Zip(Close, &archive, level), 0);
    if (level == 0)
        QVERIFY(QFileInfo(archive).size() > FourGiB);

    const QString infoZip = TestWithInfoZip(archive);
    QVERIFY2(infoZip.isEmpty(), qPrintable(infoZip));
    const ReadArchive read = ReadWithPython(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 2);
    QCOMPARE(read.entries[0].size, quint64(size));
    QCOMPARE(read.entries[0].method, level == 0 ? 0 : 8);
    QCOMPARE(read.entries[0].sha256, FileSha256(big));
    QCOMPARE(read.entries[1].sha256, FileSha256(small));
}

void Zip64Test::manyEntries_data()
{
    QTest::addColumn<int>("count");
    // In the classic record a count of 0xFFFF means that the zip64 record holds the real one, so
    // 65534 is the last count that fits.
    QTest::newRow("65534: classic end record") << 65534;
    QTest::newRow("65535: the count escapes to zip64") << 65535;
    QTest::newRow("65536: one past the classic count") << 65536;
}

void Zip64Test::manyEntries()
{
    QFETCH(int, count);
    const QString source = dir.filePath(QStringLiteral("one.txt"));
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("x") == 1);
    }
    const QString archive = dir.filePath(QStringLiteral("many-%1.zip").arg(count));

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, 0), 0);
    for (int i = 0; i < count; ++i) {
        // Tested by hand so that a failure names the index of the add.
        if (zip.Zip(source, nullptr, 0) != 0)
            QFAIL(qPrintable(QStringLiteral("add %1 failed").arg(i)));
    }
    QCOMPARE(zip.Zip(Close, &archive, 0), 0);

    const QString infoZip = TestWithInfoZip(archive);
    QVERIFY2(infoZip.isEmpty(), qPrintable(infoZip.left(500)));
    const ReadArchive read = ReadWithPython(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), count);
    QCOMPARE(read.entries.last().size, quint64(1));
    QFile::remove(archive);
}

QTEST_GUILESS_MAIN(Zip64Test)
#include "test_zip64.moc"
