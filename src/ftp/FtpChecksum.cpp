// Checksums a server computes of its own files: the HASH command (draft-bryan-ftpext-hash) or the
// older XSHA256, XSHA1, XMD5 and XCRC, as FEAT offers them; the strongest one offered is taken.
#include "ftp/FtpSession.h"
#include "platform/PathBytes.h"

#include <QRegularExpression>

namespace {

struct Algorithm {
    const char* Name;      // as HASH names it
    const char* Command;   // the older command of its own
    int Digits;            // hex digits of its value
};

constexpr Algorithm Algorithms[] = {
    {"SHA-256", "XSHA256", 64},
    {"SHA-1", "XSHA1", 40},
    {"MD5", "XMD5", 32},
    {"CRC32", "XCRC", 8},
};

// The HASH feature's algorithms, "SHA-256*;SHA-1;MD5", the selected one marked with '*'.
QStringList HashAlgorithms(const QStringList& features, QString& selected)
{
    for (const QString& feature : features) {
        if (!feature.startsWith(QStringLiteral("HASH "), Qt::CaseInsensitive))
            continue;
        QStringList names;
        for (QString name : feature.mid(5).trimmed().split(u';', Qt::SkipEmptyParts)) {
            if (name.endsWith(u'*')) {
                name.chop(1);
                selected = name.toUpper();
            }
            names << name.toUpper();
        }
        return names;
    }
    return {};
}

bool Offers(const QStringList& features, const char* command)
{
    for (const QString& feature : features) {
        if (feature.section(u' ', 0, 0).compare(QLatin1String(command), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The first word of the reply text made of exactly digits hex digits.
std::optional<QString> HexValue(const FtpReply& reply, int digits)
{
    const QRegularExpression pattern(QStringLiteral("(?:^|\\s)([0-9A-Fa-f]{%1})(?:\\s|$)").arg(digits));
    const QRegularExpressionMatch match = pattern.match(reply.Lines.last().mid(4));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLower();
}

}  // namespace

std::optional<FtpHash> FtpClient::Hash(const QString& name)
{
    Session& s = Live();
    const QStringList& features = s.FeatureLines();
    QString selected;
    const QStringList hashable = HashAlgorithms(features, selected);
    for (const Algorithm& algorithm : Algorithms) {
        const QString algorithmName = QLatin1String(algorithm.Name);
        FtpReply reply;
        if (hashable.contains(algorithmName)) {
            if (selected != algorithmName) {
                if (s.Command(QStringLiteral("OPTS"), QStringLiteral("HASH ") + algorithmName).Kind() != 2)
                    continue;
                selected = algorithmName;
            }
            reply = s.Command(QStringLiteral("HASH"), name);
        } else if (Offers(features, algorithm.Command)) {
            reply = s.Command(QLatin1String(algorithm.Command), name);
        } else {
            continue;
        }
        const std::optional<QString> value = reply.Kind() == 2 ? HexValue(reply, algorithm.Digits) : std::nullopt;
        if (!value)
            s.Fail(QStringLiteral("Couldn't read the %1 checksum of '%2' on FTP server %3: %4")
                       .arg(algorithmName, ReadablePath(name), s.Where, reply.Text()));
        return FtpHash{algorithmName, *value};
    }
    return std::nullopt;
}

QString FtpClient::HashAlgorithm()
{
    const QStringList& features = Live().FeatureLines();
    QString selected;
    const QStringList hashable = HashAlgorithms(features, selected);
    for (const Algorithm& algorithm : Algorithms) {
        const QString algorithmName = QLatin1String(algorithm.Name);
        if (hashable.contains(algorithmName) || Offers(features, algorithm.Command))
            return algorithmName;
    }
    return QString();
}
