#include "platform/IniFile.h"

#include "platform/Error.h"
#include "platform/FileServices.h"
#include "platform/PathBytes.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <SimpleIni.h>

struct IniFile::Content {
    CSimpleIniA ini;
    // Comment lines after the last entry: SimpleIni keeps a comment only in front of something.
    QByteArray trailingComment;
    // The file is there but could not be read; saving would replace what it holds.
    bool unreadable = false;
};

static bool IsCommentLine(const QByteArray& line)
{
    const QByteArray text = line.trimmed();
    return text.startsWith(';') || text.startsWith('#');
}

// The comment lines that follow the last line that is neither blank nor a comment.
static QByteArray TrailingComment(const QByteArray& data)
{
    const QList<QByteArray> lines = data.split('\n');
    qsizetype first = lines.size();
    while (first > 0 && (lines[first - 1].trimmed().isEmpty() || IsCommentLine(lines[first - 1])))
        --first;
    if (first == 0)
        return QByteArray();   // nothing but comments: SimpleIni keeps them as the file's comment
    QByteArray block;
    for (qsizetype i = first; i < lines.size(); ++i) {
        if (IsCommentLine(lines[i]))
            block += lines[i].trimmed() + '\n';
    }
    return block;
}

// SimpleIni separates sections and comments by blank lines; the file keeps one entry per line.
static QByteArray WithoutBlankLines(const std::string& text)
{
    QByteArray result;
    result.reserve(static_cast<qsizetype>(text.size()));
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
        if (!line.trimmed().isEmpty())
            result += line + '\n';
    }
    return result;
}

// Blanks at either end of a value would be trimmed away on reading, and a quote there would be taken
// for a quoting one: such a value is written inside one pair of double quotes.
static bool NeedsQuotes(const QString& value)
{
    if (value.isEmpty())
        return false;
    const auto atEnd = [](QChar c) { return c == u' ' || c == u'\t' || c == u'"'; };
    return atEnd(value.front()) || atEnd(value.back());
}

// A value as written, without the one pair of double quotes around it that writing adds.
static QString Unquoted(const QString& value)
{
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
        return value.mid(1, value.size() - 2);
    return value;
}

IniFile::IniFile(const QString& path)
    : path(path), content(std::make_unique<Content>())
{
    content->ini.SetSpaces(false);
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        content->unreadable = true;
        return;
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError
        || content->ini.LoadData(data.constData(), static_cast<size_t>(data.size())) < 0) {
        content->ini.Reset();
        content->unreadable = true;
        return;
    }
    content->trailingComment = TrailingComment(data);
}

IniFile::~IniFile() = default;

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const char* value = content->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData());
    // Values keep their exact bytes: an item path need not be UTF-8.
    return value ? Unquoted(PathFromBytes(value)) : defaultValue;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const
{
    bool ok = false;
    const int value = ReadString(section, key, QString()).toInt(&ok, 10);
    return ok ? value : defaultValue;
}

qint64 IniFile::ReadInt64(const QString& section, const QString& key, qint64 defaultValue) const
{
    bool ok = false;
    const qint64 value = ReadString(section, key, QString()).toLongLong(&ok, 10);
    return ok ? value : defaultValue;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    if (value.contains(u'\n') || value.contains(u'\r') || value.contains(QChar(0)))
        throw Error(QStringLiteral("Cannot write \"%1\": the value of %2 in [%3] holds a line break")
                        .arg(path, key, section));
    const QString stored = NeedsQuotes(value) ? u'"' + value + u'"' : value;
    if (content->ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(),
                              PathBytes(stored).constData()) < 0)
        throw Error(QStringLiteral("Cannot write \"%1\": out of memory").arg(path));
}

void IniFile::WriteInteger(const QString& section, const QString& key, qint64 value)
{
    WriteString(section, key, QString::number(value));
}

bool IniFile::SectionExists(const QString& section) const
{
    return content->ini.GetSectionSize(section.toUtf8().constData()) > 0;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const
{
    return content->ini.KeyExists(section.toUtf8().constData(), key.toUtf8().constData());
}

void IniFile::EraseSection(const QString& section)
{
    content->ini.Delete(section.toUtf8().constData(), nullptr);
}

void IniFile::DeleteKey(const QString& section, const QString& key)
{
    content->ini.Delete(section.toUtf8().constData(), key.toUtf8().constData(), false);
}

void IniFile::Save()
{
    if (content->unreadable)
        throw Error(QStringLiteral("Cannot write \"%1\": the file could not be read, so it is left as it is")
                        .arg(path));
    std::string text;
    if (content->ini.Save(text) < 0)
        throw Error(QStringLiteral("Cannot write \"%1\": out of memory").arg(path));
    const QByteArray data = WithoutBlankLines(text) + content->trailingComment;

    const bool isNew = !QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    // A set file may hold an ftp password.
    if (isNew)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // commit syncs the new file before renaming it into place; the folder is synced after, so the
    // rename itself survives a power cut.
    if (file.write(data) != data.size() || !file.commit())
        throw Error(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    try {
        SyncFolder(QFileInfo(path).absolutePath());
    } catch (const FileError& e) {
        throw Error(QStringLiteral("Cannot write \"%1\": %2").arg(path, e.Reason()));
    }
}
