#include "sets/FRSetDataUnit.h"

SetData SetData::NewSet()
{
    SetData set;
    set.LastRun = NewSetLastRun;
    set.FullTargetPath = 1;
    set.Compress = 1;
    set.Timestamp = 1;
    return set;
}
