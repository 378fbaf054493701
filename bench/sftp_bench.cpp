// Uploads (or downloads) one file through SftpClient, as a run would, and prints the seconds the
// transfer took: the Ferrilo side of bench/sftp_bench.py.
// sftp_bench put|get HOST PORT KEYFILE SSHFOLDER LOCAL REMOTE
#include "sftp/SftpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: sftp_bench put|get HOST PORT KEYFILE SSHFOLDER LOCAL REMOTE\n");
        return 2;
    }
    SftpClient client;
    client.Host = args[2];
    client.Port = quint16(args[3].toUInt());
    client.KeyFile = args[4];
    client.SshFolder = args[5];
    client.UseAgent = false;
    try {
        client.Connect();
        QElapsedTimer timer;
        timer.start();
        if (args[1] == QStringLiteral("put")) {
            client.Put(args[6], args[7]);
        } else {
            const int fd = ::open(QFile::encodeName(args[6]).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
            client.Get(args[7], fd);
            ::close(fd);
        }
        std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
        client.Disconnect();
    } catch (const Error& error) {
        std::fprintf(stderr, "%s\n", error.Message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
