#include "sets/FileSelection.h"

#include <algorithm>

namespace {

std::vector<FileMask> Compiled(const MaskList& masks)
{
    std::vector<FileMask> result;
    result.reserve(static_cast<std::size_t>(masks.Count()));
    for (const QString& mask : masks)
        result.emplace_back(mask);
    return result;
}

// Masks are tried in list order.
bool AnyMatches(const std::vector<FileMask>& masks, const QString& name)
{
    return std::any_of(masks.begin(), masks.end(), [&](const FileMask& m) { return m.Matches(name); });
}

}  // namespace

FileSelection::FileSelection(const MaskList& include, const MaskList& exclude)
    : Include(Compiled(include)), Exclude(Compiled(exclude))
{
}

bool FileSelection::Selected(const QString& name) const
{
    if (!Include.empty() && !AnyMatches(Include, name))
        return false;
    return !AnyMatches(Exclude, name);
}
