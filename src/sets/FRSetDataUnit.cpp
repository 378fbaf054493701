#include "sets/FRSetDataUnit.h"

#include "platform/DateTimeText.h"

SetData SetData::NewSet()
{
    SetData set;
    set.LastRun = NewSetLastRun;
    set.FullTargetPath = 1;
    set.Compress = 1;
    set.Timestamp = 1;
    set.FtpTls = 1;
    return set;
}

TextSpan PasswordSpan(const QString& text)
{
    const qsizetype ftp = text.indexOf(QStringLiteral("ftp:"));
    const qsizetype at = text.indexOf(u'@');
    if (ftp < 0 || at < 0 || text.startsWith(QStringLiteral("sftp:"), Qt::CaseInsensitive))
        return {};
    // A user name that holds an '@' (me@example.com) ends at the first ':' after "ftp:" and its two
    // separator characters, as the target is split for connecting; the password runs from there to
    // the next '@'.
    const qsizetype userStart = ftp + 4 + 2;
    const qsizetype userEnd = text.indexOf(u':', userStart);
    if (userEnd >= 0 && text.indexOf(u'@', userStart) < userEnd) {
        const qsizetype hostAt = text.indexOf(u'@', userEnd + 1);
        if (hostAt >= 0)
            return {userEnd + 1, hostAt - userEnd - 1};
    }
    const qsizetype colon = at > 0 ? text.lastIndexOf(u':', at - 1) : -1;
    return {colon + 1, at - colon - 1};
}

// The word for 0 or 1; a hand-edited file may hold another number, which shows as it is.
static QString OptionWord(int value, const char* off, const char* on)
{
    if (value == 0)
        return QString::fromLatin1(off);
    if (value == 1)
        return QString::fromLatin1(on);
    return QString::number(value);
}

QString TypeText(const SetData& set)
{
    return OptionWord(set.Type, "Full", "Inc");
}

QString TargetOptionsText(const SetData& set)
{
    return QStringList{OptionWord(set.TargetType, "Single", "Multi"),
                       OptionWord(set.Newer, "All", "Newer"),
                       OptionWord(set.Compress, "Copy", "Zip"),
                       OptionWord(set.FullTargetPath, "RelPath", "FullPath"),
                       OptionWord(set.Timestamp, "NoTStamp", "TStamp"),
                       OptionWord(set.UseTemp, "NoTempDir", "TempDir")}
        .join(u',');
}

QString ShownTargetPath(const SetData& set)
{
    QString shown = set.TargetPath;
    const TextSpan span = PasswordSpan(shown);
    shown.replace(span.Start, span.Length, QString(span.Length, u'*'));
    return shown;
}

QString SizeText(const SetData& set)
{
    return QString::number(set.Size);
}

QString LastRunText(const SetData& set)
{
    return DateTimeToText(set.LastRun);
}

QStringList SetRowTexts(const SetData& set)
{
    return {set.Name, SizeText(set), TypeText(set), QString::number(set.Status), LastRunText(set),
            ShownTargetPath(set), TargetOptionsText(set)};
}
