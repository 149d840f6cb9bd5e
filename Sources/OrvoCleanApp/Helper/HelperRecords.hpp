#pragma once
// The record rule every call that may make root act goes through: the
// action's "asked" lines are on the disk before the helper is asked
// (AskedActions.hpp), and then
//   - an answer settles them with the lines its owner makes of it;
//   - a call that never reached the helper settles them as failed, with why;
//   - a call the helper refused whole, read or unread, settles them as not
//     processed, with the helper's words: it did nothing of it;
//   - a call sent whole that got no answer leaves them open ("not confirmed")
//     until the helper says what became of the action.
// One thread writes every line, in the order they were made, so an action's
// asked lines always land before the lines that settle them.
//
// Lives on the main thread; its owner (HelperActions) keeps it for as long as
// the application runs, and the page owners beside it share it.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCore/Removal/ActionLog.hpp"
#include "Platform/MainExecutor.hpp"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace orvo {

class HelperRecords {
public:
    // How a call that may make root act ended.
    enum class Ending {
        answered,   // the helper answered: its owner settles the action
        notReached, // nothing reached the helper, which surely did nothing of it
        refused,    // the helper said it did nothing of it (too busy to read it, or refused)
        unanswered, // sent whole with no answer: the helper may have acted
    };

    HelperRecords(std::shared_ptr<ActionLog> log, std::shared_ptr<MainExecutor> main);
    // Writes what is queued, each write bounded by the log's own lock wait.
    ~HelperRecords();
    HelperRecords(const HelperRecords&) = delete;
    HelperRecords& operator=(const HelperRecords&) = delete;

    // Appends `entries` after those queued before, on the writer thread;
    // `then` (optional) is told on the main thread whether they were written.
    void append(std::vector<LogEntry> entries, std::function<void(bool written)> then = {});
    // Writes `asked`, then on the main thread makes the call with `send`; a
    // call whose asked lines couldn't be written is not made, and `answered`
    // hears it as one that never reached the helper.
    template <class T>
    void call(std::vector<LogEntry> asked, std::function<void(HelperClient::Completion<T>)> send,
              HelperClient::Completion<T> answered) {
        append(std::move(asked), [send = std::move(send), answered = std::move(answered)](bool written) {
            if (written)
                send(answered);
            else
                answered(HelperClient::Answer<T>(notWritten()));
        });
    }
    // The log writes not yet ended, each with the follow-up it was given.
    int writing() const { return writing_->load(); }

    template <class T>
    static Ending endingOf(const HelperClient::Answer<T>& answer) {
        if (answer.ok()) return Ending::answered;
        if (refused(answer.error())) return Ending::refused;
        return mayHaveActed(answer.error()) ? Ending::unanswered : Ending::notReached;
    }
    // Whether the helper may have acted on a call that ended in `error`: only
    // a request that never reached it whole, or one it refused, surely did nothing.
    static bool mayHaveActed(const std::exception_ptr& error);
    // Whether the helper refused the call that ended in `error` (HelperClient::Refused).
    static bool refused(const std::exception_ptr& error);

private:
    // Why a call was not made: the action log couldn't record it first.
    static std::exception_ptr notWritten();

    struct Writer;
    std::shared_ptr<MainExecutor> main_;
    std::shared_ptr<std::atomic<int>> writing_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Writer> writer_;
    std::jthread thread_;
};

} // namespace orvo
