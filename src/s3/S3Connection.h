// One HTTP connection of an S3Client (a libcurl handle, kept alive between requests): a request
// signed, sent with its body from memory or from a range of a file, and its answer read into
// memory or streamed into a descriptor. One thread uses one connection.
#pragma once

#include "s3/S3Client.h"
#include "s3/S3Signer.h"

#include <QByteArray>
#include <QList>
#include <exception>
#include <functional>

// One request to the client's bucket.
struct S3Call {
    QByteArray Method;
    QString Key;                  // empty: the bucket itself
    QList<S3Pair> Query;          // raw names and values
    QList<S3Pair> Headers;        // signed beside host, x-amz-date and x-amz-content-sha256
    QByteArray PayloadHash;       // hex SHA-256 of the body; empty: of Body
    QByteArray Body;              // a small body held in memory (XML), when there is no source file
    int SourceFd = -1;            // else the body is SourceLength bytes of this file from SourceOffset
    qint64 SourceOffset = 0;
    qint64 SourceLength = 0;
    int SinkFd = -1;              // a 2xx answer's data goes here instead of into the reply
    std::function<void(const char*, qint64)> Sink;  // or here; what it raises ends the request
    TransferWatch* Watch = nullptr;
};

struct S3Reply {
    long Status = 0;              // 0 when no answer came
    QByteArray Body;              // the answer's data, unless it went to the sink (error answers always here)
    QList<S3Pair> Headers;        // names in lower case
    QString Problem;              // no answer: why, in words (refused, reset, time-out, certificate)
    bool Retryable = false;       // the problem is one that may pass: a broken connection or a time-out
    bool Stopped = false;         // the watch said stop
    qint64 Received = 0;          // data bytes written into the sink
    bool PeerRefused = false;     // the server's certificate was not accepted (Problem says why)
    std::exception_ptr SinkFailed;  // what the sink raised

    QByteArray Header(const QByteArray& lowerName) const;
};

// What every connection of a client reads; fixed while requests are made.
struct S3Client::Shared {
    explicit Shared(const S3Client& client);
    QByteArray BaseUrl;           // "https://host:port"
    QByteArray HostHeader;        // "host:port", or "host" for the scheme's own port
    QByteArray Bucket;
    QByteArray Region;
    QString Pin;                  // normalised fingerprint, empty when none
    bool Https = true;
    S3Credentials Credentials;
    int TimeoutMs = 30000;
    int Attempts = 5;
    QString Where;                // "S3 store host:port", for messages
};

struct S3Client::Connection {
    explicit Connection(const Shared& shared);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Signs and sends call once; never raises.
    S3Reply Perform(const S3Call& call);

    const Shared& Settings;
    void* Handle = nullptr;       // CURL*
    QString SeenFingerprint;      // of the certificate the last TLS handshake showed
    S3Certificate Seen;           // that certificate
    char ErrorText[256] = {};
};
