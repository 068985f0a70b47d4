#pragma once

// Waiting for a condition where QTest's QTRY_* macros cannot be used: in
// GoogleTest tests, or where work has to be done between two looks.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace test_support {

// Until done() holds: runs between() (work that drives what is waited for,
// say an audio block), then the calling thread's events, then looks. False
// when done() still does not hold after timeoutMs, which only ends a wait
// that would never succeed.
template <typename Done, typename Between> bool pollUntil(Done done, int timeoutMs, Between between)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        between();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
}

template <typename Done> bool pollUntil(Done done, int timeoutMs = 30000)
{
    return pollUntil(done, timeoutMs, [] {});
}

} // namespace test_support
