// ZipPool: worker threads that read and compress queued files, piece by piece, while one consumer
// takes the finished pieces in queue order. Pieces are handed out strictly in queue order and the
// bytes held in flight are bounded, so memory stays small whatever the tree and the first piece the
// consumer waits for is always being worked on.
#pragma once

#include "platform/FileServices.h"
#include "platform/TransferWatch.h"
#include "zip/ZipAes.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One piece of a file: up to ZipPool::ChunkSize bytes, read and compressed (or kept as read).
struct ZipChunk {
    enum class State { Waiting, Claimed, Done, Failed };
    State Status = State::Waiting;
    std::vector<char> Data;  // the entry's bytes for this piece, once Done
    quint32 Crc = 0;         // CRC-32 of the bytes read
    qint64 Bytes = 0;        // bytes read
    qint64 Cost = 0;         // what it counts against the bytes in flight while claimed
    bool Stopped = false;    // Failed because the watch said stop
    QString Reason;          // Failed: why
};

// One queued file. The file is opened when it is queued; its pieces are read by the workers.
struct ZipJob {
    QString Path;
    int Level = 6;
    QString OwnArchive;                 // empty: the archive open in the writer
    std::shared_ptr<SourceFile> File;   // null when it could not be opened
    QString OpenReason;                 // why it could not be opened
    qint64 Size = 0;
    std::vector<ZipChunk> Chunks;       // none when the file could not be opened
    int NextToClaim = 0;
    std::atomic<bool> Cancelled{false}; // the consumer gave the file up: its pieces are not read
    // Encryption (null: none). A file of one piece is encrypted whole by its worker; for a longer
    // one the worker of the first piece makes the entry's salt and keys, and the writer encrypts
    // the pieces in order, since each piece's place in the key stream is known only then.
    std::shared_ptr<const AesKeyMaker> Encryption;
    std::array<unsigned char, AesSaltSize> Salt{};
    AesKeys Keys;
};

class ZipPool {
public:
    // Pieces of a file larger than this are compressed apart, on several workers at once.
    static constexpr qint64 ChunkSize = qint64(2) << 20;

    // Starts workers threads (at least 1).
    explicit ZipPool(int workers);
    ~ZipPool();  // gives up what is queued and joins the workers
    ZipPool(const ZipPool&) = delete;
    ZipPool& operator=(const ZipPool&) = delete;

    // The worker count: FERRILO_ZIP_WORKERS when set (1..64), else one per core.
    static int DefaultWorkers();

    // Opens path (or takes opened, the file at path already open) and queues it at the end. Never
    // throws for the file: a file that cannot be opened is queued with no pieces and its reason.
    ZipJob& Add(const QString& path, int level, const QString& ownArchive,
                std::shared_ptr<SourceFile> opened = nullptr);
    // The oldest job still queued, or null.
    ZipJob* Front();
    // Jobs queued and not yet popped.
    std::size_t Count();
    // Waits (when wait) until piece index of the front job is Done or Failed; false when it is not
    // yet and wait is false.
    bool Finished(ZipJob& job, int index, bool wait);
    // Gives the bytes of a piece the consumer is done with back to the budget.
    void Release(ZipJob& job, int index);
    // Gives up the rest of the front job: waits for pieces being read, releases every piece.
    void Cancel(ZipJob& job);
    // Removes the front job, every piece of it released.
    void PopFront();
    // Where every buffer read is reported and asks whether to go on (null: nowhere); a new watch
    // clears a stop the last one asked for.
    void SetWatch(TransferWatch* watch);
    // Files queued from now on are encrypted with keys (null: not encrypted).
    void SetEncryption(std::shared_ptr<const AesKeyMaker> keys) { Encryption = std::move(keys); }
    // True once the watch has said stop.
    bool Stopped() const { return StopSeen.load(); }

private:
    void Work();
    void Process(ZipJob& job, int index, class DeflateChunk& deflater);

    std::mutex Lock;
    std::condition_variable WorkReady;   // workers wait here for a piece and room in the budget
    std::condition_variable ChunkDone;   // the consumer waits here for a piece
    std::deque<std::unique_ptr<ZipJob>> Jobs;
    std::deque<ZipJob*> Unclaimed;       // jobs with pieces not yet handed out, in queue order
    qint64 InFlight = 0;                 // cost of pieces claimed and not yet released
    qint64 Budget = 0;
    bool ShuttingDown = false;
    std::atomic<bool> StopSeen{false};
    std::atomic<TransferWatch*> Watch{nullptr};
    std::shared_ptr<const AesKeyMaker> Encryption;
    std::vector<std::thread> Workers;
};
