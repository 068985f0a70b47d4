#pragma once

#include <chrono>
#include <memory>

// Maps the audio host's running frame count to Ableton Link's host time
// (microseconds of Link's platform clock) by a linear regression over the
// last blocks, so that the jitter of the block callbacks does not reach
// Link's beat time. The frame count it is fed must only grow: a jump back
// would bend the regression for hundreds of blocks.
class IHostTimeFilter
{
public:
    IHostTimeFilter();
    ~IHostTimeFilter();
    IHostTimeFilter(const IHostTimeFilter&) = delete;
    IHostTimeFilter& operator=(const IHostTimeFilter&) = delete;

    // Render thread. No allocation: the storage is reserved by the constructor.
    std::chrono::microseconds sampleTimeToHostTime(double frames) noexcept;

private:
    struct Filter;
    std::unique_ptr<Filter> m_filter;
};
