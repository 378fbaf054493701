// Uploads a file or a folder tree to an S3 bucket with S3Client, as a run would: the benchmark's
// stand-in for Ferrilo until S3 is a target of sets. Endpoint and bucket come from S3_HOST,
// S3_PORT and S3_BUCKET, credentials from the environment (never from arguments).
//   s3put_bench PATH PREFIX [CLIENTS]   CLIENTS files in flight at once (default 4)
#include "platform/FileServices.h"
#include "s3/S3Client.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void SetUp(S3Client& client, const S3Credentials& credentials)
{
    client.Host = qEnvironmentVariable("S3_HOST");
    client.Port = quint16(qEnvironmentVariableIntValue("S3_PORT"));
    client.Https = false;
    client.Bucket = qEnvironmentVariable("S3_BUCKET");
    client.Credentials = credentials;
}

void Upload(S3Client& client, const QString& path, const QString& key)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(QStringLiteral("cannot open %1").arg(path));
    const FileStatus status = ReadFileStatus(path);
    try {
        client.Put(fd, key, status.ModTime);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: s3put_bench PATH PREFIX [CLIENTS]\n");
        return 2;
    }
    try {
        const S3Credentials credentials = FindS3Credentials(QString(), QProcessEnvironment::systemEnvironment());
        const QString root = args[1];
        const QString prefix = args[2];
        const int clients = args.size() > 3 ? args[3].toInt() : 4;
        if (QFileInfo(root).isFile()) {
            S3Client client;
            SetUp(client, credentials);
            Upload(client, root, prefix + u'/' + QFileInfo(root).fileName());
            return 0;
        }
        std::vector<QString> files;
        QDirIterator walk(root, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files.push_back(walk.next());
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            S3Client client;
            SetUp(client, credentials);
            try {
                for (size_t i = next++; i < files.size() && !failed; i = next++)
                    Upload(client, files[i], prefix + u'/' + files[i].mid(root.size() + 1));
            } catch (const Error& error) {
                failed = true;
                std::fprintf(stderr, "%s\n", qPrintable(error.Message()));
            }
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back(work);
        for (std::thread& thread : threads)
            thread.join();
        return failed ? 1 : 0;
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.Message()));
        return 1;
    }
}
