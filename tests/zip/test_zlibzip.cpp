// ZlibZip against readers other than itself: Python's zipfile and Info-ZIP's unzip.
#include "support_zipreaders.h"
#include "zip/FRCompUnit.h"
#include "zip/ZipPool.h"
#include "platform/PathBytes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <minizip/zip.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QProcess>

namespace {

// Zip takes either one of these commands or a source path as its first argument. The commands come
// with a pointer to the archive path, files with nullptr.
const QString Open = QStringLiteral("OPEN");
const QString Close = QStringLiteral("CLOSE");

// Repeats a 59-byte line once more than the integer division gives, so there is always enough to
// cut from: Text(100) builds 2 lines, 118 bytes, and keeps 100, and Text(0) is empty. The result
// compresses very well, and levelChoosesMethod recognises it by its first word.
QByteArray Text(int size)
{
    const QByteArray line = "Backup sets keep files safe; zip archives keep them small.\n";
    return line.repeated(size / line.size() + 1).left(size);
}

// Bytes that deflate can hardly shrink. The generator is seeded with the size, so one size gives
// the same bytes on every run, while two sizes give different data.
QByteArray Noise(int size)
{
    // Leaving the bytes uninitialized is fine because the loop overwrites each one.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// Writes content to path (making its folder) and, when given, sets its last-write time.
void MakeFile(const QString& path, const QByteArray& content, const QDateTime& modified = {})
{
    // The checks in this helper return from the helper only: a failure is recorded against the
    // running test, but the test itself goes on with its next line.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
    QVERIFY(file.flush());  // before the time is set, or the buffered write would change it again
    // The default QDateTime is invalid, so callers that leave it out keep the time of writing.
    // setFileTime needs the file to be open, which it still is here.
    if (modified.isValid())
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The name an entry for a full Linux path must carry: relative, with '/' separators.
QString StoredName(const QString& path)
{
    // Builds the expected name without asking ZlibZip, so the two can disagree: "/tmp/x/a.txt"
    // becomes "tmp/x/a.txt". On Linux fromNativeSeparators changes nothing, so a backslash in a
    // name stays.
    QString name = QDir::fromNativeSeparators(path);
    while (name.startsWith(u'/'))
        name.remove(0, 1);
    return name;
}

// A local time as the DOS fields of a zip entry hold it: seconds in steps of two.
QList<int> DosFields(const QDateTime& local)
{
    // The order of the list is that of ReadEntry::dateTime, with which it is compared whole.
    // Integer division drops the odd second: 9 / 2 * 2 is 8, while 58 stays 58.
    const QDate d = local.date();
    const QTime t = local.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second() / 2 * 2};
}

// Returns lower-case hex, the form in which the tests compare it with the sha256 of an entry.
QByteArray Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Fails the test unless both independent readers accept the archive; returns Python's reading.
ReadArchive ReadBack(const QString& archive)
{
    // An empty string means that unzip had no complaint. Otherwise its text is printed at once, so
    // it is seen even when Python's error is the one returned.
    const QString infoZip = TestWithInfoZip(archive);
    if (!infoZip.isEmpty())
        qWarning("unzip: %s", qPrintable(infoZip));
    ReadArchive read = ReadWithPython(archive);
    // The outcome travels in read.error, and the caller's own check on it is what ends the test.
    // Python's error wins when both readers complain; unzip's is used only when Python found
    // nothing wrong.
    if (read.error.isEmpty() && !infoZip.isEmpty())
        read.error = QStringLiteral("unzip -t: ") + infoZip;
    return read;
}

}  // namespace

// Qt Test runs the private slots in order, and a slot with a _data partner once per row of that
// partner's table. Most tests write source files, pass them through ZlibZip as open, add and
// close, and compare what ReadBack finds with values worked out from the sources.
class ZlibZipTest : public QObject {
    Q_OBJECT
private slots:
    void threeFilesKeepNamesDatesAndData();
    void levelChoosesMethod_data();
    void levelChoosesMethod();
    void sizesAroundThePiece_data();
    void sizesAroundThePiece();
    void closeWithNothingOpen();
    void fileThatCannotBeRead_data();
    void fileThatCannotBeRead();
    void failedOpenAndTheCallsAfter();
    void openWhileOpenFinishesTheFirst();
    void releaseFinishesAnOpenArchive();
    void nonAsciiNamesAreMarkedUtf8();
    void entriesCarryUnixModes_data();
    void entriesCarryUnixModes();
    void nameBytesAreKept_data();
    void nameBytesAreKept();
    void entryNames_data();
    void entryNames();
    void dosDateTime_data();
    void dosDateTime();
    void dosDateTimeOfMissingFile();

private:
    // One folder serves all slots and rows and is removed with the test object. Since nothing is
    // cleared between tests, they keep apart by using their own subfolders or file names.
    QTemporaryDir dir;
    // Only builds the path and creates nothing; MakeFile or mkpath has to make the folder before
    // an archive can be opened in it.
    QString At(const QString& relative) const { return dir.filePath(relative); }
};

void ZlibZipTest::threeFilesKeepNamesDatesAndData()
{
    struct Source { QString path; QByteArray content; QDateTime modified; };
    // Two of the times have odd seconds, 9 and 1, which must come back as 8 and 0; the even 58
    // must come back unchanged. The files lie at three depths, so the names must keep their
    // folders.
    const QList<Source> sources = {
        {At("three/a.txt"), Text(5000), QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9))},
        {At("three/sub/b.bin"), Noise(40000), QDateTime(QDate(2019, 12, 31), QTime(23, 59, 58))},
        {At("three/sub/deeper/c.txt"), Text(17), QDateTime(QDate(1999, 7, 1), QTime(8, 30, 1))},
    };
    for (const Source& source : sources)
        MakeFile(source.path, source.content, source.modified);

    const QString archive = At("three.zip");
    ZlibZip zip;
    // Zip returns 0 on success for all three kinds of call, and files are accepted only between an
    // open and a close.
    QCOMPARE(zip.Zip(Open, &archive, 6), 0);
    for (const Source& source : sources)
        QCOMPARE(zip.Zip(source.path, nullptr, 6), 0);
    QCOMPARE(zip.Zip(Close, &archive, 6), 0);

    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    // The size is checked before the loop indexes the entries. The loop then relies on entries
    // standing in the order in which the files were added.
    QCOMPARE(read.entries.size(), sources.size());
    for (int i = 0; i < sources.size(); ++i) {
        const ReadEntry& entry = read.entries[i];
        QCOMPARE(entry.name, StoredName(sources[i].path));
        QVERIFY(!entry.name.startsWith(u'/'));
        QCOMPARE(entry.dateTime, DosFields(sources[i].modified));
        QCOMPARE(entry.size, quint64(sources[i].content.size()));
        QCOMPARE(entry.sha256, Sha256(sources[i].content));
        // Method 8 is deflate, 0 is stored. Even the 17-byte file has to be deflated, as the level
        // alone decides.
        QCOMPARE(entry.method, 8);
        QCOMPARE(entry.flags & 0x800, 0);  // plain ASCII names are not marked UTF-8
    }
}

void ZlibZipTest::levelChoosesMethod_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("method");
    QTest::newRow("0 stores text") << 0 << Text(100000) << 0;
    QTest::newRow("0 stores noise") << 0 << Noise(70000) << 0;
    QTest::newRow("1 deflates") << 1 << Text(100000) << 8;
    QTest::newRow("6 deflates") << 6 << Text(100000) << 8;
    QTest::newRow("9 deflates") << 9 << Text(100000) << 8;
    // Noise gains nothing from deflate, yet the entry must still say 8: the method follows the
    // level and not the content.
    QTest::newRow("6 deflates noise") << 6 << Noise(70000) << 8;
}

void ZlibZipTest::levelChoosesMethod()
{
    QFETCH(int, level);
    QFETCH(QByteArray, content);
    QFETCH(int, method);
    // The row's tag names both the source and the archive, so rows do not overwrite each other's
    // files. The tags hold spaces, which the paths must therefore carry too.
    const QString source = At(QStringLiteral("level/%1.dat").arg(QTest::currentDataTag()));
    MakeFile(source, content);
    const QString archive = At(QStringLiteral("level/%1.zip").arg(QTest::currentDataTag()));

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, level), 0);
    QCOMPARE(zip.Zip(source, nullptr, level), 0);
    QCOMPARE(zip.Zip(Close, &archive, level), 0);

    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 1);
    const ReadEntry& entry = read.entries.first();
    QCOMPARE(entry.method, method);
    QCOMPARE(entry.sha256, Sha256(content));
    // Stored data must take exactly its own size. Text repeats every 59 bytes, so 100000 bytes
    // must shrink below 10000. The deflated noise row gets no size check, because it need not
    // shrink at all.
    if (method == 0)
        QCOMPARE(entry.compressedSize, entry.size);
    else if (content.startsWith("Backup"))
        QVERIFY(entry.compressedSize < entry.size / 10);
}

// Text with stretches of noise: deflate gives compressed blocks and stored ones.
QByteArray Mixed(int size)
{
    QByteArray bytes;
    bytes.reserve(size);
    // Every third part is noise: 300000 + 300000 bytes of text, then 100002 of noise, then text
    // again and 100005 of noise. Adding part to the length also changes the seed, so no two noise
    // stretches are the same. For size 0 the loop never runs and the result is empty.
    for (int part = 0; bytes.size() < size; ++part)
        bytes += part % 3 == 2 ? Noise(100000 + part) : Text(300000);
    return bytes.left(size);
}

void ZlibZipTest::sizesAroundThePiece_data()
{
    // Files larger than one piece are deflated piece by piece on several workers and joined.
    constexpr int Piece = int(ZipPool::ChunkSize);
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("level");
    for (const int level : {0, 6}) {
        // Covers an empty file, a file one byte short of a piece, exactly one piece, one byte
        // over, an exact multiple, and a last piece of only 5 bytes. Mistakes in splitting and
        // joining show up at these edges.
        for (const int size : {0, 1, 16384, Piece - 1, Piece, Piece + 1, 2 * Piece, 3 * Piece + 5})
            QTest::addRow("%d bytes, level %d", size, level) << size << level;
    }
}

void ZlibZipTest::sizesAroundThePiece()
{
    QFETCH(int, size);
    QFETCH(int, level);
    const QByteArray content = Mixed(size);
    // Size and level together name the files, so each of the 16 rows has its own pair.
    const QString source = At(QStringLiteral("sizes/%1-%2.dat").arg(size).arg(level));
    MakeFile(source, content);
    const QString archive = At(QStringLiteral("sizes/%1-%2.zip").arg(size).arg(level));

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, level), 0);
    QCOMPARE(zip.Zip(source, nullptr, level), 0);
    QCOMPARE(zip.Zip(Close, &archive, level), 0);

    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 1);
    QCOMPARE(read.entries.first().size, quint64(size));
    // The empty file is no exception: at level 6 it too must be marked as deflated.
    QCOMPARE(read.entries.first().method, level == 0 ? 0 : 8);
    QCOMPARE(read.entries.first().sha256, Sha256(content));
    // Noise makes up at most about a seventh of the larger files, so half the size leaves ample
    // room. Small files are left out because 0 or 1 byte cannot be halved.
    if (level != 0 && size > int(ZipPool::ChunkSize))
        QVERIFY(read.entries.first().compressedSize < quint64(size) / 2);
}

void ZlibZipTest::closeWithNothingOpen()
{
    const QString archive = At("never.zip");
    ZlibZip fresh;
    // With no archive open, a close must report failure and, as checked below, must not create the
    // file it names.
    QCOMPARE(fresh.Zip(Close, &archive, 6), ZlibZip::CloseOrBufferFailed);
    // Only "OPEN" in capitals opens: any other command is a close.
    QCOMPARE(fresh.Zip(QStringLiteral("open"), &archive, 6), ZlibZip::CloseOrBufferFailed);
    QVERIFY(!QFileInfo::exists(archive));

    // An open followed directly by a close must still write a valid archive with no entries. The
    // second close then fails, since the first one ended the archive, and must leave the file
    // readable.
    const QString used = At("closed-twice.zip");
    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &used, 6), 0);
    QCOMPARE(zip.Zip(Close, &used, 6), 0);
    QCOMPARE(zip.Zip(Close, &used, 6), ZlibZip::CloseOrBufferFailed);
    // Info-ZIP only warns that an archive is empty; Python's reader checks its structure.
    const ReadArchive read = ReadWithPython(used);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QVERIFY(read.entries.isEmpty());
}

void ZlibZipTest::fileThatCannotBeRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("last");
    // Makes 8 rows. A folder differs from a missing file in that its path exists, so looking for
    // the path alone would not reject it. The bad file comes before or after the good one, to show
    // that its failure harms neither a later entry nor an earlier one.
    for (const QString& kind : {QStringLiteral("missing"), QStringLiteral("folder")}) {
        for (const int level : {0, 6}) {
            for (const bool last : {false, true})
                QTest::addRow("%s, level %d, %s", qPrintable(kind), level, last ? "last" : "first")
                    << kind << level << last;
        }
    }
}

void ZlibZipTest::fileThatCannotBeRead()
{
    QFETCH(QString, kind);
    QFETCH(int, level);
    QFETCH(bool, last);
    const QString tag = QStringLiteral("unread/%1-%2-%3").arg(kind).arg(level).arg(last);
    const QString good = At(tag + "/good.txt");
    const QByteArray content = Text(30000);
    MakeFile(good, content);
    const QString bad = At(tag + "/bad.txt");
    // For "missing" nothing is created, so the path simply does not exist.
    if (kind == "folder")
        QVERIFY(QDir().mkpath(bad));
    const QString archive = At(tag + ".zip");

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, level), 0);
    if (!last)
        QCOMPARE(zip.Zip(bad, nullptr, level), ZlibZip::OpenOrReadFailed);
    // The archive stays usable after a failed file: this call and the close must still return 0.
    QCOMPARE(zip.Zip(good, nullptr, level), 0);
    if (last)
        QCOMPARE(zip.Zip(bad, nullptr, level), ZlibZip::OpenOrReadFailed);
    QCOMPARE(zip.Zip(Close, &archive, level), 0);

    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    // A file that cannot be opened gets no entry: an empty one would restore as an empty file.
    QCOMPARE(read.entries.size(), 1);
    QCOMPARE(read.entries.first().name, StoredName(good));
    QCOMPARE(read.entries.first().sha256, Sha256(content));
}

void ZlibZipTest::failedOpenAndTheCallsAfter()
{
    const QString source = At("failed/source.txt");
    MakeFile(source, Text(1000));
    // The parent folder does not exist, so the open has to fail; it must not create the folder
    // either, as checked below.
    const QString nowhere = At("failed/no such folder/x.zip");

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &nowhere, 6), ZlibZip::OpenOrReadFailed);
    // After the failed open no archive is there to add to, and both the deflating and the storing
    // level must answer with minizip's parameter error instead of writing.
    QCOMPARE(zip.Zip(source, nullptr, 6), ZIP_PARAMERROR);
    QCOMPARE(zip.Zip(source, nullptr, 0), ZIP_PARAMERROR);
    QCOMPARE(zip.Zip(Close, &nowhere, 6), ZlibZip::CloseOrBufferFailed);
    QVERIFY(!QFileInfo::exists(QFileInfo(nowhere).absolutePath()));

    // The writer is usable again afterwards.
    const QString archive = At("failed/after.zip");
    // The same object is used on purpose: the failed open and the failed close must leave nothing
    // behind that blocks a new archive.
    QCOMPARE(zip.Zip(Open, &archive, 6), 0);
    QCOMPARE(zip.Zip(source, nullptr, 6), 0);
    QCOMPARE(zip.Zip(Close, &archive, 6), 0);
    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 1);
}

void ZlibZipTest::openWhileOpenFinishesTheFirst()
{
    const QString one = At("twice/one.txt");
    const QString two = At("twice/two.txt");
    MakeFile(one, Text(20000));
    MakeFile(two, Noise(20000));
    const QString first = At("twice/first.zip");
    const QString second = At("twice/second.zip");

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &first, 6), 0);
    QCOMPARE(zip.Zip(one, nullptr, 6), 0);
    // No close comes before this open. The first archive must be completed here, directory
    // included, or the readers below would reject it.
    QCOMPARE(zip.Zip(Open, &second, 6), 0);
    QCOMPARE(zip.Zip(two, nullptr, 6), 0);
    // Only the second archive is still open at this point, so this close ends that one.
    QCOMPARE(zip.Zip(Close, &second, 6), 0);

    const ReadArchive readFirst = ReadBack(first);
    QVERIFY2(readFirst.error.isEmpty(), qPrintable(readFirst.error));
    // One entry in each archive shows that two.txt went to the second and did not slip into the
    // first.
    QCOMPARE(readFirst.entries.size(), 1);
    QCOMPARE(readFirst.entries.first().name, StoredName(one));
    QCOMPARE(readFirst.entries.first().sha256, FileSha256(one));
    const ReadArchive readSecond = ReadBack(second);
    QVERIFY2(readSecond.error.isEmpty(), qPrintable(readSecond.error));
    QCOMPARE(readSecond.entries.size(), 1);
    QCOMPARE(readSecond.entries.first().name, StoredName(two));
}

void ZlibZipTest::releaseFinishesAnOpenArchive()
{
    const QString source = At("release/a.txt");
    MakeFile(source, Text(3000));
    const QString archive = At("release/a.zip");
    {
        // The inner block destroys the writer without a close, so its destructor has to finish the
        // archive. The block must end before ReadBack, which would otherwise read an incomplete
        // file.
        ZlibZip zip;
        QCOMPARE(zip.Zip(Open, &archive, 6), 0);
        QCOMPARE(zip.Zip(source, nullptr, 6), 0);
    }
    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 1);
    QCOMPARE(read.entries.first().sha256, FileSha256(source));
}

void ZlibZipTest::nonAsciiNamesAreMarkedUtf8()
{
    const QString source = At(QStringLiteral("Ünïcødé/Grüße € 日本.txt"));
    const QString plain = At(QStringLiteral("Ünïcødé/plain.txt"));
    MakeFile(source, Text(2000));
    MakeFile(plain, Text(100));
    // The archive's own path is non-ASCII as well, so opening it is tested along with the entry
    // names.
    const QString archive = At(QStringLiteral("Ünïcødé/Ärchiv ✓.zip"));

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, 6), 0);
    QCOMPARE(zip.Zip(source, nullptr, 6), 0);
    // This file is stored while the other is deflated, so the UTF-8 mark is checked for both
    // methods. The level counts per file: the archive was opened with 6.
    QCOMPARE(zip.Zip(plain, nullptr, 0), 0);
    QCOMPARE(zip.Zip(Close, &archive, 6), 0);
    QVERIFY(QFileInfo::exists(archive));

    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 2);
    // Both names hold the non-ASCII folder; Python decodes them as UTF-8 only when bit 11 is set.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(read.entries[i].flags & 0x800, 0x800);
        QCOMPARE(read.entries[i].name, StoredName(i == 0 ? source : plain));
    }
    QCOMPARE(read.entries[0].sha256, FileSha256(source));
}

// Extracts archive with Info-ZIP's unzip into folder; returns its output when it failed.
QString ExtractWithInfoZip(const QString& archive, const QString& folder)
{
    QProcess unzip;
    // Errors arrive in the same stream as normal output, so the single readAll below catches both.
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    // -q keeps the output down to complaints, -o overwrites without a prompt that nobody would
    // answer, and -d sets the target folder.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-qo"), archive, QStringLiteral("-d"), folder});
    // -1 waits without a time limit. The wait also returns false when unzip cannot be started, and
    // any exit code but 0, even one for a mere warning, counts as failure.
    if (!unzip.waitForFinished(-1) || unzip.exitCode() != 0)
        return QStringLiteral("unzip failed: ") + QString::fromLocal8Bit(unzip.readAll());
    return QString();
}

void ZlibZipTest::entriesCarryUnixModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("level");
    // The modes are octal literals; without the leading 0 they would be different numbers.
    QTest::newRow("private key 0600") << 0600 << 6;
    QTest::newRow("ordinary 0644") << 0644 << 6;
    QTest::newRow("script 0755, stored") << 0755 << 0;
    QTest::newRow("read-only 0444") << 0444 << 6;
}

void ZlibZipTest::entriesCarryUnixModes()
{
    QFETCH(int, mode);
    QFETCH(int, level);
    // Base 8 makes the folder name readable: mode 0755 gives "modes/755".
    const QString tag = QStringLiteral("modes/%1").arg(mode, 0, 8);
    const QString source = At(tag + "/file");
    MakeFile(source, Text(3000));
    // The mode is set after writing, since a 0444 file could not be opened for writing by an
    // ordinary user. chmod also sets the bits exactly, whereas those of a new file depend on the
    // umask.
    QCOMPARE(::chmod(PathBytes(source).constData(), mode_t(mode)), 0);
    const QString archive = At(tag + ".zip");

    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, level), 0);
    QCOMPARE(zip.Zip(source, nullptr, level), 0);
    QCOMPARE(zip.Zip(Close, &archive, level), 0);

    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 1);
    QCOMPARE(read.entries.first().system, 3);  // made by Unix
    // The upper 16 bits hold the Unix mode with its file type: for 0644 that is 0100644, the
    // regular-file bit plus the permissions.
    QCOMPARE(read.entries.first().externalAttributes >> 16, quint32(S_IFREG | mode));

    // Info-ZIP restores the bits.
    const QString out = At(tag + "-out");
    const QString failed = ExtractWithInfoZip(archive, out);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    struct stat restored {};
    // unzip recreates the whole stored path below the target folder, so the file lies at out plus
    // the stored name and not directly in out.
    QCOMPARE(::stat(PathBytes(out + "/" + StoredName(source)).constData(), &restored), 0);
    // The mask drops the file type and keeps the permission bits, the only part that mode holds.
    QCOMPARE(int(restored.st_mode & 07777), mode);
}

void ZlibZipTest::nameBytesAreKept_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("utf8Flag");
    // A lone 0xE9 followed by '.' is not valid UTF-8, so the entry must not claim to be.
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.txt") << false;
    // These three bytes are valid UTF-8 for the very character that decoders put in place of bad
    // input. Finding it in a decoded name therefore does not prove that the bytes were invalid,
    // and the flag must be set.
    QTest::newRow("U+FFFD itself") << QByteArray("caf\xef\xbf\xbd.txt") << true;
    // The literal is split because a hex escape takes in all hex digits that follow: "\x9fe" would
    // be read as one escape. The same goes for "\x80" and "b" below.
    QTest::newRow("UTF-8 umlauts") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e.txt") << true;
    QTest::newRow("lone continuation byte") << QByteArray("a\x80" "b") << false;
    QTest::newRow("backslash") << QByteArray("a\\b.txt") << false;
}

void ZlibZipTest::nameBytesAreKept()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, utf8Flag);
    // The hex form of the tag adds only ASCII letters and digits to the path, so the flag of a row
    // depends on the file name under test and not on the folder.
    const QString folder = At(QStringLiteral("bytes/") + QByteArray(QTest::currentDataTag()).toHex());
    QVERIFY(QDir().mkpath(folder));
    // PathFromBytes and PathBytes must undo each other for any bytes, or the file created below
    // would not be the one ZlibZip is asked to read.
    const QString source = folder + u'/' + PathFromBytes(name);
    // Appending the name gives each row different content, so data from another row would not
    // match.
    const QByteArray content = Text(777) + name;
    {
        // Plain POSIX calls take the name as bytes, which is why MakeFile is not used here.
        const int fd = ::open(PathBytes(source).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
    }
    // Declared before the guard, which captures it by reference and runs on every way out of the
    // test, a failed check included.
    const QString out = folder + "-out";
    // Qt's own removal cannot name files whose names are not UTF-8.
    const auto cleanUp = qScopeGuard([&] { QProcess::execute(QStringLiteral("rm"), {"-rf", folder, out}); });
    const QString archive = folder + ".zip";
    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, 6), 0);
    QCOMPARE(zip.Zip(source, nullptr, 6), 0);
    QCOMPARE(zip.Zip(Close, &archive, 6), 0);

    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 1);
    // The raw bytes are compared, since a decoded string could hide a byte that was replaced on
    // the way.
    QCOMPARE(read.entries.first().rawName, PathBytes(ZlibZip::EntryName(source)));
    QVERIFY(read.entries.first().rawName.endsWith(name));
    QCOMPARE(bool(read.entries.first().flags & 0x800), utf8Flag);
    QCOMPARE(read.entries.first().sha256, Sha256(content));

    // Info-ZIP extracts the file under the very same bytes.
    const QString failed = ExtractWithInfoZip(archive, out);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    struct stat extracted {};
    QCOMPARE(::stat((PathBytes(out) + '/' + read.entries.first().rawName).constData(), &extracted), 0);
    QCOMPARE(qint64(extracted.st_size), qint64(content.size()));
}

void ZlibZipTest::entryNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("posix full path") << "/home/me/docs/a.txt" << "home/me/docs/a.txt";
    // The drive colon becomes '~', and after a drive letter backslashes count as separators even
    // on Linux: "C:\data\x.txt" gives "C~/data/x.txt".
    QTest::newRow("windows drive path") << "C:\\data\\x.txt" << "C~/data/x.txt";
    QTest::newRow("drive with slashes") << "D:/work/a.txt" << "D~/work/a.txt";
    QTest::newRow("drive root file") << "E:\\x.txt" << "E~/x.txt";
    // All leading separators go, not just one, so the stored name is relative.
    QTest::newRow("doubled leading separator") << "//srv/share/f" << "srv/share/f";
    QTest::newRow("relative path") << "docs/a.txt" << "docs/a.txt";
    QTest::newRow("non-ASCII") << QStringLiteral("/home/me/Grüße.txt") << QStringLiteral("home/me/Grüße.txt");
#ifndef Q_OS_WIN
    // On Linux '\' is an ordinary character of a file name, not a separator.
    QTest::newRow("backslash in a posix name") << "/home/me/a\\b.txt" << "home/me/a\\b.txt";
#else
    QTest::newRow("UNC path") << "\\\\srv\\share\\f" << "srv/share/f";
#endif
}

void ZlibZipTest::entryNames()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(ZlibZip::EntryName(path), name);
}

void ZlibZipTest::dosDateTime_data()
{
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("ordinary") << QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9))
                              << QList<int>{2004, 3, 5, 14, 7, 8};
    QTest::newRow("even second") << QDateTime(QDate(2023, 11, 30), QTime(0, 0, 42))
                                 << QList<int>{2023, 11, 30, 0, 0, 42};
    QTest::newRow("first DOS second") << QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0))
                                      << QList<int>{1980, 1, 1, 0, 0, 0};
    // DOS years are 7 bits counted from 1980 and so end at 2107. Earlier times must be raised to
    // the first moment of 1980 and not wrap round to a late year.
    QTest::newRow("just before 1980") << QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59))
                                      << QList<int>{1980, 1, 1, 0, 0, 0};
    QTest::newRow("1970") << QDateTime(QDate(1970, 1, 2), QTime(12, 0, 0))
                          << QList<int>{1980, 1, 1, 0, 0, 0};
    QTest::newRow("last DOS second") << QDateTime(QDate(2107, 12, 31), QTime(23, 59, 59))
                                     << QList<int>{2107, 12, 31, 23, 59, 58};
    // Times past the end must drop to the last one that can be stored, whose seconds are 58
    // because they count in twos.
    QTest::newRow("just after the range") << QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0))
                                          << QList<int>{2107, 12, 31, 23, 59, 58};
    QTest::newRow("far future") << QDateTime(QDate(2200, 6, 15), QTime(10, 30, 0))
                                << QList<int>{2107, 12, 31, 23, 59, 58};
}

void ZlibZipTest::dosDateTime()
{
    QFETCH(QDateTime, modified);
    QFETCH(QList<int>, expected);
    const QString source = At(QStringLiteral("dates/%1.txt").arg(QTest::currentDataTag()));
    MakeFile(source, Text(10), modified);
    // Makes sure that the file system really kept the date. If it could not hold one such as 2200,
    // the checks below would test some other time.
    QCOMPARE(QFileInfo(source).lastModified(), modified);

    const std::optional<quint32> dos = ZlibZip::FileDosDateTime(source);
    QVERIFY(dos.has_value());
    const quint32 v = *dos;
    // Shifts bind tighter than &, so each field is shifted down first and then masked. For
    // 2004-03-05 14:07:08 the value is 0x306570E4: v >> 25 is 24, giving 2004, and the low five
    // bits are 4, giving 8 seconds.
    const QList<int> fields = {int(v >> 25) + 1980, int(v >> 21 & 15), int(v >> 16 & 31),
                               int(v >> 11 & 31), int(v >> 5 & 63), int(v & 31) * 2};
    QCOMPARE(fields, expected);

    // The date an independent reader finds in the archive is the same.
    const QString archive = At(QStringLiteral("dates/%1.zip").arg(QTest::currentDataTag()));
    ZlibZip zip;
    QCOMPARE(zip.Zip(Open, &archive, 6), 0);
    QCOMPARE(zip.Zip(source, nullptr, 6), 0);
    QCOMPARE(zip.Zip(Close, &archive, 6), 0);
    const ReadArchive read = ReadBack(archive);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.entries.size(), 1);
    QCOMPARE(read.entries.first().dateTime, expected);
}

void ZlibZipTest::dosDateTimeOfMissingFile()
{
    // A missing file must give no value at all, so that a caller can tell it from a file dated
    // 1980.
    QVERIFY(!ZlibZip::FileDosDateTime(At("no/such/file.txt")).has_value());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ZlibZipTest)
#include "test_zlibzip.moc"
