/*
 * Builds source trees, runs whole backup jobs against them and reads the results back for the
 * tests to compare. A test writes files, builds a set, and passes it to the runner, which collects
 * the log through an in-memory pane and returns outcome, lines and resulting set together. Results
 * are then read as plain files or, for archives, through a separate Python process. Both listings
 * leave out the file list a backup writes for itself, so their counts cover only backed-up files.
 * Setup that cannot be done mostly aborts the program through qFatal, while a bad archive only
 * fails the running test.
 */
#include "engine/support_run.h"

#include "history/FileList.h"
#include "platform/PathBytes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <pwd.h>

void WriteFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(data);
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    // The marker keeps a missing or unreadable file distinct from an empty one, so comparing it
    // with expected content fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList FilesBelow(const QString& root)
{
    QStringList files;
    // Hidden and System are needed for dot files and broken links to be listed; without them
    // leftovers would go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The file list a backup carries is the backup's own record, no file backed up.
        if (it.fileName() != FileListName())
            files << QDir(root).relativeFilePath(path);
    }
    // QDirIterator promises no order, so sorting is what makes two listings comparable.
    files.sort();
    return files;
}

void SetFileTime(const QString& path, const QDateTime& time)
{
    QFile file(path);
    // ReadWrite keeps the content; WriteOnly alone would truncate the file before its time is set.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(time, QFileDevice::FileModificationTime))
        qFatal("cannot set the time of %s", qPrintable(path));
}

QDateTime FileTime(const QString& path)
{
    return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

SetData CopySet(const QString& name, const QString& target, const QStringList& items)
{
    SetData set;
    set.Name = name;
    set.TargetPath = target;
    set.LastRun = NewSetLastRun;
    set.TargetType = 1;
    set.Compress = 0;
    for (const QString& item : items)
        set.Items.Append(ItemData{item, 0});
    return set;
}

void WatchedLogPane::AppendToPane(const QString& line)
{
    // The line is stored before the callback runs, so a callback that stops the job still leaves
    // it in the log.
    MemoryLogPane::AppendToPane(line);
    if (OnLine)
        OnLine(line);
}

RunResult RunSet(const SetData& set, int mode, const AppData& settings,
                 const std::function<void(TRunJob& job, const QString& text)>& onLine,
                 ProgressReporter* progress)
{
    WatchedLogPane pane;
    TRunJob job(set, settings, pane);
    job.SetProgress(progress);
    const QString prefix = set.Name + QStringLiteral(": ");
    if (onLine) {
        // The callback sees the text without its prefix: for a set named Copy, "Copy: Finished"
        // arrives as "Finished". The captured references stay valid because Run is called within
        // this function.
        pane.OnLine = [&](const QString& line) { onLine(job, line.mid(prefix.size())); };
    }
    RunResult result;
    result.Outcome = job.Run(mode);
    for (const QString& line : pane.Lines()) {
        if (!line.startsWith(prefix))
            qFatal("log line without the set name: %s", qPrintable(line));
        result.Texts << line.mid(prefix.size());
    }
    result.Set = job.Set();
    return result;
}

QStringList PathLines(const QStringList& texts)
{
    QStringList paths;
    for (const QString& text : texts) {
        // Failure lines begin with "!!!", so they are not counted even when they mention a path.
        if (QDir::isAbsolutePath(text))
            paths << text;
    }
    return paths;
}

QList<ZipEntry> ReadZip(const QString& archive)
{
    // testzip reads every entry and checks its CRC; sys.exit with a text prints it to stderr and
    // exits with 1. Base64 carries arbitrary bytes through JSON.
    static const char* script = R"(
import base64, json, os, sys, zipfile
with zipfile.ZipFile(os.fsdecode(bytes.fromhex(sys.argv[1]))) as z:
    bad = z.testzip()
    if bad is not None:
        sys.exit('bad entry ' + bad)
    print(json.dumps([{'name': i.filename, 'method': i.compress_type,
                       'data': base64.b64encode(z.read(i)).decode()} for i in z.infolist()]))
)";
    QProcess python;
    // The path goes as hex: an argument's text would lose bytes that are not UTF-8.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(script), QString::fromLatin1(PathBytes(archive).toHex())});
    QList<ZipEntry> entries;
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        // qFail records the failure but does not leave the calling test, which goes on with an
        // empty list and should check its size before indexing.
        QTest::qFail(qPrintable(QStringLiteral("not a valid zip archive: %1 (%2)")
                                    .arg(archive, QString::fromLocal8Bit(python.readAllStandardError()))),
                     __FILE__, __LINE__);
        return entries;
    }
    const QJsonArray list = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        if (object["name"].toString() == FileListName())
            continue;  // read (and tested whole) above, but the backup's own record
        entries << ZipEntry{object["name"].toString(), object["method"].toInt(),
                            QByteArray::fromBase64(object["data"].toString().toLatin1())};
    }
    return entries;
}

std::optional<std::pair<uid_t, gid_t>> PlanterIds()
{
    const char* const planter = "ferrilo-planter";
    if (::getpwnam(planter) == nullptr)
        QProcess::execute("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", planter});
    // The second lookup decides, whatever useradd returned, so a failed creation ends as nullopt.
    const struct passwd* user = ::getpwnam(planter);
    if (user == nullptr)
        return std::nullopt;
    return std::make_pair(user->pw_uid, user->pw_gid);
}

bool AsPlanter(uid_t uid, gid_t gid, const QString& command)
{
    // Clearing the groups drops the caller's supplementary ones, which would otherwise still grant
    // access. A command that cannot start or crashes gives a negative result, hence false.
    return QProcess::execute("setpriv", {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                                         "--clear-groups", "sh", "-c", command}) == 0;
}
