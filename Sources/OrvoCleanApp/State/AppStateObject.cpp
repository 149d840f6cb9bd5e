/*
 * Turns a shared AppState's field changes, reported to the observer it registers, into Qt changed
 * signals for widgets.
 */
#include "OrvoCleanApp/State/AppStateObject.hpp"

#include <stdexcept>

namespace orvo {

AppStateObject::AppStateObject(std::shared_ptr<AppState> state, QObject* parent)
    : QObject(parent), state_(std::move(state)) {
    if (!state_) throw std::invalid_argument("AppStateObject needs a state.");
    token_ = state_->observe([this](AppState::Field field) { Q_EMIT changed(field); });
}

// Unregisters the observer so the state stops calling into a destroyed object.
AppStateObject::~AppStateObject() { state_->removeObserver(token_); }

} // namespace orvo
