#pragma once
// The application state as a QObject, for widgets: one signal per assignment
// that changed a field, carrying the field. Everything else is read from and
// written to the state itself.

#include "OrvoCleanApp/State/AppState.hpp"

#include <QObject>

#include <memory>

namespace orvo {

class AppStateObject final : public QObject {
    Q_OBJECT

public:
    explicit AppStateObject(std::shared_ptr<AppState> state, QObject* parent = nullptr);
    ~AppStateObject() override;

    AppState& state() const { return *state_; }
    const std::shared_ptr<AppState>& sharedState() const { return state_; }

Q_SIGNALS:
    // Such as AppState::Field::retentionDays; rawValue(field) words it.
    void changed(orvo::AppState::Field field);

private:
    std::shared_ptr<AppState> state_;
    AppState::Token token_ = 0;
};

} // namespace orvo
