#include "engine/Newer.h"

namespace {

constexpr FileTimeNs Ns100 = 100;
constexpr FileTimeNs Ms10 = 10000000;
constexpr FileTimeNs Second = 1000000000;

// True when time is a whole multiple of step (times before 1970 included).
bool OnStep(FileTimeNs time, FileTimeNs step)
{
    return time % step == 0;
}

}  // namespace

bool CopyIsCurrent(FileTimeNs sourceTime, FileTimeNs copyTime)
{
    // The target stores a time rounded down to its step; a source within one step of the copy's
    // time is the time the copy was given.
    FileTimeNs step = 0;
    if (OnStep(copyTime, Second))
        step = 2 * Second;
    else if (OnStep(copyTime, Ms10))
        step = Ms10;
    else if (OnStep(copyTime, Ns100))
        step = Ns100;
    if (step == 0)
        return sourceTime <= copyTime;
    return sourceTime < copyTime + step;
}
