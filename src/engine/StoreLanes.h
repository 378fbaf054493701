// StoreLanes: more connections to a run's store (an SSH server, an object store), each opened like
// the run's own, so that several small uploads, and the Newer look at each file, are under way at
// once. A piece of work takes a free connection for its time and gives it back.
#pragma once

#include "targets/Target.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class SetData;

class StoreLanes {
public:
    StoreLanes() = default;
    ~StoreLanes();
    StoreLanes(const StoreLanes&) = delete;
    StoreLanes& operator=(const StoreLanes&) = delete;

    // Opens up to count stores of set at the same time and keeps those that open; none of them
    // asks anything (the run's own store has asked and pinned already). record is where their puts
    // record temporary names.
    void Open(const SetData& set, RunRecord* record, int count);
    // How many opened.
    int Count() const { return static_cast<int>(stores.size()); }
    // Closes every one, without a word.
    void Close();

    // A store of the lanes for one piece of work, given back when it goes.
    class Lease {
    public:
        Lease(StoreLanes& lanes, Target* store) : lanes(lanes), store(store) {}
        ~Lease() { lanes.GiveBack(store); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Target& operator*() const { return *store; }
        Target* operator->() const { return store; }

    private:
        StoreLanes& lanes;
        Target* store;
    };
    // Waits for a free store. Only while Count() > 0.
    Lease Take();

private:
    void GiveBack(Target* store);

    std::vector<std::unique_ptr<Target>> stores;
    std::mutex lock;
    std::condition_variable freed;
    std::vector<Target*> free;
};
