/*
 * Keeps a size-limited text log per set and reads back its recent end. Append makes the folder,
 * rotates the files if the current one is full, then writes all its lines in one go; RecentSetLog
 * later joins the newest kept file and the current one. The numbered suffixes that Rotate gives
 * are what RecentSetLog relies on.
 */
#include "platform/SetLogFile.h"

#include "platform/OwnerOnlyFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

SetLogFile::SetLogFile(QString path, qint64 maxBytes, int keptFiles)
    : path(std::move(path)), maxBytes(maxBytes), keptFiles(keptFiles)
{
}

QString SetLogFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // Relative values are to be ignored, as the base directory rules say.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/ferrilo");
}

QString SetLogFilePath(const QString& folder, const QString& setName)
{
    QString file;
    for (qsizetype i = 0; i < setName.size(); ++i) {
        const QChar c = setName[i];
        // Escaping '%' too keeps different set names in different files: "a/b" gives a%2Fb, while
        // a set really named "a%2Fb" gives a%252Fb.
        if (c == u'%' || c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f || (i == 0 && c == u'.'))
            file += u'%' + QStringLiteral("%1").arg(c.unicode(), 2, 16, QChar(u'0')).toUpper();
        else
            file += c;
    }
    return folder + u'/' + file + QStringLiteral(".log");
}

void SetLogFile::Rotate()
{
    const auto kept = [this](int n) { return path + u'.' + QString::number(n); };
    // The oldest goes first because QFile::rename does not overwrite. With three kept files, .3 is
    // deleted, then .2 becomes .3, .1 becomes .2 and the current file .1.
    QFile::remove(kept(keptFiles));
    for (int n = keptFiles - 1; n >= 1; --n)
        QFile::rename(kept(n), kept(n + 1));
    QFile::rename(path, kept(1));
}

bool SetLogFile::Append(const QStringList& lines, const QDateTime& at)
{
    if (lines.isEmpty())
        return true;
    if (!MakeOwnerOnlyFolder(QFileInfo(path).absolutePath()))
        return false;
    // The size is tested before writing, so one call's lines stay together in one file, which may
    // end up larger than maxBytes. A missing file counts as size 0.
    if (QFileInfo(path).size() >= maxBytes)
        Rotate();
    QByteArray text;
    const QByteArray stamp = at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toUtf8();
    for (const QString& line : lines)
        text += stamp + line.toUtf8() + '\n';
    return AppendOwnerOnly(path, text);
}

QString RecentSetLog(const QString& path, qint64 maxBytes)
{
    QByteArray text;
    for (const QString& file : {path + QStringLiteral(".1"), path}) {
        QFile log(file);
        if (log.open(QIODevice::ReadOnly)) {
            if (log.size() > maxBytes)
                log.seek(log.size() - maxBytes);
            text += log.readAll();
        }
    }
    if (text.size() > maxBytes) {
        text = text.right(maxBytes);
        const qsizetype lineStart = text.indexOf('\n');
        text = lineStart >= 0 ? text.mid(lineStart + 1) : QByteArray();
    }
    return QString::fromUtf8(text);
}
