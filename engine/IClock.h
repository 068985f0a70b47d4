#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>

// The audio host's monotonic clock, in nanoseconds. Only differences of its
// readings mean anything. It reads std::chrono::steady_clock unless a test
// has put its own source in place.
class IClock : public QObject
{
    Q_OBJECT

public:
    // A replacement time source (tests). now() must be callable from the
    // render thread: no lock, no allocation.
    class Source
    {
    public:
        virtual ~Source() = default;
        virtual std::uint64_t now() const noexcept = 0;
    };

    explicit IClock(QObject* parent = nullptr);

    // Any thread.
    std::uint64_t time() const noexcept;

    // GUI thread. Reads time from source (not owned) from now on; nullptr
    // returns to the steady clock. The source must outlive its use.
    void setSource(const Source* source) noexcept { m_source.store(source, std::memory_order_release); }

private:
    std::atomic<const Source*> m_source{nullptr};
};
