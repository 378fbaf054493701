/*
 * Lists the entries of a zip archive when it is opened, then unpacks single entries block by block
 * into a caller's sink while checking them. The constructor fills two lists in step, entries for
 * callers and positions for jumping back, and an entry's index in them is its name for later
 * calls. Plain entries go through minizip's handle; AES entries are decrypted from a second view
 * of the same file, opened when first needed. The password is likewise asked for only when an
 * encrypted entry is met, and the keys are then kept. Failures leave as exceptions carrying both a
 * full message and a short reason.
 */
#include "restore/ZipReader.h"

#include "platform/PathBytes.h"
#include "zip/PreviousArchive.h"
#include "sets/ArchivePassword.h"
#include "zip/ZipAes.h"

#include <QDateTime>
#include <minizip/unzip.h>
#include <zlib.h>

#include <memory>

namespace {

constexpr int ReadBlock = 256 * 1024;
constexpr quint16 ExtendedTimestampId = 0x5455;
constexpr uLong MadeOnUnix = 3;
constexpr FileTimeNs NsPerSecond = 1000000000;

// A DOS date (high 16 bits) and time (low 16 bits) as local time; an impossible value gives 1980.
FileTimeNs TimeOfDos(quint32 dos)
{
    // For example 0x5A216C2F splits into date 0x5A21, which is 45 + 1980 = 2025, month 1, day 1,
    // and time 0x6C2F, which is 13:33 and 15 * 2 = 30 seconds. Seconds are stored halved, so odd
    // ones cannot be told.
    const quint32 date = dos >> 16;
    const quint32 time = dos & 0xFFFF;
    QDateTime local(QDate(int((date >> 9) & 0x7F) + 1980, int((date >> 5) & 0x0F), int(date & 0x1F)),
                    QTime(int((time >> 11) & 0x1F), int((time >> 5) & 0x3F), int(time & 0x1F) * 2));
    // A zero month or day, or a seconds field of 30 or 31, makes the date or time invalid.
    if (!local.isValid())
        local = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
    return local.toSecsSinceEpoch() * NsPerSecond;
}

// The modification time of an extended timestamp field (0x5455) in extra, if there is one.
std::optional<FileTimeNs> ExtendedTime(const QByteArray& extra)
{
    // The step through quint8 keeps a byte of 0x80 or more from being sign-extended, which would
    // spoil the values put together below.
    const auto byte = [&extra](qsizetype at) { return quint32(quint8(extra[at])); };
    qsizetype at = 0;
    // Each field is a two-byte id, a two-byte length and the data, low byte first. The step
    // forward is at least 4, so the loop ends even on fields of length zero.
    while (at + 4 <= extra.size()) {
        const quint32 id = byte(at) | (byte(at + 1) << 8);
        const qsizetype length = qsizetype(byte(at + 2) | (byte(at + 3) << 8));
        const qsizetype data = at + 4;
        // A length running past the end stops the search, and the caller falls back to the DOS
        // time.
        if (data + length > extra.size())
            break;
        // Bit 0 of the flag byte says a modification time follows; flag and time together need 5
        // bytes. The bytes 55 54 05 00 01 10 0E 00 00 give 0x0E10 = 3600 seconds after 1970 began.
        // The seconds are signed, so earlier times come out negative.
        if (id == ExtendedTimestampId && length >= 5 && (byte(data) & 1) != 0) {
            const qint32 seconds = qint32(byte(data + 1) | (byte(data + 2) << 8) | (byte(data + 3) << 16)
                                          | (byte(data + 4) << 24));
            return FileTimeNs(seconds) * NsPerSecond;
        }
        at = data + length;
    }
    return std::nullopt;
}

// Also used for faults found outside minizip: ReadEntry passes UNZ_CRCERROR for its own comparison
// and ReadEncrypted passes Z_DATA_ERROR for a failed inflate.
QString UnzipReason(int code)
{
    switch (code) {
    case UNZ_CRCERROR:
        return QStringLiteral("CRC-32 does not match");
    case UNZ_BADZIPFILE:
        return QStringLiteral("damaged archive");
    case Z_DATA_ERROR:
        return QStringLiteral("damaged compressed data");
    case UNZ_ERRNO:
        return QStringLiteral("read error");
    default:
        return QStringLiteral("unzip error %1").arg(code);
    }
}

}  // namespace

ZipReader::ZipReader(const QString& archivePath, ZipPasswordSource password)
    : path(archivePath), passwordSource(std::move(password))
{
    const QByteArray name = PathBytes(path);
    handle = unzOpen64(name.constData());
    // minizip returns only a null handle, so the file's status is read to tell a missing path from
    // a folder or a damaged file.
    if (handle == nullptr) {
        const FileStatus status = ReadFileStatus(path);
        const QString why = status.Kind == FileKind::Missing ? QStringLiteral("missing")
            : status.Kind != FileKind::File                  ? QStringLiteral("not a file")
                                                             : QStringLiteral("not a zip archive, or cut short");
        throw ZipReadError(QStringLiteral("Couldn't read archive %1: %2").arg(path, why), why);
    }
    int result = unzGoToFirstFile(handle);
    while (result == UNZ_OK) {
        // The first call learns the lengths of name and extra field, the second fills buffers of
        // just that size.
        unz_file_info64 info{};
        result = unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (result != UNZ_OK)
            break;
        QByteArray rawName(qsizetype(info.size_filename), '\0');
        QByteArray extra(qsizetype(info.size_file_extra), '\0');
        result = unzGetCurrentFileInfo64(handle, &info, rawName.data(), uLong(rawName.size()),
                                         extra.data(), uLong(extra.size()), nullptr, 0);
        if (result != UNZ_OK)
            break;
        unz64_file_pos position{};
        unzGetFilePos64(handle, &position);

        ZipReaderEntry entry;
        entry.Name = PathFromBytes(rawName);
        entry.Size = info.uncompressed_size;
        entry.CompressedSize = info.compressed_size;
        entry.Crc = quint32(info.crc);
        entry.ModTime = ExtendedTime(extra).value_or(TimeOfDos(quint32(info.dosDate)));
        // The high 16 bits of the external attributes hold a Unix mode only when the entry was
        // made on Unix. A mode of 0100644 gives Mode 0644 and Type 0100000. Permission bits of
        // zero leave Mode unset.
        if ((info.version >> 8) == MadeOnUnix && ((info.external_fa >> 16) & 07777) != 0)
            entry.Mode = unsigned((info.external_fa >> 16) & 07777);
        if ((info.version >> 8) == MadeOnUnix)
            entry.Type = unsigned((info.external_fa >> 16) & 0170000);
        entry.IsFolder = rawName.endsWith('/');
        entry.Encrypted = info.compression_method == AesMethod;
        entries.push_back(entry);
        // Must stay paired with the push to entries: ReadEntry uses one index for both lists.
        positions.emplace_back(position.pos_in_zip_directory, position.num_of_file);
        result = unzGoToNextFile(handle);
    }
    // The loop ends normally only at the end of the list. The handle is closed here because a
    // constructor that throws never runs its destructor.
    if (result != UNZ_END_OF_LIST_OF_FILE) {
        unzClose(handle);
        handle = nullptr;
        const QString why = UnzipReason(result);
        throw ZipReadError(QStringLiteral("Couldn't read archive %1: %2").arg(path, why), why);
    }
}

ZipReader::~ZipReader()
{
    if (handle != nullptr)
        unzClose(handle);
}

// Without a sink the entry is still read to its end and checked. A sink gets data before the final
// checks, so what it received counts only once this returns. All reads share the handle's one
// current entry, so a sink must not read another entry through the same reader.
ZipEntryCheck ZipReader::ReadEntry(std::size_t index, const std::function<void(const char*, qint64)>& sink,
                                   TransferWatch* watch)
{
    // The checked access throws on a bad index, which also guards the unchecked positions[index]
    // below.
    const ZipReaderEntry& entry = entries.at(index);
    if (entry.Encrypted)
        return ReadEncrypted(index, sink, watch);
    const auto fail = [&](const QString& why) {
        throw ZipReadError(QStringLiteral("%1 in %2: %3").arg(entry.Name, path, why), why);
    };
    const unz64_file_pos position{positions[index].first, positions[index].second};
    int result = unzGoToFilePos64(handle, &position);
    if (result == UNZ_OK)
        result = unzOpenCurrentFile(handle);
    if (result != UNZ_OK)
        fail(UnzipReason(result));

    ZipEntryCheck check;
    uLong crc = crc32(0, nullptr, 0);
    const std::unique_ptr<char[]> buffer(new char[ReadBlock]);
    try {
        for (;;) {
            const int got = unzReadCurrentFile(handle, buffer.get(), ReadBlock);
            if (got < 0)
                fail(UnzipReason(got));
            if (got == 0)
                break;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), uInt(got));
            check.Size += quint64(got);
            // Tested before the sink is called, so a sink never receives more bytes than the
            // header announces.
            if (check.Size > entry.Size)
                fail(QStringLiteral("holds more data than its header says"));
            if (sink)
                sink(buffer.get(), got);
            if (!TransferGoesOn(watch, got))
                throw TransferStopped();
        }
    } catch (...) {
        // A stop or a failing sink ends up here too; the entry is closed so that the handle can be
        // used for the next one.
        unzCloseCurrentFile(handle);
        throw;
    }
    // minizip checks the CRC only once the whole entry has been read.
    result = unzCloseCurrentFile(handle);
    check.Crc = quint32(crc);
    // Size goes first, because an entry that ended early would otherwise be reported as a CRC
    // fault.
    if (check.Size != entry.Size)
        fail(QStringLiteral("%1 bytes instead of %2").arg(check.Size).arg(entry.Size));
    if (result != UNZ_OK || check.Crc != entry.Crc)
        fail(UnzipReason(result != UNZ_OK ? result : UNZ_CRCERROR));
    return check;
}

// Asks the password source once and keeps the keys. A source that throws leaves keys empty, so the
// next call asks again.
const AesKeyMaker& ZipReader::Keys()
{
    if (!keys) {
        if (!passwordSource)
            throw ZipReadError(QStringLiteral("Couldn't read archive %1: it is encrypted").arg(path),
                               QStringLiteral("encrypted, and no password was given"));
        try {
            keys = passwordSource();
        } catch (const Error& e) {
            throw ZipReadError(QStringLiteral("Couldn't read archive %1: %2").arg(path, e.Message()), e.Message());
        }
    }
    return *keys;
}

// Tests the password on the first encrypted entry alone, without unpacking it. An archive with no
// encrypted entry returns without asking for a password.
void ZipReader::CheckPassword()
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].Encrypted)
            continue;
        const AesKeyMaker& maker = Keys();
        try {
            if (!raw)
                raw = std::make_unique<PreviousArchive>(path);
            // Relies on PreviousArchive listing the entries in the same order as entries, since
            // the index is shared.
            const QByteArray head = raw->StoredStart(raw->Entries().at(i), AesHeaderSize);
            if (head.size() < qsizetype(AesHeaderSize))
                throw ZipReadError(path, QStringLiteral("damaged archive"));
            const auto* salt = reinterpret_cast<const unsigned char*>(head.constData());
            // Only the two bytes after the salt are compared, so a wrong password can match by
            // chance, about once in 65536. Reading an entry can therefore still end in
            // ZipWrongPassword after this has passed.
            if (std::memcmp(maker.Keys(salt).Check.data(), salt + AesSaltSize, 2) != 0)
                throw ZipWrongPassword(QStringLiteral("Wrong password for %1").arg(path), QStringLiteral("wrong password"));
        } catch (const PreviousArchiveError& e) {
            throw ZipReadError(e.Message(), QStringLiteral("damaged archive"));
        }
        return;
    }
}

ZipEntryCheck ZipReader::ReadEncrypted(std::size_t index, const std::function<void(const char*, qint64)>& sink,
                                       TransferWatch* watch)
{
    const ZipReaderEntry& entry = entries.at(index);
    const auto fail = [&](const QString& why) {
        throw ZipReadError(QStringLiteral("%1 in %2: %3").arg(entry.Name, path, why), why);
    };
    const AesKeyMaker& maker = Keys();
    ZipEntryCheck check;
    uLong crc = crc32(0, nullptr, 0);
    try {
        if (!raw)
            raw = std::make_unique<PreviousArchive>(path);
        const CarriedEntry& stored = raw->Entries().at(index);
        // An AES entry's header names AesMethod as its compression; the real method lies in bytes
        // 5 and 6 of this field, low byte first. The bytes 08 00 give 8, which is Z_DEFLATED, and
        // 0 means stored.
        const std::optional<QByteArray> field = ExtraField(stored.CentralExtra, AesExtraId);
        if (!field || field->size() < 7)
            fail(QStringLiteral("damaged archive"));
        const int method = quint8((*field)[5]) | quint8((*field)[6]) << 8;
        if (method != 0 && method != Z_DEFLATED)
            fail(QStringLiteral("compressed by method %1").arg(method));
        z_stream inflater{};
        // Negative window bits make zlib expect raw deflate data, as zip holds it, without a zlib
        // header.
        if (method == Z_DEFLATED && inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
            fail(QStringLiteral("out of memory"));
        // Made only after inflateInit2 succeeded, so inflateEnd runs on every way out, exceptions
        // included. For a stored entry it does nothing.
        const auto ending = std::unique_ptr<z_stream, void (*)(z_stream*)>(
            &inflater, method == Z_DEFLATED ? [](z_stream* z) { inflateEnd(z); } : [](z_stream*) {});
        const std::unique_ptr<char[]> buffer(new char[ReadBlock]);
        auto deliver = [&](const char* data, std::size_t size) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(size));
            check.Size += size;
            if (check.Size > entry.Size)
                fail(QStringLiteral("holds more data than its header says"));
            if (sink)
                sink(data, qint64(size));
        };
        AesEntryReader reader(maker, stored.CompressedSize);
        QByteArray plain;
        raw->ReadStored(stored, [&](const char* data, std::size_t size) {
            reader.Feed(data, size, plain);
            if (method == 0) {
                deliver(plain.constData(), std::size_t(plain.size()));
            } else {
                inflater.next_in = reinterpret_cast<Bytef*>(plain.data());
                inflater.avail_in = uInt(plain.size());
                while (inflater.avail_in > 0) {
                    inflater.next_out = reinterpret_cast<Bytef*>(buffer.get());
                    inflater.avail_out = ReadBlock;
                    const int result = inflate(&inflater, Z_NO_FLUSH);
                    if (result != Z_OK && result != Z_STREAM_END)
                        fail(UnzipReason(Z_DATA_ERROR));
                    deliver(buffer.get(), std::size_t(ReadBlock - inflater.avail_out));
                    if (result == Z_STREAM_END)
                        break;
                }
            }
            // The watch is told the stored size here, while ReadEntry tells it the unpacked size.
            // TransferStopped passes the handlers below and reaches the caller as it is.
            if (!TransferGoesOn(watch, qint64(size)))
                throw TransferStopped();
        });
        // Comes after the last stored byte has been fed; the sink already has the data by then.
        reader.Finish();
    } catch (const AesWrongPassword&) {
        throw ZipWrongPassword(QStringLiteral("Wrong password for %1").arg(path), QStringLiteral("wrong password"));
    } catch (const AesTampered& e) {
        fail(QStringLiteral("damaged or tampered with: ") + e.Message());
    } catch (const PreviousArchiveError& e) {
        fail(QStringLiteral("damaged archive"));
    }
    check.Crc = quint32(crc);
    if (check.Size != entry.Size)
        fail(QStringLiteral("%1 bytes instead of %2").arg(check.Size).arg(entry.Size));
    return check;
}

// The cache sits behind a shared pointer, so copies of the returned function share it: several
// readers given the same source cause one lookup. A failed lookup is not kept and is tried again
// at the next call.
ZipPasswordSource ArchivePasswordOf(const SetData& set)
{
    auto found = std::make_shared<std::shared_ptr<const AesKeyMaker>>();
    return [set, found]() {
        if (!*found) {
            PasswordLookup lookup = FindArchivePassword(set);
            if (!lookup.Found)
                throw Error(lookup.Problem);
            *found = std::make_shared<AesKeyMaker>(lookup.Password);
            // Must follow the making of the key maker, which needs the password as it was.
            lookup.Password.fill('\0');
        }
        return *found;
    };
}
