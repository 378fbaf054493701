/*
 * Signs one request from its inputs alone, with no state kept between calls. AuthorizationHeader
 * leads: CanonicalRequest writes the request in one fixed form, StringToSign hashes that form and
 * adds date and scope, and SigningKey gives the key for the final HMAC. The canonical header lines
 * and the list of signed names both come from SortedHeaders, so the two agree. The request that is
 * sent must match what was signed here, or the store computes another signature.
 */
#include "s3/S3Signer.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>

namespace {

// Plain ASCII ranges, independent of the locale; bytes from 0x80 up, as in UTF-8 text, fall
// outside them and are encoded.
bool Unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_' || c == '~';
}

QByteArray LowerTrimmed(const QByteArray& name)
{
    return name.trimmed().toLower();
}

// Trimmed, and every inner run of blanks made one blank.
QByteArray CanonicalValue(const QByteArray& value)
{
    QByteArray out;
    out.reserve(value.size());
    bool blank = false;
    for (const char c : value.trimmed()) {
        // A run of blanks is only remembered here and is written as one when the next character
        // comes.
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

QList<S3Pair> SortedHeaders(const QList<S3Pair>& headers)
{
    QList<S3Pair> sorted;
    for (const S3Pair& header : headers)
        sorted.append({LowerTrimmed(header.first), CanonicalValue(header.second)});
    // Stable, because the values of one name are joined below and their order is part of what is
    // signed.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const S3Pair& a, const S3Pair& b) { return a.first < b.first; });
    // Headers of one name are joined by commas in the order they were given.
    QList<S3Pair> joined;
    for (const S3Pair& header : sorted) {
        // "X-A: 1" and "x-a: 2" end as one entry, "x-a" with "1,2".
        if (!joined.isEmpty() && joined.last().first == header.first)
            joined.last().second += ',' + header.second;
        else
            joined.append(header);
    }
    return joined;
}

}  // namespace

QByteArray SigV4Encode(const QByteArray& text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        if (Unreserved(c) || (keepSlash && c == '/')) {
            out += c;
        } else {
            // char may be signed, and byte 0xC3 would then give a negative index. With the cast it
            // is written %C3, from hex[12] and hex[3].
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

QByteArray CanonicalQuery(const QList<S3Pair>& query)
{
    QList<S3Pair> encoded;
    for (const S3Pair& pair : query)
        encoded.append({SigV4Encode(pair.first, false), SigV4Encode(pair.second, false)});
    // Sorted after encoding, since that can change the order: raw "a-" comes before "a/", but
    // "a%2F" comes before "a-".
    std::sort(encoded.begin(), encoded.end());
    QByteArray out;
    for (const S3Pair& pair : encoded) {
        if (!out.isEmpty())
            out += '&';
        // The '=' stays when the value is empty: "uploads" is written "uploads=".
        out += pair.first + '=' + pair.second;
    }
    return out;
}

QByteArray SignedHeaderNames(const QList<S3Pair>& headers)
{
    QByteArray out;
    for (const S3Pair& header : SortedHeaders(headers)) {
        if (!out.isEmpty())
            out += ';';
        out += header.first;
    }
    return out;
}

QByteArray CanonicalRequest(const S3SignedRequest& request)
{
    QByteArray out = request.Method + '\n';
    out += (request.Path.isEmpty() ? QByteArray("/") : SigV4Encode(request.Path, true)) + '\n';
    out += CanonicalQuery(request.Query) + '\n';
    for (const S3Pair& header : SortedHeaders(request.Headers))
        out += header.first + ':' + header.second + '\n';
    // Each header line already has its line end, so this one makes the blank line that closes the
    // headers.
    out += '\n';
    out += SignedHeaderNames(request.Headers) + '\n';
    out += request.PayloadHash;
    return out;
}

QByteArray CredentialScope(const S3Scope& scope)
{
    return scope.AmzDate.left(8) + '/' + scope.Region + '/' + scope.Service + "/aws4_request";
}

QByteArray StringToSign(const S3Scope& scope, const QByteArray& canonicalRequest)
{
    return "AWS4-HMAC-SHA256\n" + scope.AmzDate + '\n' + CredentialScope(scope) + '\n' + Sha256Hex(canonicalRequest);
}

QByteArray SigningKey(const QByteArray& secret, const S3Scope& scope)
{
    // Each raw result is the key of the next step. The request itself has no part in the chain, so
    // the key is the same for one day, region and service.
    QByteArray key = HmacSha256("AWS4" + secret, scope.AmzDate.left(8));
    key = HmacSha256(key, scope.Region);
    key = HmacSha256(key, scope.Service);
    return HmacSha256(key, "aws4_request");
}

QByteArray AuthorizationHeader(const S3SignedRequest& request, const S3Scope& scope, const QByteArray& accessKey,
                               const QByteArray& secret)
{
    const QByteArray signature =
        HmacSha256(SigningKey(secret, scope), StringToSign(scope, CanonicalRequest(request))).toHex();
    return "AWS4-HMAC-SHA256 Credential=" + accessKey + '/' + CredentialScope(scope)
           + ", SignedHeaders=" + SignedHeaderNames(request.Headers) + ", Signature=" + signature;
}

QByteArray Sha256Hex(const QByteArray& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int size = 0;
    EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &size, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char*>(digest), int(size)).toHex();
}

QByteArray HmacSha256(const QByteArray& key, const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.constData(), int(key.size()), reinterpret_cast<const unsigned char*>(data.constData()),
         std::size_t(data.size()), digest, &size);
    // The size is passed because a digest can hold zero bytes, which would otherwise end the array
    // early.
    return QByteArray(reinterpret_cast<const char*>(digest), int(size));
}
