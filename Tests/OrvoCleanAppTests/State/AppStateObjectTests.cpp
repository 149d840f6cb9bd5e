// The QObject face of the state: a signal per real change, and none once gone.

#include "OrvoCleanAppTests/Support/AppStateFixture.hpp"
#include "OrvoCleanApp/State/SettingsTable.hpp"
#include "OrvoCleanApp/State/AppStateObject.hpp"

#include <QSignalSpy>

using namespace orvo;
using namespace orvo::test;

TEST_F(AppStateFixture, TheAdapterSignalsEachRealChangeByFieldName) {
    auto state = makeState();
    {
        AppStateObject object(state);
        QSignalSpy spy(&object, &AppStateObject::changed);
        state->set(Settings::retentionDays, 90); // equal: no one is told
        state->set(Settings::retentionDays, 30);
        state->toggleFavourite("junk");
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(rawValue(spy.at(0).at(0).value<AppState::Field>()), "retentionDays");
        EXPECT_EQ(rawValue(spy.at(1).at(0).value<AppState::Field>()), "favourites");
        EXPECT_EQ(&object.state(), state.get());
    }
    // The adapter is gone; the state goes on without it.
    state->set(Settings::retentionDays, 7);
    EXPECT_EQ(state->get(Settings::retentionDays), 7);
}
