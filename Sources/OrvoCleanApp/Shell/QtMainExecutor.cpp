#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cmath>

// Qt's event queue hands work over through its own futex-based locks, which
// ThreadSanitizer cannot see: tell it that what a thread did before posting
// happens before the posted work runs, or every hand-over reads as a race.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
namespace {
char handOver;
void released() { __tsan_release(&handOver); }
void acquired() { __tsan_acquire(&handOver); }
} // namespace
#else
namespace {
void released() {}
void acquired() {}
} // namespace
#endif

namespace orvo {

QtMainExecutor::QtMainExecutor() : context_(new QObject), start_(std::chrono::steady_clock::now()) {}

QtMainExecutor::~QtMainExecutor() {
    // The last owner may be a worker; the context goes on its own thread.
    if (context_->thread() == QThread::currentThread())
        delete context_;
    else
        context_->deleteLater();
}

void QtMainExecutor::post(std::function<void()> work) {
    released();
    QMetaObject::invokeMethod(
        context_,
        [work = std::move(work)] {
            acquired();
            work();
        },
        Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(double seconds, std::function<void()> work) {
    int milliseconds = seconds > 0 ? static_cast<int>(std::ceil(seconds * 1000.0)) : 0;
    QObject* context = context_;
    // The timer has to start on the main thread, whichever thread asks.
    released();
    QMetaObject::invokeMethod(
        context_,
        [context, milliseconds, work = std::move(work)] {
            acquired();
            QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, [work] { work(); });
        },
        Qt::QueuedConnection);
}

double QtMainExecutor::monotonicNow() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

} // namespace orvo
