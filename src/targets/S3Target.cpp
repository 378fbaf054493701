#include "targets/S3Target.h"

#include "s3/S3Credentials.h"
#include "sets/FRSetDataUnit.h"
#include "targets/StorePath.h"

#include <QSet>

namespace {

// What a store's refusal means for a run: the bucket or the store gone is the end of the target,
// wrong keys are a refused login, a missing object is Missing, the rest fails that one call.
TargetFault FaultOf(const S3Error& error)
{
    if (!error.RefusedFingerprint.isEmpty())
        return TargetFault::PeerRefused;
    if (error.Code == u"SignatureDoesNotMatch" || error.Code == u"InvalidAccessKeyId"
        || error.Code == u"RequestTimeTooSkewed" || error.Code == u"AuthorizationHeaderMalformed")
        return TargetFault::LoginRefused;
    if (error.Status == 0 || error.Status >= 500 || error.Code == u"NoSuchBucket" || error.Code == u"PermanentRedirect")
        return TargetFault::Unreachable;
    if (error.Status == 404)
        return TargetFault::Missing;
    return TargetFault::Refused;
}

constexpr qint64 ReadBlock = 1024 * 1024;

}  // namespace

S3Target::S3Target(const S3Location& location, const S3TargetOptions& options, const QProcessEnvironment& environment)
    : location(location), options(options), environment(environment)
{
}

QString S3Target::Shown() const
{
    const QString host = location.Host.contains(u':') ? u'[' + location.Host + u']' : location.Host;
    QString text = QStringLiteral("s3://") + host;
    if (location.Port != 0)
        text += u':' + QString::number(location.Port);
    text += u'/' + location.Bucket;
    if (!location.Prefix.isEmpty())
        text += u'/' + location.Prefix;
    return text;
}

QString S3Target::KeyOf(const QString& path) const
{
    return S3KeyOf(location, path);
}

S3Client& S3Target::Client()
{
    if (!client)
        throw TargetError(QStringLiteral("%1 is not open").arg(Shown()), TargetFault::Unreachable);
    return *client;
}

void S3Target::Raise(const S3Error& error) const
{
    throw TargetError(error.Message(), FaultOf(error));
}

void S3Target::Open()
{
    if (!location.Problem.isEmpty())
        throw TargetError(QStringLiteral("The S3 target is not valid: %1").arg(location.Problem), TargetFault::Unreachable);
    S3Credentials credentials;
    try {
        credentials = FindS3Credentials(options.Profile, environment);
    } catch (const S3CredentialsError& error) {
        throw TargetError(error.Message(), TargetFault::LoginRefused);
    }
    for (bool asked = false;; asked = true) {
        client = std::make_unique<S3Client>();
        client->Host = location.Host;
        client->Port = location.Port;
        client->Https = !options.Http;
        client->Bucket = location.Bucket;
        if (!options.Region.isEmpty())
            client->Region = options.Region;
        client->PinnedFingerprint = options.PinnedFingerprint;
        client->Credentials = credentials;
        client->PartsInFlight = PartsInFlight;
        client->TimeoutMs = timeoutMs;
        try {
            // Listing the unfinished uploads reaches the bucket with the keys, so a wrong secret or a
            // missing bucket is said here, once; a killed run's parts are aborted on the way.
            cleared = client->AbortUnfinished(location.Prefix.isEmpty() ? QString() : location.Prefix + u'/');
            return;
        } catch (const S3Error& error) {
            seen = error.Refused;
            client.reset();
            if (seen.Fingerprint.isEmpty() || asked || !Question)
                Raise(error);
            PeerProof proof = ProofOf(seen);
            proof.PinnedBefore = options.PinnedFingerprint;
            if (!Question(proof))
                Raise(error);
            options.PinnedFingerprint = seen.Fingerprint;
            pinned = seen.Fingerprint;
        }
    }
}

void S3Target::Close()
{
    client.reset();
}

PeerProof S3Target::ProofOf(const S3Certificate& certificate) const
{
    PeerProof proof;
    proof.Kind = QStringLiteral("certificate");
    proof.Host = QStringLiteral("%1:%2").arg(location.Host).arg(location.Port != 0 ? location.Port : 443);
    proof.Type = certificate.Subject;
    proof.Fingerprint = certificate.Fingerprint;
    proof.Issuer = certificate.Issuer;
    proof.ValidFrom = certificate.ValidFrom;
    proof.ValidUntil = certificate.ValidUntil;
    proof.Problem = certificate.Problem;
    return proof;
}

std::optional<PeerProof> S3Target::Peer() const
{
    const S3Certificate certificate = client ? client->SeenCertificate() : seen;
    if (options.Http || certificate.Fingerprint.isEmpty())
        return std::nullopt;
    return ProofOf(certificate);
}

int S3Target::RemoveLeftovers(const QString& folder, const QByteArray&)
{
    int aborted = 0;
    try {
        aborted = Client().AbortUnfinished(folder.isEmpty() ? (location.Prefix.isEmpty() ? QString() : location.Prefix + u'/')
                                                             : KeyOf(folder) + u'/');
    } catch (const S3Error& error) {
        Raise(error);
    }
    return aborted;
}

QStringList S3Target::Told() const
{
    if (cleared == 0)
        return {};
    // An earlier run that was killed, or that could not reach the store to abort its upload.
    return {cleared == 1 ? QStringLiteral("Aborted 1 unfinished upload that an earlier run left on %1").arg(Shown())
                         : QStringLiteral("Aborted %1 unfinished uploads that earlier runs left on %2").arg(cleared).arg(Shown())};
}

void S3Target::PinTo(SetData& set) const
{
    if (!pinned.isEmpty())
        set.S3Cert = pinned;
}

void S3Target::MakeFolders(const QString&)
{
    // Keys carry their folders; an empty "folder/" object would only show up as a stray file.
}

void S3Target::Put(SourceFile& file, const QString& path, TransferWatch* watch, const TargetBytes& sent)
{
    try {
        Client().Put(file.Handle(), KeyOf(path), file.ModTime(), watch, file.Size());
    } catch (const S3Error& error) {
        Raise(error);
    }
    if (!sent)
        return;
    // The store checked each body against the MD5 read with it; what went is read once more, in
    // order, for a caller that keeps its own checksum of the bytes sent.
    QByteArray buffer(int(ReadBlock), Qt::Uninitialized);
    for (qint64 offset = 0; offset < file.Size();) {
        const qint64 got = file.ReadAt(buffer.data(), qMin(ReadBlock, file.Size() - offset), offset);
        if (got <= 0)
            break;
        sent(buffer.constData(), got);
        offset += got;
    }
}

void S3Target::PutFile(const QString& localPath, const QString& path, bool removeSource, TransferWatch* watch,
                       const TargetBytes& sent)
{
    // A store on another machine cannot take the file by a rename: it is sent, then removed here
    // when asked, as every other store does.
    {
        SourceFile file(localPath);
        Put(file, path, watch, sent);
    }
    if (removeSource) {
        try {
            RemoveFile(localPath);
        } catch (const FileError& error) {
            throw TargetError(error.Message(), TargetFault::Refused);
        }
    }
}

void S3Target::Read(const QString& path, const TargetBytes& sink, TransferWatch* watch)
{
    try {
        Client().Get(KeyOf(path), [&sink](const char* data, qint64 size) { sink(data, size); }, watch);
    } catch (const S3Error& error) {
        Raise(error);
    }
}

std::vector<TargetEntry> S3Target::List(const QString& folder, bool recursive)
{
    QString prefix = folder.isEmpty() ? location.Prefix : KeyOf(folder);
    if (!prefix.isEmpty())
        prefix += u'/';
    // Paths are relative to the base, whatever folder is listed.
    const qsizetype base = location.Prefix.isEmpty() ? 0 : location.Prefix.size() + 1;
    std::vector<TargetEntry> entries;
    const auto pathOf = [base](const QString& key) {
        QString path = key.mid(base);
        if (path.endsWith(u'/'))
            path.chop(1);
        return path;
    };
    try {
        if (!recursive) {
            Client().ListLevel(
                prefix,
                [&](const S3Object& object) {
                    // A "folder/" marker object that another tool made is the folder itself.
                    if (object.Key.size() > prefix.size() && !object.Key.endsWith(u'/'))
                        entries.push_back({pathOf(object.Key), false, object.Size, std::nullopt, {}});
                },
                [&](const QString& key) { entries.push_back({pathOf(key), true, -1, std::nullopt, {}}); });
            return entries;
        }
        // Keys come in byte order, so the keys below one folder come together: the folder is said
        // when its first key comes, and only the folders of the last key need remembering.
        QStringList open;
        const qsizetype depth = folder.isEmpty() ? 0 : folder.count(u'/') + 1;
        Client().List(prefix, [&](const S3Object& object) {
            const QString path = pathOf(object.Key);
            if (object.Key.size() <= prefix.size())
                return;
            const bool marker = object.Key.endsWith(u'/');
            QStringList parts = path.split(u'/');
            // The listed folder and those above it are not part of the listing.
            const QString above = parts.mid(0, depth).join(u'/');
            parts = parts.mid(depth);
            if (!marker)
                parts.removeLast();
            qsizetype shared = 0;
            while (shared < open.size() && shared < parts.size() && open[shared] == parts[shared])
                ++shared;
            open = open.mid(0, shared);
            for (qsizetype i = shared; i < parts.size(); ++i) {
                open.append(parts[i]);
                const QString below = open.join(u'/');
                entries.push_back({Joined(above, below), true, -1, std::nullopt, {}});
            }
            if (!marker)
                entries.push_back({path, false, object.Size, std::nullopt, {}});
        });
    } catch (const S3Error& error) {
        Raise(error);
    }
    return entries;
}

std::optional<TargetEntry> S3Target::Stat(const QString& path)
{
    if (path.isEmpty())
        return TargetEntry{path, true, -1, std::nullopt, {}};  // the base: the bucket was reached at Open
    try {
        const S3Object object = Client().Head(KeyOf(path));
        TargetEntry entry{path, false, object.Size, std::nullopt, {}};
        if (object.HasModTime)
            entry.Modified = object.ModTime;
        return entry;
    } catch (const S3Error& error) {
        if (error.Status != 404)
            Raise(error);
    }
    // No object of that name: it may still be a folder, which is a key prefix.
    try {
        bool any = false;
        Client().ListLevel(
            KeyOf(path) + u'/', [&any](const S3Object&) { any = true; }, [&any](const QString&) { any = true; });
        if (any)
            return TargetEntry{path, true, -1, std::nullopt, {}};
    } catch (const S3Error& error) {
        Raise(error);
    }
    return std::nullopt;
}

void S3Target::Remove(const QString& path)
{
    try {
        // A folder is only a prefix: it is gone once its last object is.
        Client().Delete(KeyOf(path));
    } catch (const S3Error& error) {
        Raise(error);
    }
}

std::optional<TargetHash> S3Target::Hash(const QString& path)
{
    S3Object object;
    try {
        object = Client().Head(KeyOf(path));
    } catch (const S3Error& error) {
        Raise(error);
    }
    const QString etag = object.ETag.toLower();
    if (etag.size() != 32)
        return std::nullopt;
    for (const QChar c : etag) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    }
    return TargetHash{QStringLiteral("MD5"), etag};
}

bool IsS3TargetText(const QString& text)
{
    return text.trimmed().startsWith(QStringLiteral("s3://"), Qt::CaseInsensitive);
}

QString S3TargetTextProblem(const QString& text)
{
    return ParseS3Target(text).Problem;
}

std::unique_ptr<Target> MakeS3Target(const SetData& set)
{
    S3TargetOptions options;
    options.Http = set.S3Http == 1;
    options.Region = set.S3Region;
    options.Profile = set.S3Profile;
    options.PinnedFingerprint = set.S3Cert;
    return std::make_unique<S3Target>(ParseS3Target(set.TargetPath), options);
}
