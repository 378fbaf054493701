/*
 * Turns an S3Call into a signed libcurl transfer and its outcome into an S3Reply. Perform builds
 * the URL, signs the headers and runs the transfer, while callbacks feed the body, collect the
 * answer and ask the watch whether to go on, all through one Exchange on Perform's stack. A
 * callback can only abort, so it first leaves its reason in the Exchange or the reply, which
 * Perform reads before libcurl's own code. Over https the handshake calls VerifyCertificate, which
 * records the server's certificate in the Connection and applies the pin.
 */
#include "s3/S3Connection.h"

#include "platform/CertificateFingerprint.h"
#include "s3/CurlCalls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QDateTime>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// What one Perform hands to libcurl's callbacks.
struct Exchange {
    const S3Call* Call = nullptr;
    S3Reply* Reply = nullptr;
    CURL* Curl = nullptr;
    qint64 Sent = 0;              // body bytes handed to libcurl
    QString LocalProblem;         // a read of the source or a write into the sink failed
};

constexpr qsizetype MostReplyBytes = 16 * 1024 * 1024;  // a listing page is far smaller

size_t ReadBody(char* buffer, size_t size, size_t count, void* data)
{
    auto& exchange = *static_cast<Exchange*>(data);
    const S3Call& call = *exchange.Call;
    const qint64 total = call.SourceFd >= 0 ? call.SourceLength : call.Body.size();
    // The last piece is cut to what is left: with a total of 600000 and 524288 already sent, a
    // 524288 byte buffer gets 75712. At zero the return tells libcurl that the body is complete.
    const qint64 wanted = qMin<qint64>(qint64(size * count), total - exchange.Sent);
    if (wanted <= 0)
        return 0;
    qint64 got = 0;
    if (call.SourceFd >= 0) {
        ssize_t n = 0;
        do {
            // pread takes the position from SourceOffset and Sent and leaves the descriptor's own
            // offset alone, so a rewind only has to change Sent.
            n = ::pread(call.SourceFd, buffer, size_t(wanted), off_t(call.SourceOffset + exchange.Sent));
        } while (n < 0 && errno == EINTR);
        // Since wanted is above zero here, a read of 0 means the file ended early. Returning 0
        // would pass for a normal end of the body, though the announced length was not reached, so
        // the transfer is aborted instead.
        if (n <= 0) {
            exchange.LocalProblem = n < 0 ? QStringLiteral("the file could not be read: %1")
                                                .arg(QString::fromLocal8Bit(std::strerror(errno)))
                                          : QStringLiteral("the file became shorter while it was sent");
            return CURL_READFUNC_ABORT;
        }
        got = n;
    } else {
        std::memcpy(buffer, call.Body.constData() + exchange.Sent, size_t(wanted));
        got = wanted;
    }
    exchange.Sent += got;
    if (!TransferGoesOn(call.Watch, got)) {
        exchange.Reply->Stopped = true;
        return CURL_READFUNC_ABORT;
    }
    return size_t(got);
}

// Called by libcurl when it must send the body again, for instance after a reused connection
// turned out to be closed. Sent is the only read position, so setting it to 0 makes the next
// ReadBody start at the first body byte again.
int SeekBody(void* data, curl_off_t offset, int origin)
{
    auto& exchange = *static_cast<Exchange*>(data);
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    exchange.Sent = offset;
    return CURL_SEEKFUNC_OK;
}

size_t WriteAnswer(char* bytes, size_t size, size_t count, void* data)
{
    auto& exchange = *static_cast<Exchange*>(data);
    const size_t total = size * count;
    long status = 0;
    // Asked anew for each piece, because the status decides where the data goes: an error answer
    // must land in Body as text and not in the caller's file.
    Curl().easy_getinfo(exchange.Curl, CURLINFO_RESPONSE_CODE, &status);
    const S3Call& call = *exchange.Call;
    if ((call.SinkFd < 0 && !call.Sink) || status < 200 || status >= 300) {
        if (exchange.Reply->Body.size() + qsizetype(total) > MostReplyBytes) {
            // The size is checked before the append, so Body stays within MostReplyBytes.
            // Returning less than total makes libcurl end the transfer, and Perform then reports
            // LocalProblem.
            exchange.LocalProblem = QStringLiteral("the store's answer is too long");
            return 0;
        }
        exchange.Reply->Body.append(bytes, qsizetype(total));
        return total;
    }
    if (call.Sink) {
        // An exception must not unwind through libcurl's C frames. It is kept in the reply, and
        // the short return ends the transfer.
        try {
            call.Sink(bytes, qint64(total));
        } catch (...) {
            exchange.Reply->SinkFailed = std::current_exception();
            return 0;
        }
    }
    // When both Sink and SinkFd are given, Sink has taken everything and the write loop is
    // skipped.
    size_t done = call.Sink ? total : 0;
    while (done < total) {
        const ssize_t n = ::write(call.SinkFd, bytes + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so the message falls back to the text for a full
        // disk.
        if (n <= 0) {
            exchange.LocalProblem = QStringLiteral("the local file could not be written: %1")
                                        .arg(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
            return 0;
        }
        done += size_t(n);
    }
    // Counts only data that reached a sink in full; what goes into Body is not included.
    exchange.Reply->Received += qint64(total);
    if (!TransferGoesOn(call.Watch, qint64(total))) {
        exchange.Reply->Stopped = true;
        return 0;
    }
    return total;
}

size_t ReadHeader(char* bytes, size_t size, size_t count, void* data)
{
    auto& exchange = *static_cast<Exchange*>(data);
    // libcurl hands over one header line at a time, with its line end.
    const QByteArray line = QByteArray(bytes, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        exchange.Reply->Headers.clear();  // a new answer (after 100 Continue)
    } else {
        const qsizetype colon = line.indexOf(':');
        // The first colon splits the line, so a value with colons, such as a time, stays whole.
        // The blank line that ends the headers has no colon and is dropped. Names become lower
        // case because S3Reply::Header compares exactly.
        if (colon > 0)
            exchange.Reply->Headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return size * count;
}

// Lets a waiting request notice Stop even while no byte moves.
int WatchProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& exchange = *static_cast<Exchange*>(data);
    // Zero bytes are reported here because ReadBody and WriteAnswer already count the data.
    if (!TransferGoesOn(exchange.Call->Watch, 0)) {
        exchange.Reply->Stopped = true;
        return 1;
    }
    return 0;
}

int ConnectionIndex()
{
    // Each call of SSL_CTX_get_ex_new_index reserves another slot. The static keeps one index for
    // the whole process, so PrepareTls stores the connection where VerifyCertificate looks for it.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QString NameText(X509_NAME* name)
{
    char text[512] = {};
    X509_NAME_oneline(name, text, int(sizeof text));
    return QString::fromUtf8(text);
}

QDateTime TimeOf(const ASN1_TIME* time)
{
    struct tm parts = {};
    // The null test comes first because ASN1_TIME_to_tm would fill in the current time for a null
    // pointer. A time that cannot be read gives an invalid QDateTime.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1)
        return QDateTime();
    // struct tm counts years from 1900 and months from 0, so 124 becomes 2024 and month 0 becomes
    // January.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

// The server's own certificate is checked against the pin, when there is one, in place of the
// system's store and the host name; either way its fingerprint is kept for the message.
int VerifyCertificate(int preverified, X509_STORE_CTX* store)
{
    // OpenSSL calls this for the certificates of the chain, with preverified holding its own
    // verdict. The way back to the Connection leads from the store to the SSL, to its SSL_CTX and
    // to the slot PrepareTls filled.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* connection =
        static_cast<S3Client::Connection*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ConnectionIndex()));
    if (connection == nullptr)
        return preverified;
    const QString& pin = connection->Settings.Pin;
    // Depth 0 is the server's own certificate, higher depths are its issuers. With a pin the
    // issuers do not matter, so their errors are cleared and the check goes on down to depth 0,
    // where the pin decides.
    if (X509_STORE_CTX_get_error_depth(store) > 0) {
        if (pin.isEmpty())
            return preverified;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    X509_digest(X509_STORE_CTX_get_current_cert(store), EVP_sha256(), digest, &size);
    // Recorded before the verdict, so that Perform can name the fingerprint of a certificate that
    // was refused.
    connection->SeenFingerprint = FingerprintText(QByteArray(reinterpret_cast<const char*>(digest), int(size)));
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    S3Certificate& seen = connection->Seen;
    seen.Fingerprint = connection->SeenFingerprint;
    seen.Subject = NameText(X509_get_subject_name(certificate));
    seen.Issuer = NameText(X509_get_issuer_name(certificate));
    seen.ValidFrom = TimeOf(X509_get0_notBefore(certificate));
    seen.ValidUntil = TimeOf(X509_get0_notAfter(certificate));
    seen.Problem = preverified ? QString() : QString::fromLatin1(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
    if (pin.isEmpty())
        return preverified;
    // Both sides are in normalised form, the pin since Shared was built, so differences in
    // notation do not count. Returning 0 ends the handshake.
    if (NormalFingerprint(connection->SeenFingerprint) != pin)
        return 0;
    // Accepting is not enough: libcurl also asks for the verify result after the handshake, and an
    // error left by the system's check, such as a self-signed certificate, would still fail the
    // request.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

CURLcode PrepareTls(CURL*, void* context, void* data)
{
    auto* ssl = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ssl, ConnectionIndex(), data);
    // Replaces the verify callback on this context. The peer check itself must stay on, or a
    // refusal would not stop the handshake.
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER, VerifyCertificate);
    return CURLE_OK;
}

bool PassingProblem(CURLcode code)
{
    // Decides S3Reply::Retryable. Codes not listed count as lasting, among them a host name that
    // does not resolve and a refused certificate.
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

QByteArray AmzDateNow()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

}  // namespace

QByteArray S3Reply::Header(const QByteArray& lowerName) const
{
    // The first match wins when a header is repeated, and an absent header looks the same as an
    // empty one.
    for (const S3Pair& header : Headers) {
        if (header.first == lowerName)
            return header.second;
    }
    return QByteArray();
}

S3Client::Shared::Shared(const S3Client& client)
    : Bucket(client.Bucket.toUtf8()), Region(client.Region.toUtf8()), Pin(NormalFingerprint(client.PinnedFingerprint)),
      Https(client.Https), Credentials(client.Credentials), TimeoutMs(client.TimeoutMs), Attempts(qMax(1, client.Attempts))
{
    // Port 0 stands for the scheme's own port.
    const quint16 standard = Https ? 443 : 80;
    const quint16 port = client.Port == 0 ? standard : client.Port;
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with port
    // 9000 gives "[::1]:9000".
    const QByteArray host = client.Host.contains(u':') ? '[' + client.Host.toUtf8() + ']' : client.Host.toUtf8();
    HostHeader = port == standard ? host : host + ':' + QByteArray::number(port);
    BaseUrl = (Https ? "https://" : "http://") + host + ':' + QByteArray::number(port);
    Where = QStringLiteral("S3 store %1").arg(QString::fromUtf8(host + ':' + QByteArray::number(port)));
}

S3Client::Connection::Connection(const Shared& shared) : Settings(shared)
{
    CURL* curl = Curl().easy_init();
    Handle = curl;
    // Without this libcurl may use signals for time-outs, which is unsafe in a program with
    // several threads.
    Curl().easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    Curl().easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // keys are signed as they are sent
    // The signature covers the host, so a redirect followed to another host would carry one that
    // does not fit. A 3xx answer comes back as an ordinary reply.
    Curl().easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    Curl().easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    Curl().easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(shared.TimeoutMs));
    // A transfer that moves no byte for the time-out is broken; a slow one is not.
    Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The option takes whole seconds and 0 would switch the check off: 30000 ms gives 30, and 500
    // ms gives 1 instead of 0.
    Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(qMax(1, shared.TimeoutMs / 1000)));
    Curl().easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    Curl().easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
    // libcurl keeps this pointer for the life of the handle, so the buffer is a member and has the
    // 256 bytes libcurl requires.
    Curl().easy_setopt(curl, CURLOPT_ERRORBUFFER, ErrorText);
    if (shared.Https) {
        Curl().easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
        Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        // A pinned certificate stands for the server whatever name it carries.
        Curl().easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, shared.Pin.isEmpty() ? 2L : 0L);
        Curl().easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, PrepareTls);
        // The handle keeps this address for later handshakes, so the Connection must stay where it
        // was built.
        Curl().easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
    }
}

S3Client::Connection::~Connection()
{
    Curl().easy_cleanup(static_cast<CURL*>(Handle));
}

S3Reply S3Client::Connection::Perform(const S3Call& call)
{
    CURL* curl = static_cast<CURL*>(Handle);
    S3Reply reply;
    Exchange exchange;
    exchange.Call = &call;
    exchange.Reply = &reply;
    exchange.Curl = curl;
    ErrorText[0] = 0;

    // The path stays raw for the signer, and only the URL gets the encoded form. An empty key
    // addresses the bucket, as in "/bucket".
    const QByteArray path = '/' + Settings.Bucket + (call.Key.isEmpty() ? QByteArray() : '/' + call.Key.toUtf8());
    const QByteArray query = CanonicalQuery(call.Query);
    const QByteArray url = Settings.BaseUrl + SigV4Encode(path, true) + (query.isEmpty() ? QByteArray() : '?' + query);

    S3SignedRequest request;
    request.Method = call.Method;
    request.Path = path;
    request.Query = call.Query;
    // The fallback hashes Body, so a call that sends from SourceFd has to bring its own
    // PayloadHash.
    request.PayloadHash = call.PayloadHash.isEmpty() ? Sha256Hex(call.Body) : call.PayloadHash;
    // One time serves both the scope and the x-amz-date header; reading the clock twice could give
    // two different seconds and a signature that does not match.
    const S3Scope scope{AmzDateNow(), Settings.Region, "s3"};
    request.Headers = call.Headers;
    request.Headers.append({"host", Settings.HostHeader});
    request.Headers.append({"x-amz-date", scope.AmzDate});
    request.Headers.append({"x-amz-content-sha256", request.PayloadHash});
    if (!Settings.Credentials.SessionToken.isEmpty())
        request.Headers.append({"x-amz-security-token", Settings.Credentials.SessionToken});

    curl_slist* headers = nullptr;
    // The same list that is signed is sent, so the two cannot drift apart.
    for (const S3Pair& header : request.Headers)
        headers = Curl().slist_append(headers, (header.first + ": " + header.second).constData());
    headers = Curl().slist_append(
        headers, ("Authorization: " + AuthorizationHeader(request, scope, Settings.Credentials.AccessKey,
                                                          Settings.Credentials.Secret))
                     .constData());
    headers = Curl().slist_append(headers, "Expect:");  // no pause for 100 Continue before each body
    headers = Curl().slist_append(headers, "Accept:");

    // PUT and POST count as having a body even when it is empty, so that a length of 0 is
    // announced.
    const bool hasBody = call.SourceFd >= 0 || !call.Body.isEmpty() || call.Method == "PUT" || call.Method == "POST";
    Curl().easy_setopt(curl, CURLOPT_URL, url.constData());
    Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // The handle still has the options of the previous request. These four lines bring it back to
    // a plain GET before the method is chosen; otherwise a GET after a HEAD would come without
    // data.
    Curl().easy_setopt(curl, CURLOPT_NOBODY, 0L);
    Curl().easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    Curl().easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    if (call.Method == "HEAD") {
        Curl().easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
        Curl().easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        Curl().easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                         curl_off_t(call.SourceFd >= 0 ? call.SourceLength : call.Body.size()));
        Curl().easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
        Curl().easy_setopt(curl, CURLOPT_READDATA, &exchange);
        Curl().easy_setopt(curl, CURLOPT_SEEKFUNCTION, SeekBody);
        Curl().easy_setopt(curl, CURLOPT_SEEKDATA, &exchange);
        // UPLOAD already makes the request a PUT; another method with a body only replaces the
        // word in the request line.
        if (call.Method != "PUT")
            Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.Method.constData());
    } else if (call.Method != "GET") {
        Curl().easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.Method.constData());
    }
    Curl().easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteAnswer);
    Curl().easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    Curl().easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
    Curl().easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    // libcurl calls the progress function only when NOPROGRESS is 0.
    Curl().easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    Curl().easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchProgress);
    Curl().easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);

    const CURLcode result = Curl().easy_perform(curl);
    // The list must live until the transfer is over, because libcurl does not copy it.
    Curl().slist_free_all(headers);
    Curl().easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
    if (result == CURLE_OK)
        return reply;
    // A status may have arrived before the transfer broke off. It is dropped, so that half an
    // answer is not taken for a whole one.
    reply.Status = 0;
    // An abort from a callback also shows up as a libcurl error, so the callbacks' own reasons are
    // tested first. These two leave Problem empty.
    if (reply.Stopped || reply.SinkFailed)
        return reply;
    if (!exchange.LocalProblem.isEmpty()) {
        reply.Problem = exchange.LocalProblem;
        return reply;
    }
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        reply.PeerRefused = true;
        reply.Problem = Settings.Pin.isEmpty()
                            ? QStringLiteral("its certificate is not trusted (%1): its SHA-256 fingerprint is %2")
                                  .arg(QString::fromLocal8Bit(ErrorText), SeenFingerprint)
                            : QStringLiteral("its certificate is not the pinned one: its SHA-256 fingerprint is %1")
                                  .arg(SeenFingerprint);
        return reply;
    }
    reply.Retryable = PassingProblem(result);
    reply.Problem = ErrorText[0] != 0 ? QString::fromLocal8Bit(ErrorText)
                                      : QString::fromLatin1(Curl().easy_strerror(result));
    return reply;
}
