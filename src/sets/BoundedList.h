// A list with a fixed capacity: appending to a full list is refused and never writes past its end.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <typename T, int Capacity>
class BoundedList {
public:
    static constexpr int MaxCount = Capacity;

    int Count() const { return static_cast<int>(entries.size()); }
    bool IsEmpty() const { return entries.empty(); }
    bool IsFull() const { return Count() >= Capacity; }

    // Appends at the end; returns false (and changes nothing) when the list is full.
    bool Append(T value)
    {
        if (IsFull())
            return false;
        entries.push_back(std::move(value));
        return true;
    }

    // Removes the entry at index and moves the later ones down; an index out of range does nothing.
    void RemoveAt(int index)
    {
        if (index >= 0 && index < Count())
            entries.erase(entries.begin() + index);
    }

    void Clear() { entries.clear(); }

    T& operator[](int index) { return entries[static_cast<std::size_t>(index)]; }
    const T& operator[](int index) const { return entries[static_cast<std::size_t>(index)]; }

    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

    bool operator==(const BoundedList&) const = default;

private:
    std::vector<T> entries;
};
