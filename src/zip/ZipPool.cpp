/*
 * Reads, checksums and compresses files in chunks on worker threads, and encrypts those that fit
 * in one chunk. Add splits a file into a job's chunks, Work claims them in order while their cost
 * fits the budget, and Process fills them in. The consumer takes the Front job, waits with
 * Finished, gives each chunk back with Release and ends with PopFront. Lock guards the queues, the
 * chunk states and InFlight; WorkReady wakes workers and ChunkDone wakes whoever waits for a
 * result. A chunk's cost is given back only by Release, so a consumer that keeps chunks holds up
 * the workers.
 */
#include "zip/ZipPool.h"

#include "zip/DeflateChunk.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Reads are this large, so a stop is heard often even inside one piece.
constexpr qint64 ReadSize = 256 * 1024;
// The least a piece counts against the budget: bounds how many small files are in flight.
constexpr qint64 MinCost = 64 * 1024;
// Bounds memory as well as threads, since the budget grows with the number of workers.
constexpr int MaxWorkers = 64;

}  // namespace

ZipPool::ZipPool(int workers)
{
    workers = std::clamp(workers, 1, MaxWorkers);
    // Two chunks per worker, so 8 workers may have 16 full chunks in flight. It is set before the
    // first thread starts, as Work reads it.
    Budget = 2 * ChunkSize * workers;
    Workers.reserve(std::size_t(workers));
    for (int i = 0; i < workers; ++i)
        Workers.emplace_back([this] { Work(); });
}

ZipPool::~ZipPool()
{
    {
        // The flag is set under the lock, or a worker that has just tested it and is about to
        // sleep would miss the wake-up. Cancelled makes chunks that are claimed but not begun end
        // at once.
        const std::lock_guard<std::mutex> guard(Lock);
        ShuttingDown = true;
        for (const auto& job : Jobs)
            job->Cancelled = true;
    }
    WorkReady.notify_all();
    for (std::thread& worker : Workers)
        worker.join();
}

// Clears a stop seen earlier. Until then StopSeen makes every further chunk fail as stopped,
// whatever its job.
void ZipPool::SetWatch(TransferWatch* watch)
{
    Watch = watch;
    StopSeen = false;
}

int ZipPool::DefaultWorkers()
{
    // Text that isn't a number gives 0 and falls through to the CPU count, which may itself be 0
    // when unknown.
    if (const char* text = std::getenv("FERRILO_ZIP_WORKERS")) {
        const int wanted = std::atoi(text);
        if (wanted >= 1)
            return std::min(wanted, MaxWorkers);
    }
    return std::max(1, int(std::thread::hardware_concurrency()));
}

ZipJob& ZipPool::Add(const QString& path, int level, const QString& ownArchive, std::shared_ptr<SourceFile> opened)
{
    auto job = std::make_unique<ZipJob>();
    job->Path = path;
    job->Level = level;
    job->OwnArchive = ownArchive;
    job->Encryption = Encryption;
    try {
        job->File = opened ? std::move(opened) : std::make_shared<SourceFile>(path);
        job->Size = job->File->Size();
        // Rounds up, and gives an empty file one chunk too, so it passes through the workers like
        // any other.
        const qint64 count = std::max<qint64>(1, (job->Size + ChunkSize - 1) / ChunkSize);
        job->Chunks.resize(std::size_t(count));
        for (qint64 i = 0; i < count; ++i) {
            const qint64 bytes = std::min(ChunkSize, job->Size - i * ChunkSize);
            job->Chunks[std::size_t(i)].Cost = std::max(bytes, MinCost);
        }
    } catch (const FileError& e) {
        // A file that can't be opened still takes its place in Jobs, with a reason and no chunks.
        // It must stay out of Unclaimed, where workers index the next chunk without a check.
        job->File.reset();
        job->Chunks.clear();
        job->OpenReason = e.Reason();
    }
    // Taken before the move below. Jobs holds pointers, so the reference stays valid until
    // PopFront removes the job.
    ZipJob& added = *job;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Jobs.push_back(std::move(job));
        if (!added.Chunks.empty())
            Unclaimed.push_back(&added);
    }
    WorkReady.notify_one();
    return added;
}

ZipJob* ZipPool::Front()
{
    const std::lock_guard<std::mutex> guard(Lock);
    return Jobs.empty() ? nullptr : Jobs.front().get();
}

std::size_t ZipPool::Count()
{
    const std::lock_guard<std::mutex> guard(Lock);
    return Jobs.size();
}

// True means the chunk is over, failed or done; the caller has to look at Status.
bool ZipPool::Finished(ZipJob& job, int index, bool wait)
{
    std::unique_lock<std::mutex> lock(Lock);
    const auto over = [&] {
        const ZipChunk::State state = job.Chunks[std::size_t(index)].Status;
        return state == ZipChunk::State::Done || state == ZipChunk::State::Failed;
    };
    if (wait)
        ChunkDone.wait(lock, over);
    return over();
}

void ZipPool::Release(ZipJob& job, int index)
{
    // Takes over the buffer, so the memory is freed after the lock is let go.
    std::vector<char> freed;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        ZipChunk& chunk = job.Chunks[std::size_t(index)];
        if (chunk.Status == ZipChunk::State::Done || chunk.Status == ZipChunk::State::Failed) {
            InFlight -= chunk.Cost;
            // Makes a second Release of the same chunk harmless, which Cancel relies on when it
            // releases them all.
            chunk.Cost = 0;
        }
        freed.swap(chunk.Data);
    }
    WorkReady.notify_all();
}

void ZipPool::Cancel(ZipJob& job)
{
    {
        std::unique_lock<std::mutex> lock(Lock);
        job.Cancelled = true;
        // Pieces not handed out yet are never read.
        for (std::size_t i = std::size_t(job.NextToClaim); i < job.Chunks.size(); ++i) {
            job.Chunks[i].Status = ZipChunk::State::Failed;
            // These chunks were never added to InFlight, so Release must have nothing to subtract.
            job.Chunks[i].Cost = 0;
        }
        job.NextToClaim = int(job.Chunks.size());
        Unclaimed.erase(std::remove(Unclaimed.begin(), Unclaimed.end(), &job), Unclaimed.end());
        // A worker still uses the job and its chunk while the chunk is Claimed, so the job can't
        // be destroyed before that ends.
        ChunkDone.wait(lock, [&] {
            return std::none_of(job.Chunks.begin(), job.Chunks.end(),
                                [](const ZipChunk& c) { return c.Status == ZipChunk::State::Claimed; });
        });
    }
    for (std::size_t i = 0; i < job.Chunks.size(); ++i)
        Release(job, int(i));
}

void ZipPool::PopFront()
{
    ZipJob* job = Front();
    if (!job)
        return;
    Cancel(*job);
    // Declared outside the lock's scope so that the job is destroyed after unlocking. The lock is
    // dropped between Front and the move, so only one thread may pop.
    std::unique_ptr<ZipJob> gone;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        gone = std::move(Jobs.front());
        Jobs.pop_front();
    }
}

void ZipPool::Work()
{
    DeflateChunk deflater;
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        WorkReady.wait(lock, [this] {
            if (ShuttingDown)
                return true;
            if (Unclaimed.empty())
                return false;
            const ZipJob* job = Unclaimed.front();
            const qint64 cost = job->Chunks[std::size_t(job->NextToClaim)].Cost;
            // One piece may always go, however large: the consumer may be waiting for it.
            return InFlight == 0 || InFlight + cost <= Budget;
        });
        if (ShuttingDown)
            return;
        ZipJob* job = Unclaimed.front();
        const int index = job->NextToClaim++;
        if (job->NextToClaim == int(job->Chunks.size()))
            Unclaimed.pop_front();
        ZipChunk& chunk = job->Chunks[std::size_t(index)];
        chunk.Status = ZipChunk::State::Claimed;
        // Charged while the lock is still held, so the next worker's budget test counts this
        // chunk.
        InFlight += chunk.Cost;
        // Another piece may fit in the budget too.
        if (!Unclaimed.empty())
            WorkReady.notify_one();
        // Process takes the lock itself to store its result, so it must not be held during the
        // call.
        lock.unlock();
        Process(*job, index, deflater);
        lock.lock();
        ChunkDone.notify_all();
    }
}

void ZipPool::Process(ZipJob& job, int index, DeflateChunk& deflater)
{
    ZipChunk& chunk = job.Chunks[std::size_t(index)];
    const qint64 offset = qint64(index) * ChunkSize;
    const qint64 bytes = std::min(ChunkSize, job.Size - offset);
    const bool last = index + 1 == int(job.Chunks.size());

    bool ok = false;
    bool stopped = false;
    QString reason;
    quint32 crc = 0;
    std::vector<char> data;
    try {
        if (StopSeen.load() || job.Cancelled) {
            stopped = true;
        } else {
            // The walk queues files well ahead of the workers: a file is under way from here.
            if (index == 0)
                if (TransferWatch* watch = Watch.load())
                    watch->ReadBegins(job.Path, job.Size);
            std::vector<char> input(static_cast<std::size_t>(bytes));
            qint64 done = 0;
            while (done < bytes) {
                const qint64 got = job.File->ReadAt(input.data() + done, std::min(ReadSize, bytes - done),
                                                    offset + done);
                // The size was fixed in Add, so an early end of file means the file has shrunk
                // since.
                if (got == 0) {
                    reason = QStringLiteral("the file became shorter while it was read");
                    break;
                }
                done += got;
                if (!TransferGoesOn(Watch.load(), got)) {
                    StopSeen = true;
                    stopped = true;
                    break;
                }
            }
            if (done == bytes && !stopped) {
                // Taken over the plain bytes, before compression replaces them.
                crc = quint32(libdeflate_crc32(0, input.data(), std::size_t(bytes)));
                if (job.Level == 0) {
                    data.swap(input);
                    ok = true;
                } else {
                    ok = deflater.Deflate(input.data(), std::size_t(bytes), job.Level, last, data);
                    if (!ok)
                        reason = QStringLiteral("the data could not be compressed");
                }
                if (ok && job.Encryption) {
                    // One chunk is a whole entry and can be sealed here. With more, the counter
                    // and the code run through all chunks in order, so chunk 0 only makes the salt
                    // and keys, which may be read once it is Done.
                    if (job.Chunks.size() == 1) {
                        const QByteArray sealed = AesEncryptEntry(*job.Encryption, data.data(), data.size());
                        data.assign(sealed.begin(), sealed.end());
                    } else if (index == 0) {
                        AesRandomSalt(job.Salt.data());
                        job.Keys = job.Encryption->Keys(job.Salt.data());
                    }
                }
            }
        }
    } catch (const FileError& e) {
        reason = e.Reason();
    } catch (const Error& e) {
        // Encryption can throw after ok was set to true.
        ok = false;
        reason = e.Message();
    } catch (const std::bad_alloc&) {
        reason = QStringLiteral("out of memory");
    }
    if (stopped)
        reason = QStringLiteral("Stopped");

    // The results and Status are stored under one lock, so whoever sees Done also sees the data.
    const std::lock_guard<std::mutex> guard(Lock);
    chunk.Data.swap(data);
    chunk.Crc = crc;
    chunk.Bytes = bytes;
    chunk.Stopped = stopped;
    chunk.Reason = reason;
    chunk.Status = ok ? ZipChunk::State::Done : ZipChunk::State::Failed;
}
