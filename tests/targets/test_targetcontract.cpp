// The contract of Target: one table of rows (the test functions) run against every store (the
// columns, one data row each) with a real store behind it. A new store joins by adding its column
// to Columns(); a row a store cannot take part in (a local folder has no server to cut a transfer)
// says so with a skip.
#include "platform/FileServices.h"
#include "platform/PathText.h"
#include "sets/FRSetDataUnit.h"
#include "support/support_ftpserver.h"
#include "targets/ContentDigest.h"
#include "targets/Target.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// What a row may ask of the store behind a column.
struct Options {
    qint64 CutAfter = 0;         // the server cuts an upload's data connection after this many bytes
    QStringList Hash{};          // checksum commands a server offers
};

// A store that runs: a way to open a connection to it, and the folder on disk behind its base, for
// checks the store itself cannot make (no temporary left anywhere).
struct Started {
    std::shared_ptr<void> Keep;                      // the server or folder; goes with the store
    std::function<std::unique_ptr<Target>()> Open;   // a new, opened Target on it
    QString Disk;                                    // the base as a folder on this computer
};

struct Column {
    QString Name;
    bool ServerCuts = false;  // a server that can cut a transfer (Options::CutAfter)
    bool Hashes = false;      // a store that can offer checksums (Options::Hash)
    // Starts the store; nothing, with why, when it could not be started.
    std::function<std::optional<Started>(const Options&, QString& why)> Start;
};

constexpr int WaitMs = 20000;

std::unique_ptr<Target> Opened(const SetData& set)
{
    std::unique_ptr<Target> target = OpenTarget(set);
    target->SetTimeout(WaitMs);
    target->Open();
    return target;
}

// An FTP server, plain or over TLS, as a set names it.
std::optional<Started> StartFtp(const Options& options, bool tls, QString& why)
{
    static QTemporaryDir certificates;
    static QString pem;
    static QString fingerprint;
    if (tls && pem.isEmpty()) {
        pem = certificates.filePath(QStringLiteral("server.pem"));
        fingerprint = MakeCertificate(pem, QStringLiteral("nas.test"), &why);
        if (fingerprint.isEmpty()) {
            pem.clear();
            return std::nullopt;
        }
    }
    FtpTestServer::Behaviour behaviour;
    behaviour.DropDataAfter = options.CutAfter;
    behaviour.Hash = options.Hash;
    if (tls)
        behaviour.Tls = pem;
    auto server = std::make_shared<FtpTestServer>(behaviour);
    if (!server->Start()) {
        why = server->ErrorText();
        return std::nullopt;
    }
    SetData set;
    set.TargetPath = ToNativeSeparators(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/store/base")
                                            .arg(FtpTestServer::User, FtpTestServer::Password)
                                            .arg(server->Port()));
    set.FtpTls = tls ? 1 : 0;
    set.FtpCert = tls ? fingerprint : QString();
    const QString disk = server->Home() + QStringLiteral("/store/base");
    QDir().mkpath(disk);
    return Started{server, [set] { return Opened(set); }, disk};
}

// Every store, one column each.
const std::vector<Column>& Columns()
{
    static const std::vector<Column> columns{
        {QStringLiteral("local folder"), false, false,
         [](const Options&, QString& why) -> std::optional<Started> {
             auto folder = std::make_shared<QTemporaryDir>();
             if (!folder->isValid()) {
                 why = folder->errorString();
                 return std::nullopt;
             }
             SetData set;
             set.TargetPath = folder->filePath(QStringLiteral("base"));
             QDir().mkpath(set.TargetPath);
             return Started{folder, [set] { return Opened(set); }, set.TargetPath};
         }},
        {QStringLiteral("ftp"), true, true,
         [](const Options& options, QString& why) { return StartFtp(options, false, why); }},
        {QStringLiteral("ftp over TLS"), true, true,
         [](const Options& options, QString& why) { return StartFtp(options, true, why); }},
    };
    return columns;
}

void AddColumns()
{
    QTest::addColumn<int>("column");
    for (std::size_t i = 0; i < Columns().size(); ++i)
        QTest::newRow(qPrintable(Columns()[i].Name)) << int(i);
}

// Counts the bytes a transfer reports; says stop once StopAfter bytes went (0: never).
class CountingWatch : public TransferWatch {
public:
    qint64 Bytes = 0;
    qint64 StopAfter = 0;
    bool Continue(qint64 bytes) override
    {
        Bytes += bytes;
        return StopAfter == 0 || Bytes < StopAfter;
    }
};

QByteArray ReadBack(Target& target, const QString& path, TransferWatch* watch = nullptr)
{
    QByteArray data;
    target.Read(path, [&data](const char* bytes, qint64 size) { data.append(bytes, size); }, watch);
    return data;
}

// Every file below folder on disk, relative to it, sorted; hidden names too.
QStringList FilesOnDisk(const QString& folder)
{
    QStringList files;
    const QDir base(folder);
    std::function<void(const QString&)> walk = [&](const QString& path) {
        for (const QFileInfo& info : QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (info.isDir())
                walk(info.filePath());
            else
                files << base.relativeFilePath(info.filePath());
        }
    };
    walk(folder);
    files.sort();
    return files;
}

}  // namespace

class TargetContractTest : public QObject {
    Q_OBJECT

    QTemporaryDir sources;

    // A local file of data to put, at name in the sources, with its time set to time (when valid).
    QString Source(const QString& name, const QByteArray& data, const QDateTime& time = QDateTime())
    {
        const QString path = sources.filePath(name);
        QDir().mkpath(FolderPart(path));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
            return QString();
        file.close();
        if (time.isValid())
            SetModificationTime(path, time.toMSecsSinceEpoch() * 1000000);
        return path;
    }

    // The column's store started with options; skips the row where the store cannot take it.
    std::optional<Started> Start(int column, const Options& options = {})
    {
        QString why;
        std::optional<Started> started = Columns()[std::size_t(column)].Start(options, why);
        if (!started)
            qWarning("%s could not be started: %s", qPrintable(Columns()[std::size_t(column)].Name), qPrintable(why));
        return started;
    }

private slots:
    // Put a file, then replace it: the new file takes the name only complete; while it goes, the
    // old one is whole where the store keeps it; the store reads both back byte for byte, and
    // the bytes sent and the progress add up to the file.
    void putAndReplace_data() { AddColumns(); }
    void putAndReplace()
    {
        QFETCH(int, column);
        const auto store = Start(column);
        QVERIFY(store);
        const std::unique_ptr<Target> target = store->Open();
        const QByteArray first = NoiseBytes(300 * 1024, 1);
        const QByteArray second = NoiseBytes(3 * 1024 * 1024 + 17, 2);
        target->MakeFolders(QStringLiteral("Docs/a"));
        SourceFile one(Source(QStringLiteral("put/one.bin"), first));
        target->Put(one, QStringLiteral("Docs/a/file.bin"), nullptr);
        QCOMPARE(ReadBack(*target, QStringLiteral("Docs/a/file.bin")), first);

        SourceFile two(Source(QStringLiteral("put/two.bin"), second));
        CountingWatch watch;
        qint64 sent = 0;
        bool looked = false;
        target->Put(two, QStringLiteral("Docs/a/file.bin"), &watch, [&](const char*, qint64 size) {
            sent += size;
            if (!looked && sent > 1024 * 1024) {
                looked = true;
                QCOMPARE(ReadBytes(store->Disk + QStringLiteral("/Docs/a/file.bin")), first);
            }
        });
        QVERIFY(looked);
        QCOMPARE(sent, qint64(second.size()));
        QCOMPARE(watch.Bytes, qint64(second.size()));
        QCOMPARE(ReadBytes(store->Disk + QStringLiteral("/Docs/a/file.bin")), second);
        CountingWatch reading;
        QCOMPARE(ReadBack(*target, QStringLiteral("Docs/a/file.bin"), &reading), second);
        QCOMPARE(reading.Bytes, qint64(second.size()));
        QCOMPARE(FilesOnDisk(store->Disk), QStringList{"Docs/a/file.bin"});
        // A file built by the run goes the same way, and may go by rename.
        const QString built = Source(QStringLiteral("put/built.zip"), first);
        target->PutFile(built, QStringLiteral("Docs.zip"), true, nullptr);
        QVERIFY(!QFile::exists(built));
        QCOMPARE(ReadBack(*target, QStringLiteral("Docs.zip")), first);
        target->Close();
    }

    // A transfer cut by the server, or stopped by its watch, leaves the old file whole and no
    // temporary file behind; a stop is TransferStopped, a cut a TargetError.
    void cutTransfer_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("byServer");
        for (std::size_t i = 0; i < Columns().size(); ++i) {
            QTest::newRow(qPrintable(Columns()[i].Name + QStringLiteral(", stopped"))) << int(i) << false;
            if (Columns()[i].ServerCuts)
                QTest::newRow(qPrintable(Columns()[i].Name + QStringLiteral(", cut by the server"))) << int(i) << true;
        }
    }
    void cutTransfer()
    {
        QFETCH(int, column);
        QFETCH(bool, byServer);
        Options options;
        if (byServer)
            options.CutAfter = 1024 * 1024;
        const auto store = Start(column, options);
        QVERIFY(store);
        const std::unique_ptr<Target> target = store->Open();
        const QByteArray old("the last good backup");
        WriteBytes(store->Disk + QStringLiteral("/file.bin"), old);
        SourceFile big(Source(QStringLiteral("cut/big.bin"), NoiseBytes(4 * 1024 * 1024, 3)));
        CountingWatch watch;
        if (!byServer)
            watch.StopAfter = 512 * 1024;
        bool stopped = false;
        bool failed = false;
        try {
            target->Put(big, QStringLiteral("file.bin"), &watch);
        } catch (const TransferStopped&) {
            stopped = true;
        } catch (const TargetError&) {
            failed = true;
        }
        QCOMPARE(stopped, !byServer);
        QCOMPARE(failed, byServer);
        QCOMPARE(ReadBytes(store->Disk + QStringLiteral("/file.bin")), old);
        QCOMPARE(FilesOnDisk(store->Disk), QStringList{"file.bin"});
        // The store goes on serving after a cut.
        const std::unique_ptr<Target> again = store->Open();
        QCOMPARE(ReadBack(*again, QStringLiteral("file.bin")), old);
    }

    // A listing names every folder before its content, with the sizes of the files and their
    // times as the store keeps them: the file's own time where it keeps that, else about when it
    // arrived. Files of the store's own making are no part of it.
    void listSizesAndTimes_data() { AddColumns(); }
    void listSizesAndTimes()
    {
        QFETCH(int, column);
        const auto store = Start(column);
        QVERIFY(store);
        const std::unique_ptr<Target> target = store->Open();
        const QDateTime fileTime = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        target->MakeFolders(QStringLiteral("tree/below"));
        SourceFile a(Source(QStringLiteral("list/a.txt"), "alpha", fileTime));
        target->Put(a, QStringLiteral("tree/a.txt"), nullptr);
        SourceFile b(Source(QStringLiteral("list/b.txt"), QByteArray(70000, 'b'), fileTime));
        target->Put(b, QStringLiteral("tree/below/b.txt"), nullptr);
        const qint64 after = QDateTime::currentSecsSinceEpoch();

        std::vector<TargetEntry> entries = target->List(QStringLiteral("tree"), true);
        QStringList paths;
        for (const TargetEntry& entry : entries)
            paths << entry.Path + (entry.Folder ? QStringLiteral("/") : QString());
        QCOMPARE(QSet<QString>(paths.begin(), paths.end()),
                 (QSet<QString>{"tree/a.txt", "tree/below/", "tree/below/b.txt"}));
        QVERIFY(paths.indexOf("tree/below/") < paths.indexOf("tree/below/b.txt"));
        for (const TargetEntry& entry : entries) {
            if (entry.Folder)
                continue;
            QCOMPARE(entry.Size, entry.Path.endsWith("a.txt") ? qint64(5) : qint64(70000));
            QVERIFY(entry.Modified.has_value());
            const FileTimeNs time = *entry.Modified;
            switch (target->Precision()) {
            case TimePrecision::Exact:
                QCOMPARE(time, fileTime.toMSecsSinceEpoch() * 1000000);
                break;
            case TimePrecision::HundredNs:
            case TimePrecision::Seconds:
                QCOMPARE(time / 1000000000, fileTime.toSecsSinceEpoch());
                break;
            case TimePrecision::UploadTime:
                QVERIFY2(time / 1000000000 >= before - 2 && time / 1000000000 <= after + 2,
                         qPrintable(QString::number(time)));
                break;
            }
        }
        // Not recursive: one level; a folder that is not there: nothing.
        QCOMPARE(int(target->List(QStringLiteral("tree"), false).size()), 2);
        QVERIFY(target->List(QStringLiteral("nowhere"), true).empty());
        const std::optional<TargetEntry> one = target->Stat(QStringLiteral("tree/below/b.txt"));
        QVERIFY(one && !one->Folder && one->Size == 70000);
        QVERIFY(!target->Stat(QStringLiteral("tree/none.txt")));
    }

    // Remove takes a file, then its empty folder; what is gone is gone from the listing too.
    void remove_data() { AddColumns(); }
    void remove()
    {
        QFETCH(int, column);
        const auto store = Start(column);
        QVERIFY(store);
        const std::unique_ptr<Target> target = store->Open();
        target->MakeFolders(QStringLiteral("old"));
        SourceFile a(Source(QStringLiteral("remove/a.txt"), "a"));
        target->Put(a, QStringLiteral("old/a.txt"), nullptr);
        target->Remove(QStringLiteral("old/a.txt"));
        QVERIFY(!target->Stat(QStringLiteral("old/a.txt")));
        target->Remove(QStringLiteral("old"));
        QVERIFY(!target->Stat(QStringLiteral("old")));
        QVERIFY(target->List(QString(), true).empty());
        QVERIFY(FilesOnDisk(store->Disk).isEmpty());
        QVERIFY(!QFileInfo::exists(store->Disk + QStringLiteral("/old")));
    }

    // A store that offers a checksum gives the one of the bytes it holds, in the algorithm it names
    // first; one that offers none says so and gives none.
    void checksum_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("algorithm");
        for (std::size_t i = 0; i < Columns().size(); ++i) {
            const QString name = Columns()[i].Name;
            QTest::newRow(qPrintable(name + QStringLiteral(", none offered"))) << int(i) << QStringList() << QString();
            if (!Columns()[i].Hashes)
                continue;
            QTest::newRow(qPrintable(name + QStringLiteral(", SHA-256"))) << int(i) << QStringList{"HASH"} << "SHA-256";
            QTest::newRow(qPrintable(name + QStringLiteral(", MD5"))) << int(i) << QStringList{"XMD5"} << "MD5";
            QTest::newRow(qPrintable(name + QStringLiteral(", CRC32"))) << int(i) << QStringList{"XCRC"} << "CRC32";
        }
    }
    void checksum()
    {
        QFETCH(int, column);
        QFETCH(QStringList, offered);
        QFETCH(QString, algorithm);
        const auto store = Start(column, {.Hash = offered});
        QVERIFY(store);
        const std::unique_ptr<Target> target = store->Open();
        const QByteArray data = NoiseBytes(200 * 1024 + 3, 5);
        SourceFile file(Source(QStringLiteral("hash/") + algorithm + QStringLiteral(".bin"), data));
        target->Put(file, QStringLiteral("h.bin"), nullptr);
        QCOMPARE(target->HashAlgorithm(), algorithm);
        const std::optional<TargetHash> hash = target->Hash(QStringLiteral("h.bin"));
        if (algorithm.isEmpty()) {
            QVERIFY(!hash);
            return;
        }
        QVERIFY(hash);
        QCOMPARE(hash->Algorithm, algorithm);
        ContentDigest expected(algorithm);
        expected.Add(data.constData(), data.size());
        QCOMPARE(hash->Hex, expected.Hex());
    }

    // A local file fetched from the store is the store's file, byte for byte, owner only; a fetch
    // of what is not there leaves no file.
    void fetch_data() { AddColumns(); }
    void fetch()
    {
        QFETCH(int, column);
        const auto store = Start(column);
        QVERIFY(store);
        const std::unique_ptr<Target> target = store->Open();
        const QByteArray data = NoiseBytes(1024 * 1024 + 1, 6);
        SourceFile file(Source(QStringLiteral("fetch/f.bin"), data));
        target->Put(file, QStringLiteral("f.bin"), nullptr);
        const QString local = sources.filePath(QStringLiteral("fetch/back-%1.bin").arg(column));
        CountingWatch watch;
        target->Fetch(QStringLiteral("f.bin"), local, &watch);
        QCOMPARE(ReadBytes(local), data);
        QCOMPARE(watch.Bytes, qint64(data.size()));
        const QString missing = sources.filePath(QStringLiteral("fetch/none-%1.bin").arg(column));
        QVERIFY_THROWS_EXCEPTION(TargetError, target->Fetch(QStringLiteral("none.bin"), missing, nullptr));
        QVERIFY(!QFile::exists(missing));
    }
};

QTEST_GUILESS_MAIN(TargetContractTest)
#include "test_targetcontract.moc"
