#include "Platform/Observable.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

class Model : public orvo::Observable {
public:
    void setQuiet(int v) { assignIfChanged(quiet_, v, "quiet"); }
    void setLoud(int v) { assign(loud_, v, "loud"); }

private:
    int quiet_ = 0;
    int loud_ = 0;
};

} // namespace

TEST(Observable, EqualValueTellsNoOneOnlyWhereTheFieldSaysSo) {
    Model model;
    std::vector<std::string> told;
    auto token = model.observe([&](std::string_view field) { told.emplace_back(field); });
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
    orvo::Observable::Token token = 0;
    token = model.observe([&](std::string_view) {
        ++calls;
        model.removeObserver(token);
    });
    model.setLoud(1);
    model.setLoud(2);
    EXPECT_EQ(calls, 1);
}
