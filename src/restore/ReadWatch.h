// The transfer watch of a verify or restore: counts bytes for the progress and ends the transfer
// once a stop has been asked for.
#pragma once

#include "platform/ProgressReporter.h"
#include "platform/TransferWatch.h"

#include <atomic>

class ReadWatch : public TransferWatch {
public:
    // stop and progress (may be null) must outlive the watch.
    ReadWatch(const std::atomic<bool>& stop, ProgressReporter* progress) : Stop(stop), Progress(progress) {}
    bool Continue(qint64 bytes) override
    {
        if (Progress)
            Progress->BytesDone(bytes);
        return !Stop;
    }

private:
    const std::atomic<bool>& Stop;
    ProgressReporter* Progress;
};
