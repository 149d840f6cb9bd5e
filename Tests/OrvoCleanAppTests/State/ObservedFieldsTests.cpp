// The field enumerations of every observable object. Their names are looked up
// by the enumerator's position, so a name left out, doubled, blank or out of
// order would word one field as another to everything that reads rawValue.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "OrvoCleanApp/MenuBar/MenuBarModel.hpp"
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"
#include "OrvoCleanApp/State/AppState.hpp"
#include "OrvoCore/Session/Checkup.hpp"
#include "OrvoCore/Session/Session.hpp"
#include "Platform/EnumNames.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace orvo;

namespace {

// The identifier of the enumerator `value`, as the compiler spells it in this
// function's signature ("... [with auto value = orvo::SessionField::plan; ...]");
// empty for a value no enumerator has, which the compiler spells as a cast.
template <auto value>
std::string identifier() {
    const std::string_view signature = __PRETTY_FUNCTION__;
    const auto start = signature.find("value = ") + 8;
    const auto text = signature.substr(start, signature.find_first_of(";]", start) - start);
    if (text.starts_with("(")) return {};
    return std::string(text.substr(text.rfind("::") + 2));
}

template <class Field, std::size_t... position>
std::vector<std::string> identifiers(std::index_sequence<position...>) {
    return {identifier<static_cast<Field>(position)>()...};
}

struct Fields {
    std::string owner;
    std::vector<std::string> names;       // rawValue of each enumerator, in order
    std::vector<std::string> identifiers; // the enumerators' own, one further than the names
};

template <class Field>
Fields fields(std::string owner) {
    Fields made{std::move(owner), {}, {}};
    for (auto field : allCases<Field>()) made.names.emplace_back(rawValue(field));
    made.identifiers = identifiers<Field>(std::make_index_sequence<EnumNames<Field>::names.size() + 1>());
    return made;
}

} // namespace

TEST(ObservedFields, EveryFieldIsNamedByItsOwnIdentifier) {
    const std::vector<Fields> table{
        fields<Session::Field>("Session"),
        fields<Checkup::Field>("Checkup"),
        fields<AppState::Field>("AppState"),
        fields<HelperClient::Field>("HelperClient"),
        fields<MenuBarModel::Field>("MenuBarModel"),
        fields<SelfUpdateManager::Field>("SelfUpdateManager"),
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.owner);
        ASSERT_FALSE(row.names.empty());
        const std::set<std::string> distinct(row.names.begin(), row.names.end());
        EXPECT_EQ(distinct.size(), row.names.size()) << "a name is used twice";
        EXPECT_FALSE(distinct.contains("")) << "a field has no name";
        // Each name is the identifier at its position, and no enumerator comes
        // after the last name.
        auto expected = row.names;
        expected.emplace_back();
        EXPECT_EQ(row.identifiers, expected);
    }
}
