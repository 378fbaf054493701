/*
 * Writes and reads the text form of a backup's file list. The writer gathers escaped paths in a
 * body and puts the header before it only when the text is asked for, since the header states the
 * number of paths. The reader uses that number to tell a complete list from a cut one, so the line
 * layout of both sides must stay in step.
 */
#include "history/FileList.h"

#include "platform/DateTimeText.h"
#include "platform/PathBytes.h"

namespace {

// The reader compares the whole first line with this, so another text here would make the lists
// already stored in backups unreadable.
const QByteArray Header = "Ferrilo file list 1";

// "%" is escaped along with the line breaks, or a file really named "a%0A" would come back with a
// line break in its name. It is stored as "a%250A".
QByteArray Escaped(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

QByteArray Unescaped(const QByteArray& line)
{
    return QByteArray::fromPercentEncoding(line);
}

}  // namespace

QString FileListName()
{
    return QStringLiteral(".ferrilo-files.txt");
}

// Matches the top-level path alone: a file of the same name inside a folder is an ordinary file.
bool IsFileListPath(const QString& treePath)
{
    return treePath == FileListName();
}

void FileListWriter::Add(const QString& treePath)
{
    body += Escaped(PathBytes(treePath));
    body += '\n';
    ++count;
}

// Leaves the writer unchanged, so more paths can be added and the text taken again.
QByteArray FileListWriter::Text(BackupKind kind, double written, double changesSince) const
{
    QByteArray text = Header + '\n';
    text += "kind=" + QByteArray(kind == BackupKind::Full ? "full" : "incremental") + '\n';
    text += "written=" + DateTimeToUtcText(written).toUtf8() + '\n';
    text += "changessince=" + DateTimeToUtcText(changesSince).toUtf8() + '\n';
    text += "files=" + QByteArray::number(qulonglong(count)) + "\n\n";
    return text + body;
}

QByteArray FileListText(const FileList& list)
{
    FileListWriter writer;
    for (const QString& path : list.Files)
        writer.Add(path);
    return writer.Text(list.Kind, list.Written, list.ChangesSince);
}

std::optional<FileList> ReadFileListText(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.front() != Header)
        return std::nullopt;
    FileList list;
    qsizetype i = 1;
    // Stays -1 when no "files" line is met, which rejects the list below.
    qsizetype count = -1;
    // Stops at the first blank line, so a path holding "=" is not taken for a key. A time that
    // cannot be read becomes 0.0 and does not reject the list.
    for (; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            return std::nullopt;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (key == "kind")
            list.Kind = value == QStringLiteral("incremental") ? BackupKind::Incremental : BackupKind::Full;
        else if (key == "written")
            list.Written = UtcTextToDateTime(value).value_or(0.0);
        else if (key == "changessince")
            list.ChangesSince = UtcTextToDateTime(value).value_or(0.0);
        else if (key == "files")
            count = value.toLongLong();
        // Keys of later versions are passed over.
    }
    // A cut list would leave out files that are there: it counts as no list.
    if (i >= lines.size() || count < 0 || lines.size() - i - 2 != count || !lines.back().isEmpty())
        return std::nullopt;
    // The text ends in a line break, so the last element of the split is empty and no path. With
    // the blank line at i = 5 and two paths there are 9 elements, and 9 - 5 - 2 gives the count 2.
    for (++i; i < lines.size() - 1; ++i)
        list.Files.push_back(PathFromBytes(Unescaped(lines[i])));
    return list;
}
