/*
 * Checks that Observable notifies observers with the changed field: assignIfChanged stays silent
 * when the value is equal, while assign notifies on every call. Observers stop being called once
 * their token is removed, even if they remove it during their own call. rawValue turns a field
 * into text through the EnumNames specialization.
 */
#include "Platform/EnumNames.hpp"
#include "Platform/Observable.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

enum class ModelField { quiet, loud };

} // namespace

template <>
struct orvo::EnumNames<ModelField> {
    // Names are listed in enum order, so quiet maps to "quiet" and loud to "loud".
    static constexpr std::array<std::string_view, 2> names{"quiet", "loud"};
};

namespace {

class Model : public orvo::Observable<ModelField> {
public:
    void setQuiet(int v) { assignIfChanged(quiet_, v, ModelField::quiet); }
    void setLoud(int v) { assign(loud_, v, ModelField::loud); }

private:
    int quiet_ = 0;
    int loud_ = 0;
};

} // namespace

TEST(Observable, EqualValueTellsNoOneOnlyWhereTheFieldSaysSo) {
    Model model;
    std::vector<std::string> told;
    auto token = model.observe([&](ModelField field) { told.emplace_back(orvo::rawValue(field)); });
    // Equal to the current 0, so nothing is told. setLoud(0) on the next line is told anyway.
    model.setQuiet(0);
    model.setLoud(0);
    model.setQuiet(1);
    EXPECT_EQ(told, (std::vector<std::string>{"loud", "quiet"}));
    model.removeObserver(token);
    model.setLoud(2);
    EXPECT_EQ(told.size(), 2u);
}

TEST(Observable, AnObserverMayUnsubscribeWhileBeingTold) {
    Model model;
    int calls = 0;
    Model::Token token = 0;
    // The token is captured by reference and assigned before any notification, so the callback
    // removes itself.
    token = model.observe([&](ModelField) {
        ++calls;
        model.removeObserver(token);
    });
    model.setLoud(1);
    model.setLoud(2);
    EXPECT_EQ(calls, 1);
}
