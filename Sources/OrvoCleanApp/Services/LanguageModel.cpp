#include "OrvoCleanApp/Services/LanguageModel.hpp"

namespace orvo {

namespace {

class NoLanguageModel final : public LanguageModel {
public:
    bool isAvailable() const override { return false; }
    void respond(const std::string&, std::function<void(Reply)> done) override {
        // Not reached while unavailable; a caller that asks anyway hears why.
        if (done) done(Reply::failure("not available on this system"));
    }
};

} // namespace

std::shared_ptr<LanguageModel> LanguageModel::live() { return std::make_shared<NoLanguageModel>(); }

} // namespace orvo
