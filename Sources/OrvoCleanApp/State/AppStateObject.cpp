#include "OrvoCleanApp/State/AppStateObject.hpp"

#include <stdexcept>

namespace orvo {

AppStateObject::AppStateObject(std::shared_ptr<AppState> state, QObject* parent)
    : QObject(parent), state_(std::move(state)) {
    if (!state_) throw std::invalid_argument("AppStateObject needs a state.");
    token_ = state_->observe([this](std::string_view field) {
        Q_EMIT changed(QString::fromUtf8(field.data(), static_cast<qsizetype>(field.size())));
    });
}

AppStateObject::~AppStateObject() { state_->removeObserver(token_); }

} // namespace orvo
