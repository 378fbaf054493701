/*
 * Takes an s3 target text apart from left to right: scheme, host, port, bucket, prefix, with what
 * has been read cut off the front of the rest. The first piece that breaks a rule ends the parse
 * through Refused, so a location holds either usable pieces or a Problem and nothing else. S3KeyOf
 * relies on the form in which ParseS3Target leaves the prefix when it puts object keys together.
 */
#include "s3/S3Location.h"

#include <QStringList>

namespace {

S3Location Refused(const QString& why)
{
    S3Location location;
    location.Problem = why;
    return location;
}

// Bucket names as stores accept them: 3 to 63 lower-case letters, digits, '.', '-' and '_'
// (the last for older buckets and Ceph), beginning and ending with a letter or digit.
bool BucketName(const QString& name)
{
    if (name.size() < 3 || name.size() > 63)
        return false;
    for (const QChar c : name) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_'))
            return false;
    }
    auto alnum = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    // front() and back() need a non-empty name, which the length check above ensures.
    return alnum(name.front()) && alnum(name.back());
}

}  // namespace

S3Location ParseS3Target(const QString& text)
{
    const QString scheme = QStringLiteral("s3://");
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(scheme, Qt::CaseInsensitive))
        return Refused(QStringLiteral("an S3 target begins with s3://"));
    QString rest = trimmed.mid(scheme.size());

    // Keys typed into the target would end up in set files and messages: they are refused
    // without being repeated.
    const qsizetype authorityEnd = rest.indexOf(u'/');
    // Without this check "key:secret@host/b" would parse as host "key", and the message about the
    // port would quote "secret@host". An '@' after the first '/' can still be part of the prefix.
    if (rest.left(authorityEnd < 0 ? rest.size() : authorityEnd).contains(u'@'))
        return Refused(QStringLiteral("an S3 target holds no credentials (user@host): they come from the environment "
                                      "or ~/.aws/credentials"));

    S3Location location;
    qsizetype hostEnd = 0;
    // "[::1]:9000/b" has its ] at position 4, which gives the host "::1" and leaves ":9000/b"; the
    // brackets keep the address's own colons apart from the one before the port.
    if (rest.startsWith(u'[')) {
        hostEnd = rest.indexOf(u']');
        if (hostEnd < 0)
            return Refused(QStringLiteral("the IPv6 address has no closing ]"));
        location.Host = rest.mid(1, hostEnd - 1);
        ++hostEnd;
    } else {
        while (hostEnd < rest.size() && rest[hostEnd] != u':' && rest[hostEnd] != u'/')
            ++hostEnd;
        location.Host = rest.left(hostEnd);
    }
    if (location.Host.isEmpty())
        return Refused(QStringLiteral("the S3 target names no host"));
    for (const QChar c : location.Host) {
        if (c.isSpace() || c == u'@' || c == u'?' || c == u'#')
            return Refused(QStringLiteral("the host name '%1' is not valid").arg(location.Host));
    }
    rest.remove(0, hostEnd);

    if (rest.startsWith(u':')) {
        qsizetype portEnd = rest.indexOf(u'/');
        if (portEnd < 0)
            portEnd = rest.size();
        const QString digits = rest.mid(1, portEnd - 1);
        // Five digits at most keep toUInt far from overflow. Zero is refused below because a Port
        // of 0 means that none was given.
        bool number = !digits.isEmpty() && digits.size() <= 5;
        for (const QChar c : digits)
            number = number && c >= u'0' && c <= u'9';
        const uint port = number ? digits.toUInt() : 0;
        if (port < 1 || port > 65535)
            return Refused(QStringLiteral("the port '%1' is not a number from 1 to 65535").arg(digits));
        location.Port = quint16(port);
        rest.remove(0, portEnd);
    }

    // Text left between a closing ] and the next ':' or '/' ends here too, as does a target that
    // stops at the host.
    if (!rest.startsWith(u'/') || rest.size() == 1)
        return Refused(QStringLiteral("the S3 target names no bucket (s3://host/bucket/prefix)"));
    rest.remove(0, 1);
    const qsizetype bucketEnd = rest.indexOf(u'/');
    location.Bucket = bucketEnd < 0 ? rest : rest.left(bucketEnd);
    if (!BucketName(location.Bucket))
        return Refused(QStringLiteral("'%1' is not a bucket name (3 to 63 lower-case letters, digits, '.', '-')")
                           .arg(location.Bucket));
    QString prefix = bucketEnd < 0 ? QString() : rest.mid(bucketEnd + 1);
    // "a/b//" becomes "a/b", but a leading '/' stays and is refused below as an empty part.
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    if (!prefix.isEmpty()) {
        for (const QString& part : prefix.split(u'/')) {
            if (part.isEmpty() || part == u"." || part == u"..")
                return Refused(QStringLiteral("the prefix '%1' has an empty, '.' or '..' part").arg(prefix));
        }
    }
    location.Prefix = prefix;
    return location;
}

QString S3KeyOf(const S3Location& location, const QString& name)
{
    return location.Prefix.isEmpty() ? name : location.Prefix + u'/' + name;
}
