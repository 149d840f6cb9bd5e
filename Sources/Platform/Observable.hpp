#pragma once
// Change notification for objects the screens observe. Observers are told which
// published field was assigned, as an enumerator of the owner's own field
// enumeration, so a misspelt field is a compile error rather than a check that
// never matches. Some fields tell no one when assigned a value equal to the one
// they hold; the owner says which, per write.
// Confined to the thread that owns the object (the main thread).

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace orvo {

// `Field` is the owner's enumeration of its published fields; the owner also
// specialises EnumNames for it, so diagnostics and tests can word a field.
template <class Field>
class Observable {
public:
    using Observer = std::function<void(Field field)>;
    using Token = uint64_t;

    Token observe(Observer observer) {
        observers_.emplace_back(++lastToken_, std::move(observer));
        return lastToken_;
    }
    void removeObserver(Token token) {
        std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
    }

protected:
    Observable() = default;
    ~Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    void notify(Field field) {
        // A copy, so an observer may add or remove observers while being told.
        auto current = observers_;
        for (const auto& [token, observer] : current) observer(field);
    }

    // Assigns and tells observers, always.
    template <class T, class U>
    void assign(T& field, U&& value, Field name) {
        field = std::forward<U>(value);
        notify(name);
    }

    // Assigns and tells observers unless the value equals the one held; returns
    // whether it changed, so the write's follow-up can still run either way.
    template <class T, class U>
    bool assignIfChanged(T& field, U&& value, Field name) {
        if (field == value) return false;
        field = std::forward<U>(value);
        notify(name);
        return true;
    }

private:
    std::vector<std::pair<Token, Observer>> observers_;
    Token lastToken_ = 0;
};

} // namespace orvo
