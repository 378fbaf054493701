// SetCatalogue: the sets the window lists, in the order they were loaded or added, each with its job
// slot. A set is running while its slot holds a run (backup, size, verify, restore or a read of its
// target): from the start of the run until its results have been taken over. Each set has a key that
// stays with it while it is listed (an edit replaces the record, not the key), which the set list's
// rows hold. Where set files live and how they load is sets/FRSetCatalogUnit's concern.
#pragma once

#include "sets/FRSetDataUnit.h"
#include "ui/BackgroundRun.h"

#include <QtGlobal>
#include <memory>
#include <vector>

class SetCatalogue {
public:
    SetCatalogue() = default;
    // Stops every run and waits for its thread before the sets go.
    ~SetCatalogue();
    SetCatalogue(const SetCatalogue&) = delete;
    SetCatalogue& operator=(const SetCatalogue&) = delete;

    int Count() const { return static_cast<int>(sets.size()); }
    // The set at position (0 <= position < Count()).
    SetData& Set(int position) const { return *sets[Index(position)]; }
    // The sets in their order, for reading (NameBorneByOtherSet takes them).
    const std::vector<std::unique_ptr<SetData>>& Sets() const { return sets; }
    // The position of set, or -1 when it is not listed.
    int PositionOf(const SetData* set) const;
    // The first listed set named name (compared exactly), or null.
    SetData* Find(const QString& name) const;
    // The key of the set at position, and the set a key stands for (null when it left).
    quint64 KeyOf(int position) const { return keys[Index(position)]; }
    SetData* SetOfKey(quint64 key) const;

    // Lists set last, with an empty slot; the listed record.
    SetData& Add(SetData set);
    // Puts set in the place of the set at position, keeping its key and slot; the listed record.
    SetData& Replace(int position, SetData set);
    // Removes the set at position; later sets move down one position, each with its slot. Its run,
    // if any, is stopped and waited for first.
    void Remove(int position);
    // Stops every run, waits for them and removes every set.
    void Clear();

    // The run in the slot of the set at position, or null.
    BackgroundRun* Job(int position) const { return jobs[Index(position)].get(); }
    // The run in set's slot, or null (also for a set not listed).
    BackgroundRun* JobOf(const SetData* set) const;
    // True while set's slot holds a run.
    bool Running(const SetData* set) const { return JobOf(set) != nullptr; }
    // Puts run into set's slot (which must be empty) and returns it, not yet started.
    BackgroundRun& Occupy(const SetData& set, std::unique_ptr<BackgroundRun> run);
    // The set whose slot holds run, or null.
    SetData* SetOfJob(const BackgroundRun* run) const;
    // Takes run out of its slot: the set can run again. Null when no slot holds it.
    std::unique_ptr<BackgroundRun> Release(const BackgroundRun* run);
    // True while any slot holds a run.
    bool AnyRunning() const;
    // The runs under way, in the order of the sets.
    std::vector<BackgroundRun*> Runs() const;
    // Asks every run to stop.
    void StopAll();

private:
    static std::size_t Index(int position) { return static_cast<std::size_t>(position); }

    // Positions of the three run in parallel; only the operations above change them.
    std::vector<std::unique_ptr<SetData>> sets;
    std::vector<std::unique_ptr<BackgroundRun>> jobs;
    std::vector<quint64> keys;
    quint64 nextKey = 1;
};
