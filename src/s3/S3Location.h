// S3Location: the pieces of an s3 target text, s3://host[:port]/bucket/prefix (path-style
// addressing, which every S3-compatible store accepts).
#pragma once

#include <QString>
#include <QtGlobal>

struct S3Location {
    QString Host;         // a name, an IPv4 address or an IPv6 address without its brackets
    quint16 Port = 0;     // 0: the scheme's own (443 for https, 80 for http)
    QString Bucket;
    QString Prefix;       // key prefix without leading or trailing '/', empty for the bucket's top
    QString Problem;      // why the text is not an s3 target; empty when it is one

    bool operator==(const S3Location&) const = default;
};

// Splits text ("s3://" in any case, then host, an optional port, a bucket and an optional prefix).
// A text that does not parse comes back with Problem saying why in words.
S3Location ParseS3Target(const QString& text);

// The key of name below the location's prefix ("prefix/name", or name when there is no prefix).
QString S3KeyOf(const S3Location& location, const QString& name);
