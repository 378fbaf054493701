/*
 * Owns the sets and the background run each may have. Three lists run in parallel: sets, jobs and
 * keys hold the same set's record, run and key at the same position, so whatever adds or removes
 * an entry must do it in all three. An empty job slot means the set is idle. Occupy puts a run
 * into its set's slot and Release takes it out again.
 */
#include "ui/SetCatalogue.h"

#include <algorithm>

SetCatalogue::~SetCatalogue()
{
    Clear();
}

int SetCatalogue::PositionOf(const SetData* set) const
{
    const auto found = std::find_if(sets.begin(), sets.end(), [set](const auto& listed) { return listed.get() == set; });
    return found == sets.end() ? -1 : static_cast<int>(found - sets.begin());
}

SetData* SetCatalogue::Find(const QString& name) const
{
    const auto found = std::find_if(sets.begin(), sets.end(), [&name](const auto& set) { return set->Name == name; });
    return found == sets.end() ? nullptr : found->get();
}

SetData* SetCatalogue::SetOfKey(quint64 key) const
{
    const auto found = std::find(keys.begin(), keys.end(), key);
    return found == keys.end() ? nullptr : sets[static_cast<std::size_t>(found - keys.begin())].get();
}

// The record lives on the heap, so its address survives growth of the list. Keys count upwards and
// are not reused, not even after Clear.
SetData& SetCatalogue::Add(SetData set)
{
    sets.push_back(std::make_unique<SetData>(std::move(set)));
    jobs.emplace_back();
    keys.push_back(nextKey++);
    return *sets.back();
}

// The run and the key stay with the position, but the old record is destroyed: pointers to it must
// be looked up again, for instance with SetOfKey.
SetData& SetCatalogue::Replace(int position, SetData set)
{
    sets[Index(position)] = std::make_unique<SetData>(std::move(set));
    return *sets[Index(position)];
}

void SetCatalogue::Remove(int position)
{
    // The run goes before its set: it holds no pointer to the record, but its results are the set's.
    jobs[Index(position)].reset();
    sets.erase(sets.begin() + position);
    jobs.erase(jobs.begin() + position);
    keys.erase(keys.begin() + position);
}

void SetCatalogue::Clear()
{
    // Each run is stopped and its thread waited for before its set goes.
    for (auto& job : jobs) {
        if (job) {
            job->Stop();
            job.reset();
        }
    }
    sets.clear();
    jobs.clear();
    keys.clear();
}

BackgroundRun* SetCatalogue::JobOf(const SetData* set) const
{
    const int position = PositionOf(set);
    return position < 0 ? nullptr : jobs[Index(position)].get();
}

// The set must be in the catalogue. A run still in the slot is destroyed by the assignment.
BackgroundRun& SetCatalogue::Occupy(const SetData& set, std::unique_ptr<BackgroundRun> run)
{
    auto& slot = jobs[Index(PositionOf(&set))];
    slot = std::move(run);
    return *slot;
}

SetData* SetCatalogue::SetOfJob(const BackgroundRun* run) const
{
    const auto found = std::find_if(jobs.begin(), jobs.end(), [run](const auto& job) { return job.get() == run; });
    return found == jobs.end() ? nullptr : sets[static_cast<std::size_t>(found - jobs.begin())].get();
}

// The caller becomes the owner and the slot turns empty, so SetOfJob no longer finds the run: ask
// for its set first. Null when the run is not listed.
std::unique_ptr<BackgroundRun> SetCatalogue::Release(const BackgroundRun* run)
{
    const auto found = std::find_if(jobs.begin(), jobs.end(), [run](const auto& job) { return job.get() == run; });
    return found == jobs.end() ? nullptr : std::move(*found);
}

// Counts occupied slots, so a run that has ended still counts until it is released.
bool SetCatalogue::AnyRunning() const
{
    return std::any_of(jobs.begin(), jobs.end(), [](const auto& job) { return job != nullptr; });
}

std::vector<BackgroundRun*> SetCatalogue::Runs() const
{
    std::vector<BackgroundRun*> runs;
    for (const auto& job : jobs)
        if (job)
            runs.push_back(job.get());
    return runs;
}

// Leaves the runs in their slots, unlike Clear, so AnyRunning does not change through this call
// itself.
void SetCatalogue::StopAll()
{
    for (const auto& job : jobs)
        if (job)
            job->Stop();
}
