#pragma once
// The application state as a QObject, for widgets: one signal per assignment
// that changed a field, carrying the field's name. Everything else is read from
// and written to the state itself.

#include "OrvoCleanApp/State/AppState.hpp"

#include <QObject>
#include <QString>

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
    // `field` is the state's name of the field, such as "retentionDays".
    void changed(const QString& field);

private:
    std::shared_ptr<AppState> state_;
    Observable::Token token_ = 0;
};

} // namespace orvo
