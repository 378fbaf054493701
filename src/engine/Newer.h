// The Newer test: whether a copy in the target is as new as its source, at the precision with which
// the target's file system keeps times.
#pragma once

#include "platform/FileServices.h"

// True when the copy whose modification time is copyTime is current for a source modified at
// sourceTime. A time with a fraction finer than 100 ns is compared exactly; otherwise the step the
// copy's time shows (100 ns, 10 ms, whole seconds) decides, and whole seconds allow 2 s, since FAT
// keeps even seconds and some SMB servers whole ones.
bool CopyIsCurrent(FileTimeNs sourceTime, FileTimeNs copyTime);
