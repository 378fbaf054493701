// OrderedPool: runs pieces of work on a few threads and hands their endings back to the caller's
// thread in the order the work was given. A run copies many small files at once this way while
// its log lines keep the walk's order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class OrderedPool {
public:
    // workers threads (started at the first Submit), at most depth pieces in flight.
    OrderedPool(int workers, int depth);
    ~OrderedPool();
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // work runs on a worker; finish runs later on the caller's thread, after the finishes of all
    // pieces given before it. Waits while depth pieces are in flight.
    void Submit(std::function<void()> work, std::function<void()> finish);
    // Waits for every piece and runs their finishes. Does nothing when called from a finish.
    void Drain();
    // True while a finish runs (on the caller's thread).
    bool Finishing() const { return finishing; }

    // FERRILO_COPY_WORKERS when set (1..16), else one per core, from 2 to 4.
    static int DefaultWorkers();

private:
    struct Piece {
        std::function<void()> Work;
        std::function<void()> Finish;
        bool Done = false;
    };
    void Serve();
    // Runs the finishes of the leading pieces that are done; waits for the first when wait is true.
    bool FinishFront(bool wait);

    const int WorkerCount;
    const size_t Depth;
    std::vector<std::thread> Workers;
    std::mutex Lock;
    std::condition_variable WorkReady;
    std::condition_variable PieceDone;
    std::deque<std::shared_ptr<Piece>> InFlight;  // in the order given
    std::deque<std::shared_ptr<Piece>> Waiting;   // not yet taken by a worker
    bool Closing = false;
    bool finishing = false;
};
