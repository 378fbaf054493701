// The running test gateway (started by the s3_gateway_start fixture), clients set up for it, and
// the temp files the S3 tests send and receive.
#pragma once

#include "s3/S3Client.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <functional>

struct TestGateway {
    QString Host;
    quint16 Port = 0;
    quint16 TlsPort = 0;
    QByteArray AccessKey;
    QByteArray Secret;
    QString Fingerprint;
};

// The gateway the fixture started; raises std::runtime_error when there is none.
TestGateway RunningGateway();
// Sets client up for bucket on the gateway's plain-HTTP port (or port when given).
void SetUpClient(S3Client& client, const TestGateway& gateway, const QString& bucket, quint16 port = 0);
// A bucket name of its own for one test program: prefix and random digits.
QString FreshBucket(const QString& prefix);
// Runs the gateway script with arguments (after the command and the cluster folder); its output.
QByteArray GatewayScript(const QString& command, const QStringList& arguments);

// Random bytes in a new file dir/name; returns its path.
QString RandomFile(const QTemporaryDir& dir, const QString& name, qint64 size);
QByteArray FileBytes(const QString& path);

// A watch that counts bytes and, from a given count on, says stop or calls a function once.
class CountingWatch : public TransferWatch {
public:
    bool Continue(qint64 bytes) override;
    std::atomic<qint64> Bytes{0};
    qint64 StopAfter = -1;                  // say stop once this many bytes went by
    qint64 ActAfter = -1;                   // call Act once this many bytes went by
    std::function<void()> Act;
private:
    std::atomic<bool> acted{false};
};

// An open descriptor of path for reading; closed by the destructor.
struct OpenFile {
    explicit OpenFile(const QString& path, bool write = false);
    ~OpenFile();
    int Fd = -1;
};
