#include "engine/StoreLanes.h"

#include "sets/FRSetDataUnit.h"

#include <thread>

StoreLanes::~StoreLanes()
{
    Close();
}

void StoreLanes::Open(const SetData& set, RunRecord* record, int count)
{
    // Logins take a round trip or several each: they go at the same time.
    std::vector<std::unique_ptr<Target>> opening(static_cast<size_t>(std::max(0, count)));
    std::vector<std::thread> threads;
    for (std::unique_ptr<Target>& store : opening) {
        store = OpenTarget(set);
        store->Record = record;
        threads.emplace_back([&store] {
            try {
                store->Open();
            } catch (const std::exception&) {
                // A lane less; the run's own store said what matters of the server.
                store.reset();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const std::lock_guard held(lock);
    for (std::unique_ptr<Target>& store : opening) {
        if (!store)
            continue;
        free.push_back(store.get());
        stores.push_back(std::move(store));
    }
}

void StoreLanes::Close()
{
    const std::lock_guard held(lock);
    for (const std::unique_ptr<Target>& store : stores) {
        try {
            store->Close();
        } catch (const std::exception&) {
            // Nothing of the run depends on a goodbye.
        }
    }
    free.clear();
    stores.clear();
}

StoreLanes::Lease StoreLanes::Take()
{
    std::unique_lock held(lock);
    freed.wait(held, [this] { return !free.empty(); });
    Target* store = free.back();
    free.pop_back();
    return Lease(*this, store);
}

void StoreLanes::GiveBack(Target* store)
{
    {
        const std::lock_guard held(lock);
        free.push_back(store);
    }
    freed.notify_one();
}
