/*
 * Fetch streams a stored file into a local one through the virtual Read, so a store that supplies
 * Read gets Fetch with it, and OpenTarget picks the Target subclass for a set's text.
 */
#include "targets/Target.h"

#include "platform/FileServices.h"
#include "platform/PathBytes.h"
#include "sets/FRSetDataUnit.h"
#include "targets/FtpTarget.h"
#include "targets/LocalTarget.h"

#include <cstdio>

void Target::Fetch(const QString& path, const QString& localPath, TransferWatch* watch)
{
    std::FILE* out = CreateOwnerOnlyFile(localPath);
    if (!out)
        throw TargetError(QStringLiteral("Couldn't create %1").arg(ReadablePath(localPath)), TargetFault::Refused);
    try {
        Read(path, [&](const char* data, qint64 size) {
            if (std::fwrite(data, 1, std::size_t(size), out) != std::size_t(size))
                throw TargetError(QStringLiteral("Couldn't write %1").arg(ReadablePath(localPath)), TargetFault::Refused);
        }, watch);
        // fclose writes out what is still buffered, so a full disk may show only here. Clearing
        // out keeps the handler from closing the stream twice.
        if (std::fclose(out) != 0) {
            out = nullptr;
            throw TargetError(QStringLiteral("Couldn't write %1").arg(ReadablePath(localPath)), TargetFault::Refused);
        }
    } catch (...) {
        if (out)
            std::fclose(out);
        // A failed removal is swallowed so the caller gets the original error or stop.
        try {
            RemoveFile(localPath);
        } catch (const FileError&) {
        }
        throw;
    }
}

std::unique_ptr<Target> OpenTarget(const SetData& set)
{
    // The target text names a server by its scheme; anything else is a folder.
    if (set.TargetPath.contains(QStringLiteral("ftp:")))
        return std::make_unique<FtpTarget>(set);
    return std::make_unique<LocalTarget>(set.TargetPath);
}
