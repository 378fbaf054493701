/*
 * Each piece sits in two queues at once: workers take it from Waiting and may complete it in any
 * order, while the caller's thread removes it from InFlight strictly from the front. Lock guards
 * both queues, Done and Closing, but Work and Finish run outside it. Submit and Drain belong on
 * one thread, since they use Workers and finishing without the lock.
 */
#include "engine/OrderedPool.h"

#include <algorithm>
#include <cstdlib>

OrderedPool::OrderedPool(int workers, int depth) : WorkerCount(std::max(1, workers)), Depth(std::max(1, depth)) {}

OrderedPool::~OrderedPool()
{
    {
        std::lock_guard guard(Lock);
        // Workers leave only once Waiting is empty, so queued work still runs here but its
        // finishes do not; Drain first to get them.
        Closing = true;
    }
    WorkReady.notify_all();
    for (std::thread& worker : Workers)
        worker.join();
}

int OrderedPool::DefaultWorkers()
{
    if (const char* text = std::getenv("FERRILO_COPY_WORKERS")) {
        const int count = std::atoi(text);
        if (count >= 1 && count <= 16)
            return count;
    }
    // 8 cores give 4; an unknown count, reported as 0, gives 2.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
}

void OrderedPool::Serve()
{
    for (;;) {
        std::shared_ptr<Piece> piece;
        {
            std::unique_lock guard(Lock);
            WorkReady.wait(guard, [this] { return Closing || !Waiting.empty(); });
            if (Waiting.empty())
                return;
            piece = std::move(Waiting.front());
            Waiting.pop_front();
        }
        piece->Work();  // the work catches what it raises: its finish reports it
        {
            std::lock_guard guard(Lock);
            piece->Done = true;
        }
        PieceDone.notify_all();
    }
}

bool OrderedPool::FinishFront(bool wait)
{
    std::shared_ptr<Piece> piece;
    {
        std::unique_lock guard(Lock);
        if (InFlight.empty())
            return false;
        if (wait)
            PieceDone.wait(guard, [this] { return InFlight.front()->Done; });
        else if (!InFlight.front()->Done)
            return false;
        piece = std::move(InFlight.front());
        InFlight.pop_front();
    }
    finishing = true;
    // Clears the flag even when Finish raises; otherwise every later Drain would return at once.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{finishing};
    piece->Finish();
    return true;
}

void OrderedPool::Submit(std::function<void()> work, std::function<void()> finish)
{
    if (Workers.empty())
        for (int i = 0; i < WorkerCount; ++i)
            Workers.emplace_back([this] { Serve(); });
    while (FinishFront(false)) {
    }
    // With Depth 2 and two pieces in flight, this waits for the older even if the newer is done.
    for (;;) {
        {
            std::lock_guard guard(Lock);
            if (InFlight.size() < Depth)
                break;
        }
        FinishFront(true);
    }
    auto piece = std::make_shared<Piece>();
    piece->Work = std::move(work);
    piece->Finish = std::move(finish);
    {
        std::lock_guard guard(Lock);
        InFlight.push_back(piece);
        Waiting.push_back(std::move(piece));
    }
    WorkReady.notify_one();
}

void OrderedPool::Drain()
{
    if (finishing)
        return;
    while (FinishFront(true)) {
    }
}
