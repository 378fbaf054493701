// S3Client: a blocking client of one bucket of an S3-compatible store, over HTTPS (or plain HTTP
// when asked) with requests signed by AWS Signature Version 4: uploads (one PUT, or a multipart
// upload with parts in parallel), downloads into an open descriptor, listings, deletions, and the
// clean-up of unfinished multipart uploads. Every call either succeeds or raises S3Error (or
// TransferStopped); memory stays bounded whatever the size of a file or the number of objects.
#pragma once

#include "platform/Error.h"
#include "platform/FileServices.h"
#include "platform/TransferWatch.h"
#include "s3/S3Credentials.h"

#include <QDateTime>
#include <QString>
#include <functional>

// The server certificate a TLS handshake showed, for a user to decide whether to trust it.
struct S3Certificate {
    QString Fingerprint;     // SHA-256, "AB:CD:..."
    QString Subject;
    QString Issuer;
    QDateTime ValidFrom;     // UTC
    QDateTime ValidUntil;    // UTC
    QString Problem;         // why it was not trusted, in the TLS library's words
};

class S3Error : public Error {
public:
    S3Error(const QString& message, long status = 0, const QString& code = QString())
        : Error(message), Status(status), Code(code) {}
    long Status;   // the HTTP status of the store's answer; 0 when there was none
    QString Code;  // the store's error code ("NoSuchBucket"); empty when there was none
    QString RefusedFingerprint;  // the SHA-256 of a server certificate that was not accepted
    S3Certificate Refused;       // that certificate (Fingerprint empty when none was refused)
};

// One object as a listing or a HEAD shows it.
struct S3Object {
    QString Key;
    qint64 Size = -1;
    QString ETag;            // without quotes; the MD5 of a single-PUT object, "md5-N" for multipart
    QDateTime Stored;        // when the store received it (UTC)
    bool HasModTime = false; // the file time kept in x-amz-meta-mtime (HEAD and GET only)
    FileTimeNs ModTime = 0;
};

// A multipart upload begun and neither completed nor aborted.
struct S3Upload {
    QString Key;
    QString UploadId;
};

inline constexpr qint64 S3MultipartThreshold = 16LL * 1024 * 1024;

// A client is used by one thread at a time; its fields are read at its first request. A multipart
// upload runs its parts on threads of its own, each with a connection of its own.
class S3Client {
public:
    S3Client();
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    QString Host;
    quint16 Port = 0;           // 0: 443 for https, 80 for http
    bool Https = true;          // false: plain HTTP, data and signatures cross the network in clear
    QString Bucket;
    QString Region = QStringLiteral("us-east-1");
    // SHA-256 fingerprint of the one certificate accepted (any case, ':' optional). When set, only
    // that certificate is accepted, trusted by the system or not, whatever name it carries.
    QString PinnedFingerprint;
    S3Credentials Credentials;
    int TimeoutMs = 30000;      // for a connection, and for a transfer that moves no byte
    int Attempts = 5;           // per request or part, on 5xx answers and broken connections
    int PartsInFlight = 4;      // parallel parts of one multipart upload (at least 2)

    // Uploads the regular file open as fd (read with pread, so its offset is left alone) as key,
    // with modTime in x-amz-meta-mtime and its MD5 in Content-MD5. Files above
    // S3MultipartThreshold go as a multipart upload with PartsInFlight parts at a time, aborted at
    // the store when it fails or is stopped. watch sees every buffer sent; TransferStopped when it
    // says stop, and no object appears under key then.
    // length (when not -1) sends only that many bytes from the start, as the file was when opened.
    void Put(int fd, const QString& key, FileTimeNs modTime, TransferWatch* watch = nullptr, qint64 length = -1);
    // Downloads key into the open descriptor fd (written in order from its current offset),
    // never holding the object whole. Returns what the store said of it.
    S3Object Get(const QString& key, int fd, TransferWatch* watch = nullptr);
    // The same with each buffer handed to sink; what sink raises ends the download and passes through.
    S3Object Get(const QString& key, const std::function<void(const char*, qint64)>& sink,
                 TransferWatch* watch = nullptr);
    // What the store keeps of key (size, ETag, file time). Raises S3Error with Status 404 when absent.
    S3Object Head(const QString& key);
    // Calls each for every object whose key begins with prefix, in key order, a page of at most
    // 1,000 at a time (ListObjectsV2 with continuation); nothing but one page is held.
    void List(const QString& prefix, const std::function<void(const S3Object&)>& each);
    // One level below prefix (which ends in '/' or is empty): each object directly in it, and
    // folder for each key prefix ending in '/' that groups deeper objects.
    void ListLevel(const QString& prefix, const std::function<void(const S3Object&)>& each,
                   const std::function<void(const QString&)>& folder);
    // Deletes key; an absent key is not an error (as the store has it).
    void Delete(const QString& key);
    // Calls each for every unfinished multipart upload whose key begins with prefix.
    void ListUnfinished(const QString& prefix, const std::function<void(const S3Upload&)>& each);
    // Aborts every unfinished multipart upload under prefix; returns how many were aborted.
    int AbortUnfinished(const QString& prefix);
    // Creates the bucket (no location constraint).
    void CreateBucket();
    // The SHA-256 fingerprint of the certificate the last TLS handshake of this thread's
    // connection showed; empty before one.
    QString SeenFingerprint() const;
    // That certificate in full.
    S3Certificate SeenCertificate() const;

    // The part size of a multipart upload of size bytes: 8 MiB, or more so that the largest object
    // S3 takes (5 TiB) needs fewer than 10,000 parts.
    static qint64 PartSize(qint64 size);
    // "seconds.nanoseconds" since 1970, as x-amz-meta-mtime carries a file time.
    static QByteArray ModTimeText(FileTimeNs time);
    // The file time of an x-amz-meta-mtime text; false when text is not one.
    static bool ParseModTime(const QByteArray& text, FileTimeNs& time);

    struct Connection;  // one HTTP connection, reused by the requests of one thread
    struct Shared;      // what every connection of the client needs to read

private:
    std::unique_ptr<Shared> shared;
    std::unique_ptr<Connection> connection;  // the calling thread's
    Shared& Settings();
    void PutSingle(int fd, qint64 size, const QString& key, FileTimeNs modTime, TransferWatch* watch);
    void PutMultipart(int fd, qint64 size, const QString& key, FileTimeNs modTime, TransferWatch* watch);
    // ListObjectsV2 page by page; level: one level only, with folder told each common prefix.
    void ListPages(const QString& prefix, bool level, const std::function<void(const S3Object&)>& each,
                   const std::function<void(const QString&)>& folder);
};
