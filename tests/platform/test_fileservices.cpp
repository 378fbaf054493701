/*
 * Runs the platform file services against real files, folders and links, and compares what they
 * report or leave behind with what was put there. Each test slot makes its own QTemporaryDir, so
 * nothing passes from one slot or data row to the next. A slot lays out its fixture, calls the
 * service, then reads the result back through the helpers or another service. Slots ending in
 * _data fill the rows that Qt Test feeds one by one to the slot of the same name.
 */
#include "platform/FileServices.h"
#include "platform/PathBytes.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A failed check in here returns from the helper alone: the failure is recorded, but the calling
// slot goes on. The data is flushed when file is destroyed, so a status read after the call sees
// the full size.
void WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(data);
}

// The marker keeps a missing file from passing for an empty one. The "empty" copy row needs this,
// as an absent destination would otherwise equal its empty data.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Everything in a folder whose name begins with the copy's temp prefix.
QStringList Leftovers(const QString& folder)
{
    // The prefix starts with a dot, which hides the names on Unix. Without QDir::Hidden the list
    // would be empty whatever a copy left behind.
    return QDir(folder).entryList({".ferrilo-*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

}  // namespace

class FileServicesTest : public QObject {
    Q_OBJECT
private slots:
    void listingClassifiesEntries()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        WriteFile(root + "/plain.txt", "12345");
        QVERIFY(QDir(root).mkdir("sub"));
        WriteFile(root + "/sub/inner.txt", "x");
        QVERIFY(QFile::link(root + "/plain.txt", root + "/to-file"));
        QVERIFY(QFile::link(root + "/sub", root + "/to-folder"));
        QVERIFY(QFile::link(root + "/nowhere", root + "/dangling"));
        QVERIFY(QFile::link(root + "/loop", root + "/loop"));
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/fifo").constData(), 0600), 0);
#endif

        QMap<QString, FileStatus> found;
        FolderListing listing(root, false);
        QVERIFY(listing.IsOpen());
        FolderEntry entry;
        while (listing.Next(entry))
            found.insert(entry.Name, entry.Status);

        QStringList expectedNames{"plain.txt", "sub", "to-file", "to-folder", "dangling", "loop"};
#ifdef Q_OS_UNIX
        expectedNames << "fifo";
#endif
        // A QMap gives its keys in ascending order, so the expected names must be sorted too.
        // Equal lists also show that "." and ".." are not reported.
        expectedNames.sort();
        QCOMPARE(found.keys(), expectedNames);
        QCOMPARE(found["plain.txt"].Kind, FileKind::File);
        QCOMPARE(found["plain.txt"].Size, 5);
        QCOMPARE(found["sub"].Kind, FileKind::Folder);
        QCOMPARE(found["to-file"].Kind, FileKind::File);  // a link to a file is that file
        QCOMPARE(found["to-file"].Size, 5);
        QCOMPARE(found["to-file"].ModTime, found["plain.txt"].ModTime);
        // A link to a folder is Other and not Folder, so a walk that descends into Folder entries
        // alone stays inside the tree and does not circle through links.
        for (const char* other : {"to-folder", "dangling", "loop"}) {
            if (found.contains(other))
                QVERIFY2(found[other].Kind == FileKind::Other, other);
        }
        // The fifo is made on Unix alone, and operator[] on this non-const map would insert a
        // default entry for an absent name, so contains comes first.
        if (found.contains("fifo"))
            QCOMPARE(found["fifo"].Kind, FileKind::Special);  // never read: it would hang the run
    }

    void listingOpensOnlyFolders()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        WriteFile(root + "/file", "x");
        QVERIFY(QDir(root).mkdir("sub"));
        QVERIFY(QFile::link(root + "/sub", root + "/link"));
        QVERIFY(!FolderListing(root + "/missing", true).IsOpen());
        QVERIFY(!FolderListing(root + "/file", true).IsOpen());
        QVERIFY(!FolderListing(root + "/link", false).IsOpen());  // a link inside a tree is not entered
        QVERIFY(FolderListing(root + "/link", true).IsOpen());    // an item that is a link is followed
    }

    void statusAndAttributes()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        WriteFile(root + "/f", "abc");
        QVERIFY(QFile::link(root + "/f", root + "/l"));
        QCOMPARE(ReadFileStatus(root + "/l").Kind, FileKind::File);
        QCOMPARE(ReadFileStatus(root + "/l").Size, 3);
        QCOMPARE(ReadFileStatus(root).Kind, FileKind::Folder);
        QCOMPARE(ReadFileStatus(root + "/none").Kind, FileKind::Missing);
        QCOMPARE(FileAttributes(root) & FileAttrDirectory, FileAttrDirectory);
        QCOMPARE(FileAttributes(root + "/f") & FileAttrDirectory, 0);
        // -1 has every bit set, so masking it with FileAttrDirectory would make a missing path
        // look like a folder. Compare with -1 before testing bits.
        QCOMPARE(FileAttributes(root + "/none"), -1);
    }

    void copyKeepsDataPermissionsAndTime_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("replaceExisting");
        // 3145745 bytes is an odd size, so a copy that moves power-of-two blocks ends with a short
        // one, which it must neither drop nor pad.
        QByteArray big(3 * 1024 * 1024 + 17, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char((i * 7919) >> 3);
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("small") << QByteArray("hello") << false;
        QTest::newRow("large") << big << false;
        // The destination holds 24 bytes before these 3 arrive. Writing over it in place without
        // cutting it off would leave 21 old bytes at the end.
        QTest::newRow("replaces a longer file") << QByteArray("new") << true;
    }
    void copyKeepsDataPermissionsAndTime()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, replaceExisting);
        QTemporaryDir dir;
        const QString source = dir.path() + "/source";
        const QString destination = dir.path() + "/destination";
        WriteFile(source, data);
        const auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(source, permissions));
        // Has to follow the write, which sets the time to now. The value has digits down to the
        // last place, so a copy that rounded the time would not compare equal.
        SetModificationTime(source, 1234567890123456789);
        if (replaceExisting)
            WriteFile(destination, "an older and longer copy");

        CopyFileReplacing(source, destination);

        QCOMPARE(ReadFile(destination), data);
        QCOMPARE(ReadFileStatus(destination).ModTime, 1234567890123456789);
        // The mask leaves out 0x0700, the bits Qt reports for the user running the test. They are
        // not in permissions (0x7044, or rwxr--r--) but come back set for a file that user owns.
        QCOMPARE(QFile::permissions(destination) & 0x7077, permissions & 0x7077);  // owner, group, other
        QCOMPARE(Leftovers(dir.path()), QStringList());
    }

    void failedCopyLeavesDestinationAsItWas_data()
    {
        QTest::addColumn<QString>("source");       // relative to the temp folder
        QTest::addColumn<QString>("destination");  // relative to the temp folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("source missing") << "missing" << "old" << "No such file or directory";
        QTest::newRow("destination folder is a file") << "new" << "old/x" << "Not a directory";
        QTest::newRow("destination is a folder") << "new" << "folder" << "Is a directory";
#ifdef Q_OS_UNIX
        // Opening a fifo for reading normally waits for a writer, and none comes here. A copy that
        // did not turn it away would hang instead of failing.
        QTest::newRow("source is a fifo") << "fifo" << "old" << "not a regular file";
#endif
    }
    void failedCopyLeavesDestinationAsItWas()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString root = dir.path() + "/";
        WriteFile(root + "new", "new data");
        WriteFile(root + "old", "old data");
        QVERIFY(QDir(root).mkdir("folder"));
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(root + "fifo").constData(), 0600), 0);
#endif
        try {
            CopyFileReplacing(root + source, root + destination);
            QFAIL("no error raised");
        } catch (const FileError& e) {
            QCOMPARE(e.Reason(), reason);
            // The source path is expected even where the destination is at fault, as with "old/x".
            QVERIFY2(e.Message().contains(root + source), qPrintable(e.Message()));
        }
        QCOMPARE(ReadFile(root + "old"), QByteArray("old data"));
        QCOMPARE(ReadFileStatus(root + "folder").Kind, FileKind::Folder);
        // A temp file could lie beside the destination or, when that is a folder, inside it, so
        // both places are searched.
        QCOMPARE(Leftovers(root), QStringList());
        QCOMPARE(Leftovers(root + "folder"), QStringList());
    }

#ifdef Q_OS_LINUX
    void copyReadsFilesThatMisstateTheirSize()
    {
        // procfs reports size 0 and gives nothing to copy_file_range; the copy must still be whole.
        QTemporaryDir dir;
        CopyFileReplacing("/proc/version", dir.path() + "/version");
        // Checked on its own because two empty results would also compare equal below.
        QVERIFY(!ReadFile(dir.path() + "/version").isEmpty());
        QCOMPARE(ReadFile(dir.path() + "/version"), ReadFile("/proc/version"));
    }
#endif

    void makeFolders()
    {
        QTemporaryDir dir;
        const QString deep = dir.path() + "/a/b/c";
        MakeFolders(deep);
        QCOMPARE(ReadFileStatus(deep).Kind, FileKind::Folder);
        MakeFolders(deep + "/");  // existing, with a trailing separator
        WriteFile(dir.path() + "/file", "x");
        try {
            // The path breaks off at "file", yet the message must hold the whole path that was
            // asked for.
            MakeFolders(dir.path() + "/file/sub/more");
            QFAIL("no error raised");
        } catch (const FileError& e) {
            QCOMPARE(e.Reason(), QStringLiteral("Not a directory"));
            QVERIFY(e.Message().contains(dir.path() + "/file/sub/more"));
        }
        try {
            MakeFolders(dir.path() + "/file");
            QFAIL("no error raised");
        } catch (const FileError& e) {
            QCOMPARE(e.Reason(), QStringLiteral("Not a directory"));
        }
    }

    void removeAndSameFile()
    {
        QTemporaryDir dir;
        const QString a = dir.path() + "/a";
        const QString b = dir.path() + "/b";
        WriteFile(a, "1");
        WriteFile(b, "1");
        QVERIFY(SameFile(a, a));
        // Another spelling of one path is the same file, while a and b differ despite equal
        // content: identity decides, not text or bytes. A missing path gives false, not an error.
        QVERIFY(SameFile(a, dir.path() + "/./a"));
        QVERIFY(!SameFile(a, b));
        QVERIFY(!SameFile(a, dir.path() + "/none"));
        RemoveFile(b);
        QVERIFY(!QFile::exists(b));
        RemoveFile(b);  // a missing file is no error
        QVERIFY_THROWS_EXCEPTION(FileError, RemoveFile(dir.path()));
    }

#ifdef Q_OS_LINUX
    // Every path-based service works on paths past the system's limit.
    void pathsPastTheLimit()
    {
        QTemporaryDir dir;
        QString deep = dir.path();
        // Counts encoded bytes, as the system does. Each round adds 251, a slash and a name of
        // 250, which is under the usual limit of 255 for one name. With PATH_MAX at 4096 and a
        // start of 20 bytes, 16 rounds give 4036 and the 17th gives 4287, which ends the loop.
        while (PathBytes(deep).size() <= PATH_MAX)
            deep += "/" + QString(250, u'n');
        MakeFolders(deep);
        QCOMPARE(ReadFileStatus(deep).Kind, FileKind::Folder);
        MakeFolders(deep);  // existing
        // Written at a short path and then copied in, because WriteFile goes through QFile, which
        // cannot open a path this long.
        WriteFile(dir.path() + "/short", "data");
        const QString file = deep + "/f.txt";
        CopyFileReplacing(dir.path() + "/short", file);
        CopyFileReplacing(dir.path() + "/short", file);  // replaces
        QCOMPARE(ReadFileStatus(file).Kind, FileKind::File);
        QCOMPARE(ReadItemStatus(file).Size, 4);
        QCOMPARE(FileAttributes(deep) & FileAttrDirectory, FileAttrDirectory);
        SetModificationTime(file, 1000000000000000000);
        QCOMPARE(ReadFileStatus(file).ModTime, 1000000000000000000);
        {
            // The block ends the life of source before the file is renamed. A read into 8 bytes
            // returns 4, the bytes there were, not the size asked for.
            SourceFile source(file);
            char buffer[8] = {};
            QCOMPARE(source.Read(buffer, sizeof buffer), 4);
            QCOMPARE(QByteArray(buffer, 4), QByteArray("data"));
        }
        CopyFileReplacing(file, dir.path() + "/back");
        QCOMPARE(ReadFile(dir.path() + "/back"), QByteArray("data"));
        QVERIFY(SameFile(file, file));
        QVERIFY(IdentityOf(file).has_value());
        RenameFile(file, deep + "/g.txt");
        QCOMPARE(ReadFileStatus(file).Kind, FileKind::Missing);
        QStringList names;
        FolderListing listing(deep, false);
        FolderEntry entry;
        while (listing.Next(entry))
            names << entry.Name;
        QCOMPARE(names, QStringList{"g.txt"});
        RemoveFile(deep + "/g.txt");
        QCOMPARE(ReadFileStatus(deep + "/g.txt").Kind, FileKind::Missing);
        QCOMPARE(QProcess::execute("rm", {"-rf", dir.path()}), 0);  // QDir stops at the limit
    }

    // A sparse file copies as a sparse file with the same bytes, and the watch hears of every byte.
    void sparseCopyKeepsHoles()
    {
        QTemporaryDir dir;
        const QString source = dir.path() + "/sparse";
        const qint64 size = qint64(64) << 20;
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Growing the file without writing leaves one hole of 64 MiB. The data that follows is
            // 4096 bytes at the middle and "end" in the last three bytes, which stops exactly at
            // size and so does not lengthen the file.
            QVERIFY(file.resize(size));
            QVERIFY(file.seek(size / 2));
            file.write(QByteArray(4096, 'x'));
            QVERIFY(file.seek(size - 3));
            file.write("end");
        }
        struct CountingWatch : TransferWatch {
            qint64 bytes = 0;
            bool Continue(qint64 moved) override
            {
                bytes += moved;
                return true;
            }
        } watch;
        const QString copy = dir.path() + "/copy";
        CopyFileReplacing(source, copy, &watch);
        // Holes count as moved bytes: 67108864 are expected although 4099 were written.
        QCOMPARE(watch.bytes, size);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
        QCOMPARE(qint64(st.st_size), size);
        // On Linux st_blocks counts units of 512 bytes, whatever the file system's block size.
        // With its holes filled the copy would take 131072 units; the limit of 1 MiB is 2048.
        QVERIFY2(qint64(st.st_blocks) * 512 < (qint64(1) << 20), qPrintable(QString::number(st.st_blocks)));
        QCOMPARE(ReadFile(copy), ReadFile(source));
    }

    // A sink sees exactly the bytes of the copy, in order, holes as zeros; a sparse copy stays sparse.
    void copySinkSeesEveryByte_data()
    {
        QTest::addColumn<bool>("sparse");
        QTest::newRow("plain") << false;
        QTest::newRow("sparse") << true;
    }
    void copySinkSeesEveryByte()
    {
        QFETCH(bool, sparse);
        QTemporaryDir dir;
        const QString source = dir.path() + "/source";
        const qint64 size = qint64(8) << 20;
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (sparse) {
                QVERIFY(file.resize(size));
                // size / 3 is 2796202, which lies 2730 bytes into a 4096-byte block. The data
                // starts and ends inside blocks, and the zeros around it must reach the sink too.
                QVERIFY(file.seek(size / 3));
                file.write(QByteArray(5000, 'x'));
                QVERIFY(file.seek(size - 3));
                file.write("end");
            } else {
                for (int i = 0; i < 2000; ++i)
                    file.write(QByteArray::number(i).repeated(700));
            }
        }
        QByteArray seen;
        const QString copy = dir.path() + "/copy";
        // The sink appends in the order it is called, so equality with the source proves order as
        // well as content.
        CopyFileReplacing(source, copy, nullptr, QByteArray(),
                          [&seen](const char* bytes, qint64 count) { seen.append(bytes, count); });
        QCOMPARE(seen, ReadFile(source));
        QCOMPARE(ReadFile(copy), seen);
        // The plain row is left out: it holds 4823000 bytes of data, more than the limit of 1 MiB.
        if (sparse) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
            QVERIFY2(qint64(st.st_blocks) * 512 < (qint64(1) << 20), qPrintable(QString::number(st.st_blocks)));
        }
    }
#endif

    void exactPathsOfPickedNames()
    {
        QTemporaryDir dir;
        const QByteArray root = PathBytes(dir.path());
        // The bytes 0xe9 and 0xe8 are not valid UTF-8 here, so the names are built as bytes and
        // created with mkdir and open.
        const QByteArray latin = root + "/caf\xe9/f\xe8.txt";
        QCOMPARE(::mkdir((root + "/caf\xe9").constData(), 0755), 0);
        const int fd = ::open(latin.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        WriteFile(dir.path() + "/plain.txt", "y");
        // As Qt's dialogs show them: undecodable bytes as replacement characters.
        QCOMPARE(ExactPaths(QFile::decodeName(latin)), QStringList{PathFromBytes(latin)});
        QCOMPARE(ExactPaths(dir.path() + "/plain.txt"), QStringList{dir.path() + "/plain.txt"});
        QCOMPARE(ExactPaths(dir.path() + "/none"), QStringList());
    }

    void fileClockIsNeverAheadOfFileTimes()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 50; ++i) {
            // The clock has to be read before the write. File systems commonly stamp files from a
            // coarse clock that lags by up to a tick, so a finer clock could show a later time
            // than a write that follows it. Fifty rounds meet different points within a tick.
            const FileTimeNs before = FileClockNow();
            WriteFile(dir.path() + "/f", QByteArray::number(i));
            QVERIFY(ReadFileStatus(dir.path() + "/f").ModTime >= before);
        }
    }
};

QTEST_GUILESS_MAIN(FileServicesTest)
#include "test_fileservices.moc"
