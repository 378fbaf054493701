// ZipReader against archives another writer made (Python's zipfile, 7-Zip for encrypted ones):
// every entry read back on several workers, in order, byte for byte; a damaged entry fails alone
// and is named; a wrong password is told apart from damage.
#include "platform/Error.h"
#include "zip/ZipAes.h"
#include "zip/ZipReader.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

// What entry i holds in the archives the script below writes: a line repeated, every fifth entry
// stored rather than deflated, entry 1000 large enough to be streamed.
QByteArray Content(int i)
{
    // 46 bytes repeated 200,000 times make 9.2 million.
    if (i == 1000)
        return QByteArray("large entry line of text, with its number ").append(QByteArray::number(i)).repeated(200000);
    // Multiples of 97, such as 0, 97 and 194, give empty entries, so these are read back as well.
    return QByteArray("entry ").append(QByteArray::number(i)).append('\n').repeated(i % 97);
}

// content() must give the same bytes as Content above, since only the path and the count are
// passed to the script. The tests also rely on the d{i % 13}/f{i}.txt names and on every fifth
// entry being stored. The raw literal ends at the first closing parenthesis followed by a double
// quote, so the script must not contain that pair.
const char* Writer = R"(
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
def content(i):
    if i == 1000:
        return (b"large entry line of text, with its number " + str(i).encode()) * 200000
    return (b"entry " + str(i).encode() + b"\n") * (i % 97)
with zipfile.ZipFile(path, "w") as z:
    for i in range(count):
        method = zipfile.ZIP_STORED if i % 5 == 0 else zipfile.ZIP_DEFLATED
        z.writestr(zipfile.ZipInfo(f"d{i % 13}/f{i}.txt", (2020, 1, 2, 3, 4, 6)), content(i), method)
)";

// Runs the script in a Python process and waits up to two minutes for it; what Python writes to
// its error output becomes the failure message.
void WriteArchive(const QString& path, int count)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(Writer), path, QString::number(count)});
    QVERIFY(python.waitForFinished(120000));
    QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
}

// Collects what ReadEntries hands over, and checks that Done comes in order.
class Collector : public ZipEntryHandler {
public:
    // Both lists get their full length before the read, so Data only indexes into them and
    // positions must stay below count.
    explicit Collector(std::size_t count) : data(count), ended(count, false) {}
    void Data(std::size_t position, const char* bytes, qint64 size, bool end) override
    {
        // A streamed entry arrives in several calls, so the bytes are appended; end comes with the
        // last of them.
        data[position].append(bytes, size);
        if (end)
            ended[position] = true;
    }
    void Done(std::size_t position, std::exception_ptr failure) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        order.push_back(position);
        // An exception_ptr can only be looked into by throwing it again. ZipWrongPassword must be
        // caught here too, as the encrypted test finds its message among the failures. An
        // exception that is not a ZipReadError would leave Done.
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const ZipReadError& e) {
                failures.append(e.Message());
            }
        }
    }
    std::vector<QByteArray> data;
    std::vector<bool> ended;
    std::vector<std::size_t> order;
    QStringList failures;
    std::mutex lock;
};

// Lists the indexes 0 to n - 1 in archive order, so a position handed to the Collector equals the
// entry's index. The tests depend on that when they compare data[i] with entry i.
std::vector<std::size_t> AllOf(const ZipReader& reader)
{
    std::vector<std::size_t> indexes(reader.Entries().size());
    for (std::size_t i = 0; i < indexes.size(); ++i)
        indexes[i] = i;
    return indexes;
}

// Flips one byte in the middle of the data of the entry at index.
void FlipByteOf(const QString& path, const ZipReader& reader, std::size_t index)
{
    const ZipReaderEntry& entry = reader.Entries()[index];
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Bytes 26 to 29 of a local header hold the lengths of the name and of the extra field, two
    // little-endian bytes each, and the data follows the fixed 30 bytes and both fields. For
    // d9/f2999.txt, 12 characters and no extra field, it starts at HeaderOffset + 42. The lengths
    // are read from the file because the extra field of the central directory may differ from the
    // local one.
    QVERIFY(file.seek(qint64(entry.HeaderOffset) + 26));
    const QByteArray lengths = file.read(4);
    const qint64 data = qint64(entry.HeaderOffset) + 30 + quint8(lengths[0]) + (quint8(lengths[1]) << 8)
        + quint8(lengths[2]) + (quint8(lengths[3]) << 8);
    // The entry must not be empty, or this would point past its data. In an encrypted entry the
    // middle lies between the 18 bytes in front and the 10-byte code behind, once it holds eight
    // bytes of data or more.
    const qint64 at = data + qint64(entry.CompressedSize) / 2;
    QVERIFY(file.seek(at));
    const char byte = file.read(1)[0];
    // Reading the byte moved the file position on by one, so it is set back before the write.
    QVERIFY(file.seek(at));
    QCOMPARE(file.write(QByteArray(1, char(byte ^ 0x20))), qint64(1));
}

// Writes files named for their contents into dir and an AES-256 zip of them with 7-Zip.
void WriteEncryptedArchive(const QString& dir, const QString& path, const QMap<QString, QByteArray>& files,
                           const QString& level)
{
    // The arguments go to the program without a shell, so the space in the password needs no
    // quotes.
    QStringList arguments{QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"), level,
                          QStringLiteral("-pSecret word"), path};
    for (auto it = files.begin(); it != files.end(); ++it) {
        // The file is closed at the end of each round, so its bytes are on disk before 7-Zip
        // starts.
        QFile file(dir + u'/' + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
        arguments << it.key();
    }
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz")).isEmpty() ? QStringLiteral("7z")
                                                                                            : QStringLiteral("7zz");
    QProcess tool;
    // The names are given relative to this directory, so the entries are called a.txt and not by a
    // full path.
    tool.setWorkingDirectory(dir);
    tool.start(sevenZip, arguments);
    QVERIFY(tool.waitForFinished(120000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardOutput().constData());
}

// Makes one key maker and gives it as the answer for whatever entry is asked about; copies of the
// returned function share it.
ZipPasswordSource PasswordIs(const QByteArray& password)
{
    auto keys = std::make_shared<const AesKeyMaker>(password);
    return [keys](const ZipPasswordCheck&) { return keys; };
}

// Asks for a stop at the very first report, however few bytes were read.
class StopAtOnce : public TransferWatch {
public:
    bool Continue(qint64) override { return false; }
};

}  // namespace

// Each test writes an archive into a temporary directory of its own, so nothing carries over from
// one to the next. Where damage is tested, a reader of the intact archive supplies the offsets,
// the file is changed in place without altering a length, and a new reader then opens it.
// ReadEntries reports through a Collector, whose lists are looked at only once the call has
// returned or thrown.
class ZipReaderTest : public QObject {
    Q_OBJECT

private slots:
    void readsEveryEntryInOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("workers");
        QTest::newRow("3000 entries, one worker") << 3000 << 1;
        QTest::newRow("3000 entries, four workers") << 3000 << 4;
        // Past 65,535 entries the archive needs its zip64 end records.
        QTest::newRow("70000 entries, zip64 end records") << 70000 << 0;
    }

    void readsEveryEntryInOrder()
    {
        QFETCH(int, count);
        QFETCH(int, workers);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.zip"));
        WriteArchive(path, count);
        ZipReader reader(path);
        QCOMPARE(reader.Entries().size(), std::size_t(count));
        // Spot checks of the script's rules: 7 % 13 gives the folder d7, 10 is a multiple of five
        // and so stored as method 0, 11 is not and is deflated as method 8.
        QCOMPARE(reader.Entries()[7].Name, QStringLiteral("d7/f7.txt"));
        QCOMPARE(reader.Entries()[10].Method, quint16(0));
        QCOMPARE(reader.Entries()[11].Method, quint16(8));
        // The braces matter: with parentheses this line would declare a function that takes a
        // parameter called count.
        Collector collector{std::size_t(count)};
        reader.ReadEntries(AllOf(reader), collector, nullptr, workers);
        QVERIFY2(collector.failures.isEmpty(), qPrintable(collector.failures.join(u'\n')));
        QCOMPARE(collector.order.size(), std::size_t(count));
        for (int i = 0; i < count; ++i) {
            QCOMPARE(collector.order[std::size_t(i)], std::size_t(i));
            // This holds for empty entries such as 0 and 97 too: Data must be called with end set
            // even when there are no bytes.
            QVERIFY(collector.ended[std::size_t(i)]);
            // Compared by hand so that a failure gives the entry's index.
            if (collector.data[std::size_t(i)] != Content(i))
                QFAIL(qPrintable(QStringLiteral("entry %1 differs").arg(i)));
        }
        // One entry on its own gives the same bytes.
        QByteArray large;
        reader.ReadEntry(1000, [&large](const char* data, qint64 size) { large.append(data, size); });
        QCOMPARE(large, Content(1000));
    }

    void damagedEntriesFailAlone_data()
    {
        QTest::addColumn<bool>("names");
        QTest::newRow("names kept") << true;
        // A reader without names still names a failing entry, from its local header.
        QTest::newRow("names not kept") << false;
    }

    void damagedEntriesFailAlone()
    {
        QFETCH(bool, names);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.zip"));
        WriteArchive(path, 3000);
        {
            // A flipped byte moves nothing, so the offsets of this one reader hold for both
            // changes.
            const ZipReader intact(path);
            FlipByteOf(path, intact, 2999);  // the last entry, read with its neighbours
            FlipByteOf(path, intact, 1000);  // the large one, streamed
        }
        ZipReader reader(path, nullptr, names ? ZipNames::Kept : ZipNames::NotKept);
        QCOMPARE(reader.Entries()[7].Name.isEmpty(), !names);
        Collector collector(3000);
        reader.ReadEntries(AllOf(reader), collector);
        QCOMPARE(collector.order.size(), std::size_t(3000));
        // Failures are noted in the order of Done, so entry 1000 comes first although it was
        // damaged second. The folders follow from 1000 % 13 = 12 and 2999 % 13 = 9.
        QCOMPARE(collector.failures.size(), 2);
        QVERIFY2(collector.failures[0].startsWith(QStringLiteral("d12/f1000.txt in ")), qPrintable(collector.failures[0]));
        QVERIFY2(collector.failures[1].startsWith(QStringLiteral("d9/f2999.txt in ")), qPrintable(collector.failures[1]));
        // The damaged entry must never be marked as ended, while 2998, its neighbour, has to come
        // through whole.
        QVERIFY(!collector.ended[2999]);
        QCOMPARE(collector.data[2998], Content(2998));
        // Without a callback the data goes nowhere, yet the entry is still read and checked.
        QVERIFY_THROWS_EXCEPTION(ZipReadError, reader.ReadEntry(2999, nullptr));
    }

    // A streamed entry whose compressed data turns to rubbish, or never reaches its last block,
    // fails with its name; the inflater never loops on input that cannot end.
    void brokenStreamedEntryFails_data()
    {
        QTest::addColumn<QByteArray>("pattern");  // written over the data, repeated to its end
        QTest::addColumn<bool>("fromMiddle");     // from the middle of the data, else from its start
        QTest::newRow("zeros from the middle") << QByteArray(1, '\0') << true;
        QTest::newRow("0xff from the middle") << QByteArray(1, '\xff') << true;
        // Empty stored blocks, none of them the last: valid deflate data that never ends.
        QTest::newRow("no last block") << QByteArray("\x00\x00\x00\xff\xff", 5) << false;
    }

    void brokenStreamedEntryFails()
    {
        QFETCH(QByteArray, pattern);
        QFETCH(bool, fromMiddle);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.zip"));
        // 1001 is the smallest count that includes entry 1000, which is then the last one before
        // the central directory.
        WriteArchive(path, 1001);
        {
            const ZipReader intact(path);
            const ZipReaderEntry& entry = intact.Entries()[1000];
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(qint64(entry.HeaderOffset) + 26));
            const QByteArray lengths = file.read(4);
            const qint64 data = qint64(entry.HeaderOffset) + 30 + quint8(lengths[0]) + (quint8(lengths[1]) << 8) +
                                quint8(lengths[2]) + (quint8(lengths[3]) << 8);
            const qint64 from = fromMiddle ? qint64(entry.CompressedSize) / 2 : 0;
            const qint64 count = qint64(entry.CompressedSize) - from;
            QVERIFY(file.seek(data + from));
            // The division rounds down, so the write cannot run past the entry's data into the
            // central directory. A 5-byte pattern over 12 bytes would write 10 and leave the last
            // two as they were.
            QCOMPARE(file.write(pattern.repeated(int(count / pattern.size()))), count - count % pattern.size());
        }
        ZipReader reader(path);
        // Caught by hand instead of with QVERIFY_THROWS_EXCEPTION, because the message has to be
        // looked at as well.
        try {
            reader.ReadEntry(1000, nullptr);
            QFAIL("a broken entry was read as whole");
        } catch (const ZipReadError& e) {
            QVERIFY2(e.Message().startsWith(QStringLiteral("d12/f1000.txt in ")), qPrintable(e.Message()));
        }
    }

    void unreadableArchivesAreNamed_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        // These 49 bytes are more than the 22 of the smallest end record, so the length alone does
        // not give the file away.
        QTest::newRow("not a zip archive") << QByteArray("just some text, long enough to hold an end record");
        // The word is not written to the file; the test takes it as the sign to make a real
        // archive and shorten it.
        QTest::newRow("cut short") << QByteArray("cut");
    }

    void unreadableArchivesAreNamed()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.zip"));
        if (!content.isEmpty()) {
            if (content == "cut") {
                WriteArchive(path, 300);
                // Takes off the 22-byte end record and the last 18 bytes of the central directory
                // before it.
                QVERIFY(QFile::resize(path, QFileInfo(path).size() - 40));
            } else {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(content);
            }
        }
        try {
            // The constructor alone must fail, as no entry is asked for.
            ZipReader reader(path);
            QFAIL("an unreadable archive was read");
        } catch (const ZipReadError& e) {
            QVERIFY2(e.Message().contains(path), qPrintable(e.Message()));
        }
    }

    void encryptedEntriesReadBack_data()
    {
        QTest::addColumn<QString>("level");
        QTest::newRow("stored") << QStringLiteral("-mx0");
        QTest::newRow("deflated") << QStringLiteral("-mx5");
    }

    void encryptedEntriesReadBack()
    {
        QFETCH(QString, level);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("enc.zip"));
        // b.txt is large enough to be streamed; the others are read together.
        const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), QByteArray("first small file\n").repeated(50)},
                                              {QStringLiteral("b.txt"), Content(1000)},
                                              {QStringLiteral("c.txt"), QByteArray("third\n")},
                                              {QStringLiteral("empty.txt"), QByteArray()}};
        WriteEncryptedArchive(dir.path(), path, files, level);
        const QByteArray plainBytes = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // This tells most in the stored row, where the text would stand in the archive as it is if
        // nothing had been encrypted.
        QVERIFY(!plainBytes.contains("first small file"));

        ZipReader reader(path, PasswordIs("Secret word"));
        QCOMPARE(reader.Entries().size(), std::size_t(4));
        // The empty file counts too: it has no data, but its entry is still encrypted.
        for (const ZipReaderEntry& entry : reader.Entries())
            QVERIFY(entry.Encrypted);
        reader.CheckPassword();
        Collector collector(4);
        reader.ReadEntries(AllOf(reader), collector, nullptr, 2);
        QVERIFY2(collector.failures.isEmpty(), qPrintable(collector.failures.join(u'\n')));
        for (std::size_t i = 0; i < 4; ++i) {
            QVERIFY(collector.ended[i]);
            // Looked up by name, so the test does not depend on the order in which 7-Zip wrote the
            // entries.
            QCOMPARE(collector.data[i], files.value(reader.Entries()[i].Name));
        }
        QByteArray one;
        const ZipEntryCheck check = reader.ReadEntry(0, [&one](const char* data, qint64 size) { one.append(data, size); });
        QCOMPARE(one, files.value(reader.Entries()[0].Name));
        QCOMPARE(check.Size, quint64(one.size()));

        // A wrong password is said as such, for every entry and before any data; no password at
        // all is a plain failure.
        ZipReader wrong(path, PasswordIs("Secret wort"));
        QVERIFY_THROWS_EXCEPTION(ZipWrongPassword, wrong.CheckPassword());
        Collector refused(4);
        wrong.ReadEntries(AllOf(wrong), refused);
        QCOMPARE(refused.failures.size(), 4);
        // The message names the archive and not the entry, unlike that of a damaged entry.
        for (const QString& failure : refused.failures)
            QCOMPARE(failure, QStringLiteral("Wrong password for ") + path);
        QVERIFY(refused.data[1].isEmpty());
        ZipReader none(path);
        Collector unread(4);
        // A missing password does not make ReadEntries throw; each entry's failure goes to Done.
        none.ReadEntries(AllOf(none), unread);
        QCOMPARE(unread.failures.size(), 4);
        QVERIFY_THROWS_EXCEPTION(ZipReadError, none.CheckPassword());

        // A changed byte fails its entry by its authentication code, read whole or streamed.
        std::size_t small = 0;
        std::size_t large = 0;
        // FlipByteOf takes an index, so the two entries are found by name first.
        for (std::size_t i = 0; i < 4; ++i) {
            if (reader.Entries()[i].Name == QStringLiteral("a.txt"))
                small = i;
            if (reader.Entries()[i].Name == QStringLiteral("b.txt"))
                large = i;
        }
        FlipByteOf(path, reader, small);
        FlipByteOf(path, reader, large);
        ZipReader changed(path, PasswordIs("Secret word"));
        Collector damaged(4);
        changed.ReadEntries(AllOf(changed), damaged);
        // c.txt and empty.txt, left as they were, must still pass.
        QCOMPARE(damaged.failures.size(), 2);
        for (const QString& failure : damaged.failures)
            QVERIFY2(failure.contains(QStringLiteral("damaged or tampered with")), qPrintable(failure));
        // The streamed entry may have handed over data before its code could be checked, so a
        // handler must not take an entry as whole until end is set.
        QVERIFY(!damaged.ended[small] && !damaged.ended[large]);
    }

    void stopEndsTheRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.zip"));
        WriteArchive(path, 3000);
        ZipReader reader(path);
        Collector collector(3000);
        StopAtOnce stop;
        // Unlike a damaged entry, a stop leaves ReadEntries itself as an exception.
        QVERIFY_THROWS_EXCEPTION(TransferStopped, reader.ReadEntries(AllOf(reader), collector, &stop));
        // Entries not reached by the stop get no Done at all, so a handler cannot count on one
        // call for each entry.
        QVERIFY(collector.order.size() < 3000);
    }
};

QTEST_GUILESS_MAIN(ZipReaderTest)
#include "test_zipreader.moc"
