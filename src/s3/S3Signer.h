// S3Signer: AWS Signature Version 4 for one request: the canonical request, the string to sign, the
// signing key and the Authorization header. Pure functions on bytes, so every step can be checked.
#pragma once

#include <QByteArray>
#include <QList>
#include <utility>

using S3Pair = std::pair<QByteArray, QByteArray>;  // a header or query parameter: name, value

// What a request is signed over. Path and query are raw (not yet percent-encoded); the signer
// encodes them as S3 does, once, keeping '/' in the path.
struct S3SignedRequest {
    QByteArray Method;        // "GET", "PUT", ...
    QByteArray Path;          // "/bucket/key", raw bytes
    QList<S3Pair> Query;      // raw names and values; a name alone has an empty value
    QList<S3Pair> Headers;    // every header that is signed, host and x-amz-date among them
    QByteArray PayloadHash;   // lower-case hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

struct S3Scope {
    QByteArray AmzDate;       // "20150830T123600Z"
    QByteArray Region;        // "us-east-1"
    QByteArray Service;       // "s3"
};

// Percent-encodes text as SigV4 asks: the unreserved characters A-Z a-z 0-9 - . _ ~ stay, every
// other byte becomes %XY in upper case; '/' stays when keepSlash.
QByteArray SigV4Encode(const QByteArray& text, bool keepSlash);
// The query string as sent and as signed: encoded pairs sorted by name, then value, joined by '&'.
QByteArray CanonicalQuery(const QList<S3Pair>& query);
// The canonical request: method, encoded path, canonical query, headers (names in lower case,
// values trimmed with inner runs of blanks made one, sorted), the signed header names, payload hash.
QByteArray CanonicalRequest(const S3SignedRequest& request);
// "host;x-amz-date;...": the names of the signed headers, lower case, sorted.
QByteArray SignedHeaderNames(const QList<S3Pair>& headers);
// "20150830/us-east-1/s3/aws4_request".
QByteArray CredentialScope(const S3Scope& scope);
// AWS4-HMAC-SHA256, the date, the scope and the hex SHA-256 of the canonical request.
QByteArray StringToSign(const S3Scope& scope, const QByteArray& canonicalRequest);
// HMAC chain from "AWS4" + secret over the date, region, service and "aws4_request".
QByteArray SigningKey(const QByteArray& secret, const S3Scope& scope);
// The value of the Authorization header for request, signed with secret.
QByteArray AuthorizationHeader(const S3SignedRequest& request, const S3Scope& scope, const QByteArray& accessKey,
                               const QByteArray& secret);

// Lower-case hex SHA-256 of bytes.
QByteArray Sha256Hex(const QByteArray& bytes);
// HMAC-SHA256 of data with key, raw bytes.
QByteArray HmacSha256(const QByteArray& key, const QByteArray& data);
