/*
 * Consumes the target from left to right: each piece found is removed from rest, so the next
 * search sees only what follows. The order of the steps therefore decides which ':' ends the user
 * and which begins the port.
 */
#include "ftp/FtpAddress.h"

#include "platform/PathText.h"

static quint16 PortOf(const QString& text)
{
    // Five digits at most keep toUInt from overflowing; "70000" gets past here but fails the range
    // check below.
    if (text.isEmpty() || text.size() > 5)
        return FtpDefaultPort;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return FtpDefaultPort;
    }
    const uint port = text.toUInt();
    return port >= 1 && port <= 65535 ? quint16(port) : FtpDefaultPort;
}

FtpAddress SplitFtpAddress(const QString& target)
{
    FtpAddress result;
    const qsizetype at = target.indexOf(QStringLiteral("ftp:"));
    if (at < 0)
        return result;
    // The two characters after "ftp:" are the slashes as typed; they are not looked at.
    QString rest = target.mid(at + 4 + 2);

    const qsizetype userEnd = rest.indexOf(u':');
    if (userEnd >= 0) {
        result.User = rest.left(userEnd);
        rest.remove(0, userEnd + 1);
    }
    // The user is already gone, so a password may itself contain ':': "u:a:b@h" gives "a:b".
    const qsizetype passwordEnd = rest.indexOf(u'@');
    if (passwordEnd >= 0) {
        result.Password = rest.left(passwordEnd);
        rest.remove(0, passwordEnd + 1);
    }

    qsizetype hostEnd = 0;
    while (hostEnd < rest.size() && rest[hostEnd] != u':' && rest[hostEnd] != PathSeparator)
        ++hostEnd;
    result.Host = rest.left(hostEnd);
    rest.remove(0, hostEnd);
    if (rest.startsWith(u':')) {
        // For ":2121/pub", portEnd is 5 and mid(1, 4) yields "2121"; without a separator the port
        // runs to the end.
        qsizetype portEnd = rest.indexOf(PathSeparator);
        if (portEnd < 0)
            portEnd = rest.size();
        result.Port = PortOf(rest.mid(1, portEnd - 1));
        rest.remove(0, portEnd);
    }
    if (rest.startsWith(PathSeparator))
        result.RemotePath = rest.mid(1);
    return result;
}
