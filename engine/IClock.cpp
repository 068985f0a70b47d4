/*
 * Takes the time from a single load of the source pointer, whose acquire pairs with the release in
 * setSource().
 */
#include "IClock.h"

#include <chrono>

IClock::IClock(QObject* parent) : QObject(parent) {}

std::uint64_t IClock::time() const noexcept
{
    if (const Source* source = m_source.load(std::memory_order_acquire))
        return source->now();
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}
