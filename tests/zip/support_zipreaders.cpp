/*
 * Gives tests a second opinion on a zip archive by handing it to outside programs, and hashes
 * plain files for comparison. A Python script prints one JSON object that is parsed into a
 * ReadArchive, so the keys in the script and in the parser must stay the same. The hashes from
 * both sides are lower-case hex and compare directly. Calls share no changing state, and each
 * blocks until its work is done.
 */
#include "support_zipreaders.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// Debian's interpreter: the python3 on PATH may be another one.
const QString Python = QStringLiteral("/usr/bin/python3");

// An exception goes into "error" and the script still exits 0, keeping the entries read before it.
// Reading an entry to its end makes zipfile check the CRC. Flag 0x800 marks a UTF-8 name; zipfile
// decodes the others as cp437, so encoding them the same way gives back the stored bytes.
const char* const ReaderScript = R"(
import hashlib, json, sys, zipfile
out = {"error": "", "entries": []}
try:
    with zipfile.ZipFile(sys.argv[1]) as archive:
        for info in archive.infolist():
            digest = hashlib.sha256()
            with archive.open(info) as data:
                for block in iter(lambda: data.read(1 << 20), b""):
                    digest.update(block)
            out["entries"].append({"name": info.filename, "method": info.compress_type,
                "date": list(info.date_time), "size": info.file_size,
                "compressed": info.compress_size, "flags": info.flag_bits,
                "system": info.create_system, "external": info.external_attr,
                "raw": (info.filename.encode("utf-8") if info.flag_bits & 0x800
                        else info.filename.encode("cp437")).hex(),
                "sha256": digest.hexdigest()})
except Exception as error:
    out["error"] = type(error).__name__ + ": " + str(error)
print(json.dumps(out))
)";

}  // namespace

ReadArchive ReadWithPython(const QString& path)
{
    ReadArchive result;
    QProcess process;
    process.start(Python, {QStringLiteral("-c"), QString::fromUtf8(ReaderScript), path});
    // Waits without a limit, however big the archive. A nonzero exit means that Python itself
    // failed, not that it found a bad archive.
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        result.error = QStringLiteral("python3 failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    result.error = root.value(QStringLiteral("error")).toString();
    for (const QJsonValue value : root.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject object = value.toObject();
        ReadEntry entry;
        entry.name = object.value(QStringLiteral("name")).toString();
        entry.method = object.value(QStringLiteral("method")).toInt();
        for (const QJsonValue part : object.value(QStringLiteral("date")).toArray())
            entry.dateTime.append(part.toInt());
        entry.size = quint64(object.value(QStringLiteral("size")).toDouble());
        entry.compressedSize = quint64(object.value(QStringLiteral("compressed")).toDouble());
        entry.flags = object.value(QStringLiteral("flags")).toInt();
        entry.system = object.value(QStringLiteral("system")).toInt();
        // Read as a double because Unix modes sit in the upper 16 bits: octal 100644 shifted left
        // by 16 is 2175008768, too big for int, and toInt would give 0.
        entry.externalAttributes = quint32(object.value(QStringLiteral("external")).toDouble());
        entry.rawName = QByteArray::fromHex(object.value(QStringLiteral("raw")).toString().toLatin1());
        entry.sha256 = object.value(QStringLiteral("sha256")).toString().toLatin1();
        result.entries.append(entry);
    }
    return result;
}

QString TestWithInfoZip(const QString& path)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), path});
    if (!process.waitForFinished(-1))
        return QStringLiteral("unzip did not run: ") + process.errorString();
    const QString output = QString::fromLocal8Bit(process.readAll());
    // Any nonzero code counts as failure, including 1, which unzip uses for mere warnings.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("unzip exit %1: %2").arg(process.exitCode()).arg(output);
    return QString();
}

QByteArray FileSha256(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty result, while an empty file still gives 64 hex digits.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}
