// S3Target: a bucket of an S3-compatible store as a target. Paths are keys below the set's prefix
// (prefix/Docs/docs/a.txt); there are no real folders, only the '/' in keys, so MakeFolders does
// nothing and a folder is listed by its key prefix. A PUT is atomic, so no temporary names.
#pragma once

#include "s3/S3Client.h"
#include "s3/S3Location.h"
#include "targets/S3TargetText.h"
#include "targets/Target.h"

#include <QProcessEnvironment>

// What a set says about its S3 store beside the target text.
struct S3TargetOptions {
    bool Http = false;            // plain HTTP: data and signatures cross the network in clear
    QString Region;               // empty: us-east-1
    QString Profile;              // of ~/.aws/credentials; empty: default
    QString PinnedFingerprint;    // SHA-256 of a self-signed certificate the set trusts
};

class S3Target : public Target {
public:
    S3Target(const S3Location& location, const S3TargetOptions& options,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

    QString Shown() const override;
    // Finds the credentials, reaches the bucket and aborts the unfinished multipart uploads that a
    // killed run left under the prefix (Cleared() then says how many).
    void Open() override;
    void Close() override;
    std::optional<PeerProof> Peer() const override;
    void SetTimeout(int ms) override { timeoutMs = ms; }
    // How many unfinished uploads under the prefix Open aborted, when any.
    QStringList Told() const override;

    void MakeFolders(const QString& folder) override;
    void Put(SourceFile& file, const QString& path, TransferWatch* watch, const TargetBytes& sent = {}) override;
    void PutFile(const QString& localPath, const QString& path, bool removeSource, TransferWatch* watch,
                 const TargetBytes& sent = {}) override;
    void Read(const QString& path, const TargetBytes& sink, TransferWatch* watch) override;
    std::vector<TargetEntry> List(const QString& folder, bool recursive) override;
    std::optional<TargetEntry> Stat(const QString& path) override;
    void Remove(const QString& path) override;
    // The MD5 the store keeps as the ETag of an object sent in one PUT (with its Content-MD5
    // checked); nothing for a multipart object, whose ETag is no checksum of the content.
    std::optional<TargetHash> Hash(const QString& path) override;
    // x-amz-meta-mtime holds nanoseconds, but other tools write milliseconds or whole seconds.
    QString HashAlgorithm() override { return QStringLiteral("MD5"); }
    TimePrecision Precision() const override { return TimePrecision::Seconds; }
    // A small object costs a request's round trip, and a HEAD one more for Newer: several
    // connections overlap them.
    int TransfersAtOnce() const override { return 8; }
    // Puts leave no temporary objects; the parts of a multipart upload that a killed job began are
    // its leftovers, aborted under folder (Open has aborted those under the prefix already).
    int RemoveLeftovers(const QString& folder, const QByteArray& tag) override;
    // The fingerprint the user trusted into "s3cert".
    void PinTo(SetData& set) const override;

    // How many unfinished uploads of a killed run Open aborted.
    int Cleared() const { return cleared; }
    // The fingerprint the user trusted at Open; empty when none was asked about.
    QString Pinned() const { return pinned; }
    // The key a path has in the bucket.
    QString KeyOf(const QString& path) const;
    // Parts of one multipart upload in flight at a time.
    int PartsInFlight = 4;

private:
    // The client, set up at Open.
    S3Client& Client();
    [[noreturn]] void Raise(const S3Error& error) const;
    PeerProof ProofOf(const S3Certificate& certificate) const;

    S3Location location;
    S3TargetOptions options;
    QProcessEnvironment environment;
    std::unique_ptr<S3Client> client;
    QString pinned;
    S3Certificate seen;   // a certificate that was refused, for Peer()
    int cleared = 0;
    int timeoutMs = 30000;
};


// The target a set's s3 target text names (the text is checked by ParseS3Target first).
std::unique_ptr<Target> MakeS3Target(const SetData& set);
