// The requests of S3Client: each sent through a connection with retries and backoff, its answer
// turned into a value or into an S3Error in words.
#include "s3/S3Client.h"

#include "s3/S3Connection.h"
#include "s3/S3Listing.h"
#include "s3/S3Problem.h"
#include "s3/S3SourceDigest.h"

#include <QThread>
#include <atomic>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// Waits before attempt (1, 2, ...): 0.5 s doubled each time up to 8 s, with jitter so that
// parts failing together do not return together. False when the watch said stop meanwhile.
bool Backoff(int attempt, TransferWatch* watch)
{
    // Multipart workers wait here at the same time, so each thread has a generator and a seed of
    // its own. No lock is needed and their waits differ.
    thread_local std::minstd_rand random(std::random_device{}());
    // The shift stops at 4 (500 << 4 is 8000), so a large Attempts cannot push it out of range.
    const int base = qMin(8000, 500 << qMin(attempt - 1, 4));
    // At least half of base is kept and the rest is random: the first wait is 250 to 500 ms, the
    // fourth 2000 to 4000 ms.
    int left = base / 2 + int(random() % uint(base / 2 + 1));
    while (left > 0) {
        if (!TransferGoesOn(watch, 0))
            return false;
        // Slept in slices of at most 100 ms, so that a stop is noticed soon even during an 8 s
        // wait.
        const int step = qMin(left, 100);
        QThread::msleep(ulong(step));
        left -= step;
    }
    return true;
}

// Answers worth another attempt: throttling and trouble on the server's side. Others, such as 403
// or 404, would come back the same and fail at once.
bool PassingStatus(long status)
{
    return status == 500 || status == 502 || status == 503 || status == 504 || status == 429;
}

}  // namespace

// Sends call until it is answered with 2xx, up to Attempts times while the failure may pass.
// Raises TransferStopped on stop, else S3Error with failure and the reason in words.
static S3Reply Exchange(S3Client::Connection& connection, const S3Call& call, const QString& failure)
{
    const S3Client::Shared& settings = connection.Settings;
    for (int attempt = 1;; ++attempt) {
        S3Reply reply = connection.Perform(call);
        // A stop, an exception from the sink and a refused certificate are looked at before the
        // status, so none of them is ever retried.
        if (reply.Stopped)
            throw TransferStopped();
        if (reply.SinkFailed)
            std::rethrow_exception(reply.SinkFailed);
        if (reply.PeerRefused) {
            S3Error refused(QStringLiteral("%1: %2").arg(failure, reply.Problem));
            // The certificate travels in the error itself: a multipart worker's connection is
            // destroyed before the caller sees the error, and SeenCertificate() reads only the
            // client's own connection.
            refused.RefusedFingerprint = connection.SeenFingerprint;
            refused.Refused = connection.Seen;
            throw refused;
        }
        if (reply.Status >= 200 && reply.Status < 300)
            return reply;
        // Status 0 means no HTTP answer came, and then the connection's own judgement decides
        // whether to retry.
        const bool passing = reply.Status == 0 ? reply.Retryable : PassingStatus(reply.Status);
        // A download that has written part of the object cannot be sent again into the same descriptor.
        if (passing && reply.Received == 0 && attempt < settings.Attempts) {
            // With the default 5 attempts there are at most four waits, 3.75 to 7.5 s in total.
            if (!Backoff(attempt, call.Watch))
                throw TransferStopped();
            continue;
        }
        if (reply.Status == 0)
            throw S3Error(QStringLiteral("%1: %2").arg(failure, reply.Problem));
        throw S3Error(QStringLiteral("%1: %2").arg(failure, S3ProblemText(reply.Status, reply.Body,
                                                                           QString::fromUtf8(settings.Bucket))),
                      reply.Status, S3ErrorCode(reply.Body));
    }
}

// A request about key (empty: the bucket) with query; the one place requests are set up.
static S3Call Request(const char* method, const QString& key = QString(), QList<S3Pair> query = {},
                      TransferWatch* watch = nullptr)
{
    S3Call call;
    call.Method = method;
    call.Key = key;
    call.Query = std::move(query);
    call.Watch = watch;
    return call;
}

// Sends call about key and reads what the store said of its object from the answer's headers.
static S3Object ObjectExchange(S3Client::Connection& connection, const S3Call& call, const QString& failure)
{
    // Exchange raises on anything but 2xx, so only the headers of a successful answer are read
    // here. The key comes from the call.
    S3Object object = ObjectOfHeaders(Exchange(connection, call, failure).Headers);
    object.Key = call.Key;
    return object;
}

// The abort of a multipart upload, and the listing of the unfinished ones under prefix.
static S3Call AbortRequest(const QString& key, const QString& uploadId)
{
    return Request("DELETE", key, {{"uploadId", uploadId.toUtf8()}});
}

static S3Call UnfinishedRequest(const QString& prefix)
{
    return Request("GET", QString(), {{"uploads", ""}, {"prefix", prefix.toUtf8()}});
}


// Defined here rather than in the header because the unique_ptr members need Shared and Connection
// as complete types to destroy them.
S3Client::S3Client() = default;
S3Client::~S3Client() = default;

// Also makes the connection, so a request method must call this before it dereferences connection,
// even where it needs nothing else from the settings.
S3Client::Shared& S3Client::Settings()
{
    // Settings are taken when the first request is made; a client is set up before it is used.
    if (!shared) {
        // Both or neither: a connection that cannot be made (no libcurl) leaves the client unset.
        auto made = std::make_unique<Shared>(*this);
        connection = std::make_unique<Connection>(*made);
        // Moving the pointer leaves the Shared object at its address, so the connection made from
        // it stays valid. In the class, shared is declared before connection and is therefore
        // destroyed after it.
        shared = std::move(made);
    }
    return *shared;
}

qint64 S3Client::PartSize(qint64 size)
{
    constexpr qint64 MiB = 1024 * 1024;
    constexpr qint64 Smallest = 8 * MiB;
    constexpr qint64 MostParts = 9000;  // under the store's 10,000, with room to spare
    // Both divisions round up. For 5 TiB, needed is 610,839,794 bytes, which becomes 583 MiB and
    // gives 8,993 parts. Up to 72,000 MiB the 8 MiB minimum is enough.
    const qint64 needed = (size + MostParts - 1) / MostParts;
    return qMax(Smallest, (needed + MiB - 1) / MiB * MiB);
}

QByteArray S3Client::ModTimeText(FileTimeNs time)
{
    constexpr qint64 Second = 1000000000;
    // The sign is written once, in front, since division and remainder of a negative time would
    // each carry one: -1500000000 gives "-1.500000000".
    if (time < 0)
        return '-' + ModTimeText(-time);
    // The fraction is padded on the left to nine digits, so 5 ns reads "0.000000005" and not
    // "0.5".
    return QByteArray::number(time / Second) + '.' + QByteArray::number(time % Second).rightJustified(9, '0');
}

bool S3Client::ParseModTime(const QByteArray& text, FileTimeNs& time)
{
    const bool negative = text.startsWith('-');
    const QByteArray number = negative ? text.mid(1) : text;
    const qsizetype dot = number.indexOf('.');
    const QByteArray whole = number.left(dot < 0 ? number.size() : dot);
    const QByteArray fraction = dot < 0 ? QByteArray() : number.mid(dot + 1);
    // Digits are needed before the dot, and after it when there is one: "12" passes, ".5" and
    // "12." do not.
    if (whole.isEmpty() || whole.size() > 11 || (dot >= 0 && fraction.isEmpty()))
        return false;
    for (const char c : whole + fraction) {
        if (c < '0' || c > '9')
            return false;
    }
    // The fraction is padded on the right, so "1.5" means 1,500,000,000 ns, and digits beyond the
    // ninth are dropped. time is written only on success.
    const qint64 nanos = whole.toLongLong() * 1000000000LL + fraction.left(9).leftJustified(9, '0').toLongLong();
    time = negative ? -nanos : nanos;
    return true;
}

void S3Client::Put(int fd, const QString& key, FileTimeNs modTime, TransferWatch* watch, qint64 length)
{
    Shared& settings = Settings();
    qint64 size = SourceSize(fd);
    // length only ever shortens: with length 100, a file grown to 150 bytes sends 100 and one
    // shrunk to 80 sends 80. A negative size passes through to the check below.
    if (length >= 0 && size > length)
        size = length;
    if (size < 0)
        throw S3Error(QStringLiteral("Couldn't upload '%1' to %2: the file could not be read").arg(key, settings.Where));
    // A file of exactly the threshold still goes as one PUT.
    if (size > S3MultipartThreshold)
        PutMultipart(fd, size, key, modTime, watch);
    else
        PutSingle(fd, size, key, modTime, watch);
}

void S3Client::PutSingle(int fd, qint64 size, const QString& key, FileTimeNs modTime, TransferWatch* watch)
{
    Shared& settings = Settings();
    const QString failure = QStringLiteral("Couldn't upload '%1' to %2").arg(key, settings.Where);
    SourceDigest digest;
    try {
        // The digests go into the request's headers, so the whole range is read once before any of
        // it is sent. A read failure is turned into an S3Error that names the key.
        digest = DigestOfRange(fd, 0, size);
    } catch (const Error& error) {
        throw S3Error(QStringLiteral("%1: %2").arg(failure, error.Message()));
    }
    S3Call call = Request("PUT", key, {}, watch);
    call.Headers = {{"content-md5", digest.Md5Base64},
                    {"content-type", "application/octet-stream"},
                    {"x-amz-meta-mtime", ModTimeText(modTime)}};
    call.PayloadHash = digest.Sha256Hex;
    // The call holds the descriptor and a range, not the bytes, so a retry can read the same range
    // again and memory use does not grow with the file.
    call.SourceFd = fd;
    call.SourceLength = size;
    Exchange(*connection, call, failure);
}

// Begins the upload, sends the parts from several threads, then completes it. Once there is an
// upload id, a failure or stop in a part or in the completion leads to the abort at the end.
void S3Client::PutMultipart(int fd, qint64 size, const QString& key, FileTimeNs modTime, TransferWatch* watch)
{
    Shared& settings = Settings();
    const QString failure = QStringLiteral("Couldn't upload '%1' to %2").arg(key, settings.Where);
    S3Call begin = Request("POST", key, {{"uploads", ""}}, watch);
    // The file time has to be given here: S3 takes an object's metadata when the upload begins,
    // not with its parts or its completion.
    begin.Headers = {{"content-type", "application/octet-stream"}, {"x-amz-meta-mtime", ModTimeText(modTime)}};
    const QString uploadId = UploadIdOf(Exchange(*connection, begin, failure).Body);
    if (uploadId.isEmpty())
        throw S3Error(QStringLiteral("%1: the store began no multipart upload").arg(failure));

    const qint64 partSize = PartSize(size);
    // Rounded up so that the last part takes the remainder: 20 MiB gives parts of 8, 8 and 4 MiB.
    const int parts = int((size + partSize - 1) / partSize);
    // Sized in advance so that each worker writes only the slots of its own parts, without a lock.
    // The list is read after the threads are joined.
    std::vector<QByteArray> etags(static_cast<size_t>(parts));
    std::atomic<int> next{0};
    std::atomic<bool> quit{false};
    std::mutex failedLock;
    std::exception_ptr failed;

    // Each worker has a connection of its own and takes the next part until none is left or
    // another worker failed.
    auto work = [&](Connection& own) {
        // An exception leaving a thread's function would end the program, so everything is caught
        // and kept for the calling thread.
        try {
            // Taking the index and advancing next is one atomic step, so no two workers get the
            // same part. quit is looked at between parts only; a part being sent by another worker
            // runs to its end.
            for (int index = next++; index < parts && !quit; index = next++) {
                const qint64 offset = qint64(index) * partSize;
                const qint64 length = qMin(partSize, size - offset);
                const SourceDigest digest = DigestOfRange(fd, offset, length);
                // S3 numbers parts from 1, the index starts at 0.
                S3Call part = Request("PUT", key, {{"partNumber", QByteArray::number(index + 1)}, {"uploadId", uploadId.toUtf8()}},
                                      watch);
                part.Headers = {{"content-md5", digest.Md5Base64}};
                part.PayloadHash = digest.Sha256Hex;
                part.SourceFd = fd;
                part.SourceOffset = offset;
                part.SourceLength = length;
                const S3Reply reply = Exchange(own, part, failure + QStringLiteral(", part %1").arg(index + 1));
                etags[size_t(index)] = reply.Header("etag");
            }
        } catch (...) {
            quit = true;
            const std::lock_guard<std::mutex> hold(failedLock);
            // Only the first failure is kept and reported; those of other workers are dropped.
            if (!failed)
                failed = std::current_exception();
        }
    };
    const int workers = qBound(2, PartsInFlight, 16);
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a worker too: with 4 in flight and 3 parts, two
    // threads are added.
    for (int i = 1; i < qMin(workers, parts); ++i) {
        // Held by pointer, so a connection stays in place when the vector grows while a running
        // thread refers to it.
        connections.push_back(std::make_unique<Connection>(settings));
        threads.emplace_back(work, std::ref(*connections.back()));
    }
    work(*connection);
    // After the joins failed and etags can be read without the lock, and no part is still being
    // sent when the upload is completed or aborted.
    for (std::thread& thread : threads)
        thread.join();

    if (!failed) {
        QByteArray list = "<CompleteMultipartUpload>";
        // S3 wants the parts in ascending order, which going by index gives whatever order they
        // finished in.
        for (int index = 0; index < parts; ++index) {
            list += "<Part><PartNumber>" + QByteArray::number(index + 1) + "</PartNumber><ETag>"
                    + etags[size_t(index)] + "</ETag></Part>";
        }
        list += "</CompleteMultipartUpload>";
        S3Call complete = Request("POST", key, {{"uploadId", uploadId.toUtf8()}}, watch);
        complete.Headers = {{"content-type", "application/xml"}};
        complete.Body = list;
        try {
            // The store may answer 200 and still fail, with an error document as the body.
            const S3Reply reply = Exchange(*connection, complete, failure);
            // Exchange has taken the 200 as success, so the body is examined here. The error
            // carries 500, as the answer's own status would read as success.
            if (!S3ErrorCode(reply.Body).isEmpty())
                throw S3Error(QStringLiteral("%1: %2").arg(failure, S3ProblemText(500, reply.Body, Bucket)), 500,
                              S3ErrorCode(reply.Body));
            return;
        } catch (...) {
            failed = std::current_exception();
        }
    }

    // Parts left at the store are billed and invisible: the upload is aborted, on a stop too.
    try {
        // This request has no watch, so the stop that ended the upload cannot end its clean-up as
        // well.
        Exchange(*connection, AbortRequest(key, uploadId), failure);
    } catch (const S3Error& error) {
        try {
            // Rethrown only to learn its type: an S3Error gets the note about the parts left
            // behind, anything else, such as TransferStopped, goes on unchanged.
            std::rethrow_exception(failed);
        } catch (const S3Error& first) {
            throw S3Error(QStringLiteral("%1; its unfinished parts stay at the store until the next run removes them "
                                         "(%2)")
                              .arg(first.Message(), error.Message()),
                          first.Status, first.Code);
        } catch (...) {
            throw;
        }
    }
    std::rethrow_exception(failed);
}

S3Object S3Client::Get(const QString& key, int fd, TransferWatch* watch)
{
    Shared& settings = Settings();
    S3Call call = Request("GET", key, {}, watch);
    call.SinkFd = fd;
    return ObjectExchange(*connection, call, QStringLiteral("Couldn't download '%1' from %2").arg(key, settings.Where));
}

S3Object S3Client::Get(const QString& key, const std::function<void(const char*, qint64)>& sink, TransferWatch* watch)
{
    Shared& settings = Settings();
    S3Call call = Request("GET", key, {}, watch);
    // The sink may have been handed part of the object before a failure; the caller must not take
    // what it received as complete unless this returns.
    call.Sink = sink;
    return ObjectExchange(*connection, call, QStringLiteral("Couldn't download '%1' from %2").arg(key, settings.Where));
}

S3Object S3Client::Head(const QString& key)
{
    Shared& settings = Settings();
    // A HEAD answer has no body, so a failure comes without an error document and the status is
    // what tells its cause.
    return ObjectExchange(*connection, Request("HEAD", key), QStringLiteral("Couldn't look at '%1' on %2").arg(key, settings.Where));
}

void S3Client::List(const QString& prefix, const std::function<void(const S3Object&)>& each)
{
    // Without a delimiter the store groups no keys, so no folder callback is needed.
    ListPages(prefix, false, each, nullptr);
}

void S3Client::ListLevel(const QString& prefix, const std::function<void(const S3Object&)>& each,
                         const std::function<void(const QString&)>& folder)
{
    ListPages(prefix, true, each, folder);
}

void S3Client::ListPages(const QString& prefix, bool level, const std::function<void(const S3Object&)>& each,
                         const std::function<void(const QString&)>& folder)
{
    Shared& settings = Settings();
    const QString failure = QStringLiteral("Couldn't list '%1' in bucket %2 on %3")
                                .arg(prefix, QString::fromUtf8(settings.Bucket), settings.Where);
    QByteArray token;
    // The first request carries no token; each page then yields the token of the next, and an
    // empty one ends the loop. If a later page fails, objects of the earlier ones have already
    // been handed to each.
    do {
        S3Call call = Request("GET", QString(), {{"list-type", "2"}, {"prefix", prefix.toUtf8()}});
        if (level)
            call.Query.append(S3Pair("delimiter", "/"));
        call.Query.append(S3Pair("max-keys", "1000"));
        if (!token.isEmpty())
            call.Query.append({"continuation-token", token});
        const S3Reply reply = Exchange(*connection, call, failure);
        token = ReadObjectPage(reply.Body, each, folder);
    } while (!token.isEmpty());
}

void S3Client::Delete(const QString& key)
{
    Shared& settings = Settings();
    Exchange(*connection, Request("DELETE", key), QStringLiteral("Couldn't delete '%1' on %2").arg(key, settings.Where));
}

void S3Client::ListUnfinished(const QString& prefix, const std::function<void(const S3Upload&)>& each)
{
    Shared& settings = Settings();
    const QString failure = QStringLiteral("Couldn't list the unfinished uploads under '%1' in bucket %2 on %3")
                                .arg(prefix, QString::fromUtf8(settings.Bucket), settings.Where);
    UploadPageMarkers markers;
    do {
        S3Call call = UnfinishedRequest(prefix);
        // One key can have several unfinished uploads, so the place to go on from is a key
        // together with an upload id.
        if (!markers.Key.isEmpty())
            call.Query.append({"key-marker", markers.Key});
        if (!markers.UploadId.isEmpty())
            call.Query.append({"upload-id-marker", markers.UploadId});
        markers = ReadUploadPage(Exchange(*connection, call, failure).Body, each);
    } while (markers.More);
}

int S3Client::AbortUnfinished(const QString& prefix)
{
    Shared& settings = Settings();
    const QString failure = QStringLiteral("Couldn't list the unfinished uploads under '%1' in bucket %2 on %3")
                                .arg(prefix, QString::fromUtf8(settings.Bucket), settings.Where);
    // The first page is read again after its uploads are aborted, so only one page is ever held.
    int aborted = 0;
    // With 1,500 uploads and pages of 1,000, the rounds abort 1,000, then 500, and the third finds
    // an empty page and returns 1,500.
    for (;;) {
        QList<S3Upload> page;
        ReadUploadPage(Exchange(*connection, UnfinishedRequest(prefix), failure).Body, [&](const S3Upload& upload) { page.append(upload); });
        int gone = 0;
        for (const S3Upload& upload : page) {
            try {
                Exchange(*connection, AbortRequest(upload.Key, upload.UploadId), QStringLiteral("Couldn't abort the unfinished upload of '%1' on %2")
                                                .arg(upload.Key, settings.Where));
                ++gone;
            } catch (const S3Error& error) {
                // The upload was completed or aborted by someone else since the listing. That is
                // no failure, but it is not counted either.
                if (error.Code != QStringLiteral("NoSuchUpload"))
                    throw;
            }
        }
        aborted += gone;
        // Stopping when a round aborted nothing keeps the loop from running forever on uploads
        // that are still listed but already gone.
        if (page.isEmpty() || gone == 0)
            return aborted;
    }
}

void S3Client::CreateBucket()
{
    Shared& settings = Settings();
    Exchange(*connection, Request("PUT"), QStringLiteral("Couldn't create bucket %1 on %2").arg(Bucket, settings.Where));
}

QString S3Client::SeenFingerprint() const
{
    // Null until the first request. Handshakes of multipart workers do not show here, as their
    // connections are separate.
    return connection ? connection->SeenFingerprint : QString();
}

S3Certificate S3Client::SeenCertificate() const
{
    return connection ? connection->Seen : S3Certificate();
}
