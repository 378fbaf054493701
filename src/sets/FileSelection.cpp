/*
 * Compiles two mask lists once into matchers, then decides by name which files are picked and by
 * entry kind what a walk does with each one. Selected combines both lists, and StepOf asks it only
 * about files and refused links, since the other kinds have a fixed step.
 */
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
    // An empty include list admits every name. Exclusion is tested last and wins, so a name that
    // matches both lists is left out.
    if (!Include.empty() && !AnyMatches(Include, name))
        return false;
    return !AnyMatches(Exclude, name);
}

WalkStep FileSelection::StepOf(FileKind kind, const QString& name) const
{
    switch (kind) {
    // Folders are entered whatever the masks say, so files below them are still judged by their
    // own names.
    case FileKind::Folder:
        return WalkStep::Enter;
    case FileKind::File:
        return Selected(name) ? WalkStep::Take : WalkStep::PassOver;
    case FileKind::RefusedLink:
        return Selected(name) ? WalkStep::RefusedLink : WalkStep::PassOver;
    case FileKind::Special:
        return WalkStep::Special;
    case FileKind::Unreadable:
        return WalkStep::Unreadable;
    case FileKind::Missing:
    case FileKind::Other:
        break;
    }
    return WalkStep::PassOver;
}
