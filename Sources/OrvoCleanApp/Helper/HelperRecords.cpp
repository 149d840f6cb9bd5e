#include "OrvoCleanApp/Helper/HelperRecords.hpp"

#include "OrvoCore/Text/DesktopWording.hpp"
#include "Platform/Diagnostics.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace orvo {

struct HelperRecords::Writer {
    struct Batch {
        std::vector<LogEntry> entries;
        std::function<void(bool)> then;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Batch> queue;
    bool closing = false;
};

HelperRecords::HelperRecords(std::shared_ptr<ActionLog> log, std::shared_ptr<MainExecutor> main)
    : main_(std::move(main)), writer_(std::make_shared<Writer>()) {
    thread_ = std::jthread([writer = writer_, log = std::move(log), main = main_, writing = writing_] {
        for (;;) {
            Writer::Batch batch;
            {
                std::unique_lock lock(writer->lock);
                writer->wake.wait(lock, [&] { return writer->closing || !writer->queue.empty(); });
                if (writer->queue.empty()) return;
                batch = std::move(writer->queue.front());
                writer->queue.pop_front();
            }
            bool written = true;
            try {
                log->append(batch.entries);
            } catch (const std::exception& error) {
                // Nothing a screen could do about it; the diagnostics keep it.
                written = false;
                diagnostics::warning("helperActions", std::string("the action log couldn't be written: ") + error.what());
            }
            // A write with a follow-up stays under way until the follow-up has
            // run on the main thread: counted ended before it is even posted,
            // the owner would look at rest while the call it makes is still to
            // come.
            if (batch.then)
                main->post([then = std::move(batch.then), written, writing] {
                    then(written);
                    --*writing;
                });
            else
                --*writing;
        }
    });
}

HelperRecords::~HelperRecords() {
    {
        std::lock_guard lock(writer_->lock);
        writer_->closing = true;
    }
    writer_->wake.notify_all();
    if (thread_.joinable()) thread_.join(); // the records queued are written
}

void HelperRecords::append(std::vector<LogEntry> entries, std::function<void(bool)> then) {
    if (entries.empty()) {
        if (then) main_->post([then = std::move(then)] { then(true); });
        return;
    }
    ++*writing_;
    {
        std::lock_guard lock(writer_->lock);
        writer_->queue.push_back({std::move(entries), std::move(then)});
    }
    writer_->wake.notify_one();
}

bool HelperRecords::mayHaveActed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HelperClient::Failure& failure) {
        return failure.requestSent;
    } catch (const HelperClient::Refused&) {
        return false;
    } catch (const HelperClient::EncodingError&) {
        return false;
    } catch (...) {
        return true;
    }
}

bool HelperRecords::refused(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HelperClient::Refused&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::exception_ptr HelperRecords::notWritten() {
    // Told as a request that never reached the helper, which surely did nothing of it.
    return std::make_exception_ptr(HelperClient::Failure(std::string(S::notAskedUnlogged), false));
}

} // namespace orvo
