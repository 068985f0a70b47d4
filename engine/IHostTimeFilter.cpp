/*
 * Forwards to Link's own filter, held behind a pointer so that Link's headers stay out of the
 * class's header.
 */
#include "IHostTimeFilter.h"

#include <ableton/link/HostTimeFilter.hpp>
#include <ableton/platforms/Config.hpp>

struct IHostTimeFilter::Filter
{
    ableton::link::HostTimeFilter<ableton::link::platform::Clock> filter;
};

IHostTimeFilter::IHostTimeFilter() : m_filter(std::make_unique<Filter>()) {}

// Defined here because unique_ptr needs the complete Filter to delete it.
IHostTimeFilter::~IHostTimeFilter() = default;

std::chrono::microseconds IHostTimeFilter::sampleTimeToHostTime(double frames) noexcept
{
    return m_filter->filter.sampleTimeToHostTime(frames);
}
