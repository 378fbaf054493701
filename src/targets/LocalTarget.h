// LocalTarget: a folder of this computer (or a mounted share) as a Target. Copies replace their
// destination only once complete (a hidden name beside it, then a rename), keep the source's time
// and holes, and every path is opened by its exact bytes, never through a link planted below the
// base (the file services' rules).
#pragma once

#include "targets/Target.h"

class LocalTarget final : public Target {
public:
    // base is the folder as the set names it.
    explicit LocalTarget(const QString& base);

    QString Shown() const override;
    QString ShownPath(const QString& path) const override { return Full(path); }
    QString LocalFolder() const override { return Base; }
    // Nothing to connect to; a missing base is made on the way to a folder below it.
    void Open() override {}
    void Close() override {}

    void MakeFolders(const QString& folder) override;
    void Put(SourceFile& file, const QString& path, TransferWatch* watch, const TargetBytes& sent = {}) override;
    void PutFile(const QString& localPath, const QString& path, bool removeSource, TransferWatch* watch,
                 const TargetBytes& sent = {}) override;
    void Read(const QString& path, const TargetBytes& sink, TransferWatch* watch) override;
    void Fetch(const QString& path, const QString& localPath, TransferWatch* watch) override;
    std::vector<TargetEntry> List(const QString& folder, bool recursive) override;
    std::optional<TargetEntry> Stat(const QString& path) override;
    void Remove(const QString& path) override;
    TimePrecision Precision() const override { return TimePrecision::Exact; }
    int RemoveLeftovers(const QString& folder, const QByteArray& tag) override;

    // The local path of a path below the base.
    QString Full(const QString& path) const;

private:
    // Records that a hidden file may be left in the folder of full; its tag.
    QByteArray WillWriteBeside(const QString& full);
    void ListBelow(const QString& full, const QString& below, bool recursive, std::vector<TargetEntry>& into,
                   const FolderListing* parent);

    QString Base;
};
