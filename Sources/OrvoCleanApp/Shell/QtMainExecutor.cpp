#include "OrvoCleanApp/Shell/QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

namespace orvo {

namespace {

const QEvent::Type workPosted = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

// Lives on the main thread and runs what was posted, one item per event. The
// work itself goes through our own locked queue, not inside Qt's event: Qt
// hands its events over through locks of its own that ThreadSanitizer can't
// see into, so anything our code wrote into one would read as a race on the
// main thread. For the same reason the event, which carries nothing but its
// type, is made by Qt (a copy of `posted_`), not by our code.
class QtMainExecutor::Context final : public QObject {
public:
    void post(std::function<void()> work) {
        {
            const std::lock_guard hold(lock_);
            queue_.push_back(std::move(work));
        }
        QCoreApplication::postEvent(this, posted_.clone());
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != workPosted) return QObject::event(event);
        std::function<void()> work;
        {
            const std::lock_guard hold(lock_);
            if (queue_.empty()) return true;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
        return true;
    }

private:
    const QEvent posted_{workPosted};
    std::mutex lock_;
    std::deque<std::function<void()>> queue_;
};

QtMainExecutor::QtMainExecutor() : context_(new Context), start_(std::chrono::steady_clock::now()) {}

QtMainExecutor::~QtMainExecutor() {
    // The last owner may be a worker; the context goes on its own thread, and
    // work still queued goes with it unrun.
    if (context_->thread() == QThread::currentThread())
        delete context_;
    else
        context_->deleteLater();
}

void QtMainExecutor::post(std::function<void()> work) { context_->post(std::move(work)); }

void QtMainExecutor::postAfter(double seconds, std::function<void()> work) {
    int milliseconds = seconds > 0 ? static_cast<int>(std::ceil(seconds * 1000.0)) : 0;
    QObject* context = context_;
    // The timer has to start on the main thread, whichever thread asks.
    context_->post([context, milliseconds, work = std::move(work)] {
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, work);
    });
}

double QtMainExecutor::monotonicNow() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

} // namespace orvo
