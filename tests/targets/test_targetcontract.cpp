// The contract of Target: one table of rows (the test functions) run against every store (the
// columns, one data row each) with a real store behind it. A new store joins by adding its column
// to Columns() with a look at its side; a row a store cannot take part in (a local folder has no
// server to cut a transfer) is left out of that column.
#include "platform/FileServices.h"
#include "platform/PathText.h"
#include "s3/support_s3.h"
#include "sets/FRSetDataUnit.h"
#include "support/support_ftpserver.h"
#include "support/support_sshserver.h"
#include "targets/ContentDigest.h"
#include "targets/LocalTarget.h"
#include "targets/Target.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a row may ask of the store behind a column.
struct Options {
    qint64 CutAfter = 0;         // the server cuts an upload's data connection after this many bytes
    QStringList Hash{};          // checksum commands a server offers
    bool NoRenameOver = false;   // the server will not rename a file onto an existing one
};

// The store's side of its base, seen without the Target under test, for what the store itself
// cannot tell (no temporary left anywhere, the old file whole while a new one goes): the folder on
// disk behind a local folder or a server's home, the bucket through a client of its own.
struct Look {
    // Every file below the base, relative to it, sorted; hidden names and unfinished uploads too.
    std::function<QStringList()> Files;
    std::function<QByteArray(const QString& path)> Bytes;
    // Puts a file there by other means than the Target.
    std::function<void(const QString& path, const QByteArray& data)> Plant;
    // Whether anything is left of the folder path (a directory, or keys below it).
    std::function<bool(const QString& path)> FolderThere;
};

// A store that runs: a way to open a connection to it, and a look at its side.
struct Started {
    std::shared_ptr<void> Keep;                      // the server or folder; goes with the store
    std::function<std::unique_ptr<Target>()> Open;   // a new, opened Target on it
    Look Store;
};

struct Column {
    QString Name;
    bool ServerCuts = false;  // a server that can cut a transfer (Options::CutAfter)
    bool Hashes = false;      // a store that can be told which checksums to offer (Options::Hash), and
                              // that it will not rename onto a file (Options::NoRenameOver)
    QString OwnHash;          // the checksum a store always offers; empty when it offers none
    // Starts the store; nothing, with why, when it could not be started.
    std::function<std::optional<Started>(const Options&, QString& why)> Start;
    bool ListsTimes = true;   // its listings carry the times it keeps (else only Stat gives them)
};

constexpr int WaitMs = 20000;

std::unique_ptr<Target> Opened(const SetData& set)
{
    std::unique_ptr<Target> target = OpenTarget(set);
    target->SetTimeout(WaitMs);
    target->Open();
    return target;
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

Look DiskLook(const QString& folder)
{
    return Look{[folder] { return FilesOnDisk(folder); },
                [folder](const QString& path) { return ReadBytes(folder + u'/' + path); },
                [folder](const QString& path, const QByteArray& data) { WriteBytes(folder + u'/' + path, data); },
                [folder](const QString& path) { return QFileInfo::exists(folder + u'/' + path); }};
}

// The bucket below prefix, through a client of its own on the gateway.
Look BucketLook(const TestGateway& gateway, const QString& bucket, const QString& prefix)
{
    const auto client = [gateway, bucket] {
        auto made = std::make_shared<S3Client>();
        SetUpClient(*made, gateway, bucket);
        return made;
    };
    const QString below = prefix + u'/';
    return Look{
        [client, below] {
            QStringList files;
            const auto made = client();
            made->List(below, [&](const S3Object& object) { files << object.Key.mid(below.size()); });
            // A multipart upload that was never finished or aborted is a temporary left behind.
            made->ListUnfinished(below, [&](const S3Upload& upload) {
                files << QStringLiteral("unfinished upload of ") + upload.Key.mid(below.size());
            });
            files.sort();
            return files;
        },
        [client, below](const QString& path) {
            QByteArray data;
            client()->Get(below + path, [&data](const char* bytes, qint64 size) { data.append(bytes, size); });
            return data;
        },
        [client, below](const QString& path, const QByteArray& data) {
            QTemporaryDir dir;
            const QString local = dir.filePath(QStringLiteral("planted"));
            WriteBytes(local, data);
            const OpenFile file(local);
            client()->Put(file.Fd, below + path, 0);
        },
        [client, below](const QString& path) {
            bool any = false;
            client()->List(below + path + u'/', [&any](const S3Object&) { any = true; });
            return any;
        }};
}

// A bucket of the test gateway (started by the s3gateway fixture), its keys in the environment
// as an unattended run finds them.
std::optional<Started> StartS3(QString& why)
{
    static int stores = 0;
    TestGateway gateway;
    try {
        gateway = RunningGateway();
    } catch (const std::exception& error) {
        why = QString::fromUtf8(error.what());
        return std::nullopt;
    }
    static const QString bucket = [&gateway] {
        const QString name = FreshBucket(QStringLiteral("contract"));
        S3Client client;
        SetUpClient(client, gateway, name);
        client.CreateBucket();
        return name;
    }();
    qputenv("AWS_ACCESS_KEY_ID", gateway.AccessKey);
    qputenv("AWS_SECRET_ACCESS_KEY", gateway.Secret);
    // Each start has a base of its own, as each other column has a fresh folder.
    const QString prefix = QStringLiteral("store%1/base").arg(++stores);
    SetData set;
    set.TargetPath = QStringLiteral("s3://%1:%2/%3/%4").arg(gateway.Host).arg(gateway.Port).arg(bucket, prefix);
    set.S3Http = 1;
    return Started{nullptr, [set] { return Opened(set); }, BucketLook(gateway, bucket, prefix)};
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
    behaviour.NoRenameOver = options.NoRenameOver;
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
    return Started{server, [set] { return Opened(set); }, DiskLook(disk)};
}

// An SSH server, its host key pinned in the set and its authorized key file named there.
std::optional<Started> StartSftp(QString& why)
{
    auto server = std::make_shared<SshTestServer>();
    if (!server->Start()) {
        why = server->ErrorText();
        return std::nullopt;
    }
    SetData set;
    set.TargetPath = QStringLiteral("sftp://127.0.0.1:%1/store/base").arg(server->Port());
    set.SftpKey = server->ClientKey();
    set.SftpHostKey = server->HostFingerprint();
    const QString disk = server->Home() + QStringLiteral("/store/base");
    QDir().mkpath(disk);
    return Started{server, [set] { return Opened(set); }, DiskLook(disk)};
}

// Every store, one column each.
const std::vector<Column>& Columns()
{
    static const std::vector<Column> columns{
        {QStringLiteral("local folder"), false, false, QString(),
         [](const Options&, QString& why) -> std::optional<Started> {
             auto folder = std::make_shared<QTemporaryDir>();
             if (!folder->isValid()) {
                 why = folder->errorString();
                 return std::nullopt;
             }
             SetData set;
             set.TargetPath = folder->filePath(QStringLiteral("base"));
             QDir().mkpath(set.TargetPath);
             return Started{folder, [set] { return Opened(set); }, DiskLook(set.TargetPath)};
         }},
        {QStringLiteral("ftp"), true, true, QString(),
         [](const Options& options, QString& why) { return StartFtp(options, false, why); }},
        {QStringLiteral("ftp over TLS"), true, true, QString(),
         [](const Options& options, QString& why) { return StartFtp(options, true, why); }},
        // A cut SSH connection is the store's own test (a killed server process, not a cut data
        // connection); SFTP offers no checksum.
        {QStringLiteral("sftp"), false, false, QString(), [](const Options&, QString& why) { return StartSftp(why); }},
        // A store's refusal mid-upload is the S3 client's own test (tests/s3); the store's MD5
        // (the ETag of a single-part upload) is always offered.
        // Its listings (ListObjectsV2) do not carry x-amz-meta-mtime, which holds the file's time.
        {QStringLiteral("s3"), false, false, QStringLiteral("MD5"),
         [](const Options&, QString& why) { return StartS3(why); }, false},
    };
    return columns;
}

void AddColumns()
{
    QTest::addColumn<int>("column");
    for (std::size_t i = 0; i < Columns().size(); ++i)
        QTest::newRow(qPrintable(Columns()[i].Name)) << int(i);
}

// Counts the bytes a transfer reports; says stop once StopAfter bytes went (0: never), and calls
// Midway once, in the transfer, when MidwayAfter bytes went.
class Counting : public TransferWatch {
public:
    qint64 Bytes = 0;
    qint64 StopAfter = 0;
    qint64 MidwayAfter = 0;
    std::function<void()> Midway;
    bool Continue(qint64 bytes) override
    {
        Bytes += bytes;
        if (Midway && Bytes >= MidwayAfter) {
            const auto once = std::move(Midway);
            Midway = nullptr;
            once();
        }
        return StopAfter == 0 || Bytes < StopAfter;
    }
};

QByteArray ReadBack(Target& target, const QString& path, TransferWatch* watch = nullptr)
{
    QByteArray data;
    target.Read(path, [&data](const char* bytes, qint64 size) { data.append(bytes, size); }, watch);
    return data;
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
    // Files of every size arrive byte for byte, as the store keeps them and as it reads them back.
    void putKeepsEveryByte_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<qint64>("size");
        for (std::size_t i = 0; i < Columns().size(); ++i) {
            for (const auto& [name, size] : {std::pair{"empty", qint64(0)}, std::pair{"one byte", qint64(1)},
                                             std::pair{"one block and a byte", qint64(64 * 1024 + 1)},
                                             std::pair{"several megabytes", qint64(5 * 1024 * 1024 + 17)}})
                QTest::newRow(qPrintable(Columns()[i].Name + QStringLiteral(", ") + name)) << int(i) << size;
        }
    }
    void putKeepsEveryByte()
    {
        QFETCH(int, column);
        QFETCH(qint64, size);
        const auto store = Start(column);
        QVERIFY(store);
        const std::unique_ptr<Target> target = store->Open();
        const QByteArray bytes = NoiseBytes(size, quint32(size) + 1);
        SourceFile file(Source(QStringLiteral("sizes/%1-%2.bin").arg(column).arg(size), bytes));
        target->Put(file, QStringLiteral("noise.bin"), nullptr);
        QCOMPARE(store->Store.Bytes(QStringLiteral("noise.bin")), bytes);
        QCOMPARE(ReadBack(*target, QStringLiteral("noise.bin")), bytes);
        QCOMPARE(store->Store.Files(), QStringList{"noise.bin"});
    }

    // Put a file, then replace it: the new file takes the name only complete; while it goes, the
    // old one is whole where the store keeps it; the store reads both back byte for byte, and
    // the bytes sent and the progress add up to the file. A shorter file replaces a longer one
    // whole, also on a server that will not rename onto an existing file.
    void putAndReplace_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("noRenameOver");
        for (std::size_t i = 0; i < Columns().size(); ++i) {
            QTest::newRow(qPrintable(Columns()[i].Name)) << int(i) << false;
            if (Columns()[i].Hashes)
                QTest::newRow(qPrintable(Columns()[i].Name + QStringLiteral(", no rename onto a file"))) << int(i) << true;
        }
    }
    void putAndReplace()
    {
        QFETCH(int, column);
        QFETCH(bool, noRenameOver);
        const auto store = Start(column, {.NoRenameOver = noRenameOver});
        QVERIFY(store);
        const std::unique_ptr<Target> target = store->Open();
        const QByteArray first = NoiseBytes(300 * 1024, 1);
        const QByteArray second = NoiseBytes(3 * 1024 * 1024 + 17, 2);
        target->MakeFolders(QStringLiteral("Docs/a"));
        SourceFile one(Source(QStringLiteral("put/one.bin"), first));
        target->Put(one, QStringLiteral("Docs/a/file.bin"), nullptr);
        QCOMPARE(ReadBack(*target, QStringLiteral("Docs/a/file.bin")), first);

        SourceFile two(Source(QStringLiteral("put/two.bin"), second));
        Counting watch;
        QByteArray midway;
        watch.MidwayAfter = 1024 * 1024;
        watch.Midway = [&] { midway = store->Store.Bytes(QStringLiteral("Docs/a/file.bin")); };
        qint64 sent = 0;
        target->Put(two, QStringLiteral("Docs/a/file.bin"), &watch, [&](const char*, qint64 size) { sent += size; });
        QCOMPARE(midway, first);
        QCOMPARE(sent, qint64(second.size()));
        QCOMPARE(watch.Bytes, qint64(second.size()));
        QCOMPARE(store->Store.Bytes(QStringLiteral("Docs/a/file.bin")), second);
        Counting reading;
        QCOMPARE(ReadBack(*target, QStringLiteral("Docs/a/file.bin"), &reading), second);
        QCOMPARE(reading.Bytes, qint64(second.size()));
        QCOMPARE(store->Store.Files(), QStringList{"Docs/a/file.bin"});
        SourceFile shorter(Source(QStringLiteral("put/short.txt"), "short"));
        target->Put(shorter, QStringLiteral("Docs/a/file.bin"), nullptr);
        QCOMPARE(store->Store.Bytes(QStringLiteral("Docs/a/file.bin")), QByteArray("short"));
        QCOMPARE(store->Store.Files(), QStringList{"Docs/a/file.bin"});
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
        store->Store.Plant(QStringLiteral("file.bin"), old);
        SourceFile big(Source(QStringLiteral("cut/big.bin"), NoiseBytes(4 * 1024 * 1024, 3)));
        Counting watch;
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
        QCOMPARE(store->Store.Bytes(QStringLiteral("file.bin")), old);
        QCOMPARE(store->Store.Files(), QStringList{"file.bin"});
        // The store goes on serving after a cut.
        const std::unique_ptr<Target> again = store->Open();
        QCOMPARE(ReadBack(*again, QStringLiteral("file.bin")), old);
    }

    // A listing names every folder before its content, with the sizes of the files and their times
    // as the store keeps them (from Stat where its listings hold none): the file's own time where
    // it keeps that, else about when it arrived. Files of the store's own making are no part of it.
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
        // The time as the store keeps it, in its listing where the listing carries it, and from Stat.
        const auto checkTime = [&](const TargetEntry& entry) {
            QVERIFY2(entry.Modified.has_value(), qPrintable(entry.Path));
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
        };
        for (const TargetEntry& entry : entries) {
            if (entry.Folder)
                continue;
            QCOMPARE(entry.Size, entry.Path.endsWith("a.txt") ? qint64(5) : qint64(70000));
            if (Columns()[std::size_t(column)].ListsTimes)
                checkTime(entry);
            // Stat may leave the time out (FTP's SIZE gives none) unless it is the only way to it.
            const std::optional<TargetEntry> status = target->Stat(entry.Path);
            QVERIFY(status && !status->Folder && status->Size == entry.Size);
            if (status->Modified || !Columns()[std::size_t(column)].ListsTimes)
                checkTime(*status);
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
        QVERIFY(store->Store.Files().isEmpty());
        QVERIFY(!store->Store.FolderThere(QStringLiteral("old")));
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
            QTest::newRow(qPrintable(name + QStringLiteral(", none offered"))) << int(i) << QStringList() << Columns()[i].OwnHash;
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
        Counting watch;
        target->Fetch(QStringLiteral("f.bin"), local, &watch);
        QCOMPARE(ReadBytes(local), data);
        QCOMPARE(watch.Bytes, qint64(data.size()));
        const QString missing = sources.filePath(QStringLiteral("fetch/none-%1.bin").arg(column));
        QVERIFY_THROWS_EXCEPTION(TargetError, target->Fetch(QStringLiteral("none.bin"), missing, nullptr));
        QVERIFY(!QFile::exists(missing));
    }

    // A folder of this computer only: what is neither file nor folder (links, a FIFO) is listed as
    // Other so that a reader of backups can name it, nothing is listed through a link below the
    // base, folders carry their times and files their permission bits, and a link is removed
    // itself, never what it leads to.
    void localListsWhatIsNoFile()
    {
        QTemporaryDir dir;
        const QString base = dir.path();
        QVERIFY(QDir().mkpath(base + "/b/sub"));
        QFile file(base + "/b/f.txt");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
        file.close();
        QVERIFY(QFile::setPermissions(file.fileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(::symlink("/etc/passwd", QFile::encodeName(base + "/b/toFile").constData()) == 0);
        QVERIFY(::symlink("/etc", QFile::encodeName(base + "/b/toFolder").constData()) == 0);
        QVERIFY(::mkfifo(QFile::encodeName(base + "/b/pipe").constData(), 0600) == 0);
        QVERIFY(::symlink(QFile::encodeName(base + "/b").constData(), QFile::encodeName(base + "/linked").constData()) == 0);

        LocalTarget target(base);
        QMap<QString, TargetEntry> listed;
        for (const TargetEntry& entry : target.List(QStringLiteral("b"), true))
            listed.insert(entry.Path, entry);
        QCOMPARE(listed.keys(), (QStringList{"b/f.txt", "b/pipe", "b/sub", "b/toFile", "b/toFolder"}));
        QVERIFY(!listed["b/f.txt"].Other && listed["b/f.txt"].Mode == 0640u);
        QVERIFY(listed["b/sub"].Folder && listed["b/sub"].Modified.has_value());
        for (const char* link : {"b/toFile", "b/toFolder"})
            QVERIFY(listed[link].Other && listed[link].Link && !listed[link].Folder);
        QVERIFY(listed["b/pipe"].Other && !listed["b/pipe"].Link);
        QVERIFY(target.List(QStringLiteral("linked"), true).empty());

        target.Remove(QStringLiteral("b/toFolder"));
        QVERIFY(!QFileInfo(base + "/b/toFolder").isSymLink() && QFileInfo::exists("/etc/passwd"));
    }
};

QTEST_GUILESS_MAIN(TargetContractTest)
#include "test_targetcontract.moc"
