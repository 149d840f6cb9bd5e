#pragma once
// The application's settings: typed values under text keys, kept as an XML
// property list that is rewritten whole, atomically, after every change. The
// in-memory store keeps the same types and answers the same reads, for tests.
//
// Reads are strict about types: a value stored with another type than the one
// asked for reads as absent, and nothing is converted (a number stored as text
// is no number, a Boolean is no integer). Callers fall back to their defaults.

#include "Platform/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace orvo::platform {

class UserDefaults {
public:
    struct Value;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value, std::less<>>;
    using Data = std::vector<unsigned char>;

    // One stored value: integer, real, Boolean, string, date, data, array or dictionary.
    struct Value {
        std::variant<int64_t, double, bool, std::string, Date, Data, Array, Dictionary> content;

        Value(bool value) : content(value) {}
        template <class I>
            requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
        Value(I value) : content(static_cast<int64_t>(value)) {}
        Value(double value) : content(value) {}
        Value(std::string value) : content(std::move(value)) {}
        Value(std::string_view value) : content(std::string(value)) {}
        Value(const char* value) : content(std::string(value)) {}
        Value(Date value) : content(value) {}
        Value(Data value) : content(std::move(value)) {}
        Value(Array value) : content(std::move(value)) {}
        Value(Dictionary value) : content(std::move(value)) {}

        template <class T>
        const T* get() const {
            return std::get_if<T>(&content);
        }

        friend bool operator==(const Value&, const Value&) = default;
    };

    // Dates are kept to the whole second (toward the past), as the XML form writes
    // them, and only within the years the property-list library can write
    // (about 1933 to 2068).
    static bool isStorable(const Date& date);

    // A store that lives only in memory.
    static std::shared_ptr<UserDefaults> inMemory();
    // The store kept in `file`, read now: a missing file is an empty store, and so
    // is one that is no readable property list (XML or binary) with a dictionary at
    // its top; such a file is kept beside as "<name>.unreadable" (or, when that is
    // taken, "<name>.unreadable-2" and so on) at the first write, or at once by
    // keepUnreadableAside. It is never written over: while it cannot be moved
    // aside, every write fails.
    static std::shared_ptr<UserDefaults> atFile(std::filesystem::path file);
    // The application's settings file (Paths::current().settingsFileInUse()).
    static std::shared_ptr<UserDefaults> standard();

    explicit UserDefaults(std::optional<std::filesystem::path> file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The file this store is kept in; absent for the in-memory store.
    const std::optional<std::filesystem::path>& file() const { return file_; }

    // --- Reads; a value of another type is absent ------------------------------
    std::optional<Value> object(std::string_view key) const;
    std::optional<int64_t> integer(std::string_view key) const;
    // An integer or a real, as a real.
    std::optional<double> number(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;
    std::optional<Data> data(std::string_view key) const;
    std::optional<Array> array(std::string_view key) const;
    // An array whose every element is a string.
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    std::optional<Dictionary> dictionary(std::string_view key) const;
    std::vector<std::string> keys() const;

    // --- Writes; each one is saved before it returns ---------------------------
    // Stores `value` under `key` (dates made whole seconds). A value holding a date
    // that is not storable is refused: nothing changes and lastWriteError says so.
    void set(std::string_view key, Value value);
    void remove(std::string_view key);

    // Why the last write did not reach the file (or was refused); absent after a
    // write that succeeded.
    std::optional<std::string> lastWriteError() const;
    // Told after every write, on the writing thread and without the store's
    // lock held: why it did not reach the file, or nothing when it did.
    void setWriteObserver(std::function<void(const std::optional<std::string>& error)> observer);

    // The settings file found unreadable when the store was read, and where it
    // was kept: `keptAt` once moved aside, `keepError` when that failed.
    struct Unreadable {
        std::filesystem::path file;
        std::optional<std::filesystem::path> keptAt;
        std::optional<std::string> keepError;
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    std::optional<Unreadable> unreadable() const;
    // Moves an unreadable file aside now, so the user can be told where it is.
    void keepUnreadableAside();

private:
    void save(); // with lock_ held
    void keepAside(); // with lock_ held
    void told(); // without lock_ held

    const std::optional<std::filesystem::path> file_;
    mutable std::mutex lock_;
    Dictionary values_;
    bool keepUnreadable_ = false; // the file was there but unreadable; move it aside first
    std::optional<Unreadable> unreadable_;
    std::optional<std::string> lastWriteError_;
    std::function<void(const std::optional<std::string>&)> writeObserver_;
};

} // namespace orvo::platform
