#pragma once
// A language model that runs on this computer and answers one text prompt at a
// time: what the results screen's explanation of a finding asks. Only the
// prompt leaves the application, never a file's contents.
//
// This desktop has no such model as a system service, so the live model says
// it is unavailable and the explanation is left out; tests pass a fake.

#include <functional>
#include <memory>
#include <string>

namespace orvo {

class LanguageModel {
public:
    // The answer's text, or the description of why there is none.
    struct Reply {
        bool answered = false;
        std::string text; // the answer, or the failure's description
        static Reply answer(std::string text) { return {true, std::move(text)}; }
        static Reply failure(std::string description) { return {false, std::move(description)}; }
    };

    virtual ~LanguageModel() = default;
    // Whether the model can answer now; asked each time the explanation is drawn.
    virtual bool isAvailable() const = 0;
    // Starts one request in a fresh context (no earlier question or answer is
    // part of it) with the model's default options, and returns at once. `done`
    // is called once, on the main thread, with the reply; the request has no
    // time limit of its own and is never cancelled.
    virtual void respond(const std::string& prompt, std::function<void(Reply)> done) = 0;

    // The model this system offers: none, so never available.
    static std::shared_ptr<LanguageModel> live();
};

} // namespace orvo
