/*
 * Recognises sftp targets and cuts their text into user, host, port and remote path. The first
 * slash after the scheme ends the authority, whose last '@' ends the user; the host is then parted
 * from its port, and a malformed piece makes the whole split yield nothing.
 */
#include "sftp/SftpAddress.h"

static const QString Scheme = QStringLiteral("sftp://");

bool IsSftpTarget(const QString& text)
{
    // Looser than SplitSftpAddress: "sftp:nas" counts as a target here, yet the split returns
    // nothing for it.
    return text.startsWith(QStringLiteral("sftp:"), Qt::CaseInsensitive);
}

std::optional<SftpAddress> SplitSftpAddress(const QString& text)
{
    if (!text.startsWith(Scheme, Qt::CaseInsensitive))
        return std::nullopt;
    const QString rest = text.mid(Scheme.size());
    const qsizetype slash = rest.indexOf(u'/');
    const QString authority = slash < 0 ? rest : rest.left(slash);
    SftpAddress target;
    if (slash >= 0) {
        // The slash after the host only ends it; a second one begins an absolute path.
        QString path = rest.mid(slash + 1);
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        target.RemotePath = path;
    }

    QString hostPort = authority;
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        target.User = authority.left(at);
        hostPort = authority.mid(at + 1);
        if (target.User.isEmpty() || target.User.contains(u':'))
            return std::nullopt;
    }
    QString portText;
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        target.Host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return std::nullopt;
            portText = after.mid(1);
        }
    } else {
        // IPv6 addresses need brackets: "fe80::1" would be cut into host "fe80" and port ":1",
        // which is then rejected as a number.
        const qsizetype colon = hostPort.indexOf(u':');
        target.Host = colon < 0 ? hostPort : hostPort.left(colon);
        if (colon >= 0)
            portText = hostPort.mid(colon + 1);
    }
    if (target.Host.isEmpty())
        return std::nullopt;
    // Without this test "nas:" would leave portText empty and pass with the default port.
    if (hostPort.endsWith(u':'))
        return std::nullopt;
    if (!portText.isEmpty()) {
        bool number = false;
        const uint port = portText.toUInt(&number);
        if (!number || port < 1 || port > 65535)
            return std::nullopt;
        target.Port = quint16(port);
    }
    return target;
}
