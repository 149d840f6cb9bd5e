/*
 * Keeps settings as a dictionary of typed values, loaded once from a property-list file and
 * written back whole after every change. The constructor reads the file through PlistReader and
 * converts it with fromPlist. set() and remove() change the dictionary under the lock and call
 * save(), which converts it with toNode, renders XML and writes it atomically. Dates are floored
 * to whole seconds and held within the 32-bit range the property-list library stores, so every
 * kept value can be written again. A regular file that can't be read is moved aside before any
 * write, and the write observer hears each change's outcome once the lock is released.
 */
#include "Platform/UserDefaults.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Paths.hpp"
#include "Platform/PlistReader.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace orvo::platform {

namespace {

using Value = UserDefaults::Value;

// Frees the whole tree that save() builds when save() leaves, whether the write succeeds or
// throws.
struct PlistOwner {
    plist_t node = nullptr;
    ~PlistOwner() {
        if (node) plist_free(node);
    }
};

// The property-list library counts dates in whole seconds since 2001 as a 32-bit number.
constexpr double earliestSecond = std::numeric_limits<int32_t>::min();
// isStorable compares a date's floored seconds against these two bounds.
constexpr double latestSecond = std::numeric_limits<int32_t>::max();

// Far above any settings file; a larger file is no settings of ours.
constexpr std::size_t maximumFileSize = 64 * 1024 * 1024;

// Floors rather than truncates, so 1.9 becomes 1 and -0.5 becomes -1, the start of the second that
// holds the date on either side of the reference date.
Date wholeSecond(const Date& date) { return Date{std::floor(date.secondsSinceReferenceDate)}; }

// Makes every date whole seconds; false when one can't be stored.
bool normalise(Value& value) {
    // Recurses into arrays and dictionaries and stops at the first date out of range. Dates
    // floored before that point stay floored, and callers then drop or refuse the whole value.
    if (auto* date = std::get_if<Date>(&value.content)) {
        if (!UserDefaults::isStorable(*date)) return false;
        *date = wholeSecond(*date);
    } else if (auto* array = std::get_if<UserDefaults::Array>(&value.content)) {
        for (auto& element : *array)
            if (!normalise(element)) return false;
    } else if (auto* dictionary = std::get_if<UserDefaults::Dictionary>(&value.content)) {
        for (auto& entry : *dictionary)
            if (!normalise(entry.second)) return false;
    }
    return true;
}

// Maps each kind of the reader's value to the same kind of setting, recursing into arrays and
// dictionaries.
Value fromPlist(const PlistValue& plist) {
    struct Make {
        Value operator()(int64_t number) const { return Value(number); }
        Value operator()(double number) const { return Value(number); }
        Value operator()(bool flag) const { return Value(flag); }
        Value operator()(const std::string& text) const { return Value(text); }
        // Settings keep whole seconds, as the XML form writes them.
        Value operator()(const Date& date) const { return Value(wholeSecond(date)); }
        Value operator()(const PlistValue::Data& bytes) const { return Value(UserDefaults::Data(bytes)); }
        Value operator()(const PlistValue::Array& array) const {
            UserDefaults::Array converted;
            converted.reserve(array.size());
            for (const auto& element : array) converted.push_back(fromPlist(element));
            return Value(std::move(converted));
        }
        Value operator()(const PlistValue::Dictionary& dictionary) const {
            UserDefaults::Dictionary converted;
            for (const auto& [key, element] : dictionary) converted.insert_or_assign(key, fromPlist(element));
            return Value(std::move(converted));
        }
    };
    return std::visit(Make{}, plist.content);
}

// Builds a new node tree for the value. Each child node is handed to its container, so freeing the
// root frees the whole tree.
plist_t toNode(const Value& value) {
    struct Make {
        plist_t operator()(int64_t number) const { return plist_new_uint(static_cast<uint64_t>(number)); }
        plist_t operator()(double number) const { return plist_new_real(number); }
        plist_t operator()(bool flag) const { return plist_new_bool(flag ? 1 : 0); }
        plist_t operator()(const std::string& text) const { return plist_new_string(text.c_str()); }
        plist_t operator()(const Date& date) const {
            // The cast stays in range because every stored date has already passed isStorable, in
            // the constructor or in set().
            return plist_new_date(static_cast<int32_t>(wholeSecond(date).secondsSinceReferenceDate), 0);
        }
        plist_t operator()(const UserDefaults::Data& bytes) const {
            return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        plist_t operator()(const UserDefaults::Array& array) const {
            plist_t node = plist_new_array();
            for (const auto& element : array) plist_array_append_item(node, toNode(element));
            return node;
        }
        plist_t operator()(const UserDefaults::Dictionary& dictionary) const {
            plist_t node = plist_new_dict();
            for (const auto& [key, element] : dictionary) plist_dict_set_item(node, key.c_str(), toNode(element));
            return node;
        }
    };
    return std::visit(Make{}, value.content);
}

// The file's dictionary; absent when the file is there but holds no readable one.
// `present` tells whether a regular file is there.
std::optional<UserDefaults::Dictionary> readFile(const fs::path& file, bool& present) {
    std::error_code error;
    auto status = fs::status(file, error);
    present = fs::is_regular_file(status);
    if (!fs::exists(status)) return UserDefaults::Dictionary{};
    if (!present) return std::nullopt; // a folder or the like: unreadable, and not ours to move
    // Reading is capped at maximumFileSize bytes.
    auto top = PlistReader::read(file, maximumFileSize);
    const auto* dictionary = top ? top->get<PlistValue::Dictionary>() : nullptr;
    if (!dictionary) return std::nullopt;
    // The conversion keeps the top's kind, so the value is known to hold a Dictionary for
    // std::get.
    auto value = fromPlist(*top);
    return std::move(std::get<UserDefaults::Dictionary>(value.content));
}

} // namespace

bool UserDefaults::isStorable(const Date& date) {
    // Floors first, as wholeSecond does: 2147483647.9 floors to the maximum and is storable, while
    // -2147483648.5 floors to -2147483649 and is not.
    double second = std::floor(date.secondsSinceReferenceDate);
    return second >= earliestSecond && second <= latestSecond;
}

// With no file, save() returns at once and nothing is written.
std::shared_ptr<UserDefaults> UserDefaults::inMemory() { return std::make_shared<UserDefaults>(std::nullopt); }

std::shared_ptr<UserDefaults> UserDefaults::atFile(fs::path file) {
    return std::make_shared<UserDefaults>(std::move(file));
}

std::shared_ptr<UserDefaults> UserDefaults::standard() { return atFile(Paths::current().settingsFileInUse()); }

UserDefaults::UserDefaults(std::optional<fs::path> file) : file_(std::move(file)) {
    if (!file_) return;
    bool present = false;
    if (auto stored = readFile(*file_, present)) {
        // A value holding a date the file can't hold again (another program wrote
        // it) is left out, as `set` refuses one: every value kept can be written back.
        for (auto entry = stored->begin(); entry != stored->end();)
            entry = normalise(entry->second) ? std::next(entry) : stored->erase(entry);
        values_ = std::move(*stored);
    } else {
        // Only a regular file is marked to be kept aside and reported as unreadable. A folder at
        // the path is neither.
        keepUnreadable_ = present;
        if (present) unreadable_ = Unreadable{*file_, std::nullopt, std::nullopt};
    }
}

// Returns a copy taken under the lock. Each typed getter works on that copy, so later changes
// can't alter what it sees.
std::optional<Value> UserDefaults::object(std::string_view key) const {
    std::lock_guard guard(lock_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

namespace {
template <class T>
std::optional<T> typed(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    if (const T* content = value->get<T>()) return *content;
    return std::nullopt;
}
} // namespace

std::optional<int64_t> UserDefaults::integer(std::string_view key) const { return typed<int64_t>(object(key)); }

// Accepts either kind of number, so a stored integer 3 reads as 3.0.
std::optional<double> UserDefaults::number(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (const auto* whole = value->get<int64_t>()) return static_cast<double>(*whole);
    if (const auto* real = value->get<double>()) return *real;
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(std::string_view key) const { return typed<bool>(object(key)); }
std::optional<std::string> UserDefaults::string(std::string_view key) const { return typed<std::string>(object(key)); }
std::optional<Date> UserDefaults::date(std::string_view key) const { return typed<Date>(object(key)); }
std::optional<UserDefaults::Data> UserDefaults::data(std::string_view key) const { return typed<Data>(object(key)); }
std::optional<UserDefaults::Array> UserDefaults::array(std::string_view key) const { return typed<Array>(object(key)); }

// A single element that isn't text makes the whole result absent; such elements aren't skipped.
std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    auto array = this->array(key);
    if (!array) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(array->size());
    for (const auto& element : *array) {
        const auto* text = element.get<std::string>();
        if (!text) return std::nullopt;
        strings.push_back(*text);
    }
    return strings;
}

std::optional<UserDefaults::Dictionary> UserDefaults::dictionary(std::string_view key) const {
    return typed<Dictionary>(object(key));
}

std::vector<std::string> UserDefaults::keys() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    for (const auto& entry : values_) names.push_back(entry.first);
    return names;
}

// A refused value leaves the earlier one, and the file, as they were, with the reason in
// lastWriteError().
void UserDefaults::set(std::string_view key, Value value) {
    {
        std::lock_guard guard(lock_);
        if (!normalise(value)) {
            lastWriteError_ = "The setting “" + std::string(key) + "” holds a date that can't be stored.";
        } else {
            values_.insert_or_assign(std::string(key), std::move(value));
            save();
        }
    }
    // Called after the guard's scope ends, so the observer runs with the lock released.
    told();
}

void UserDefaults::remove(std::string_view key) {
    {
        std::lock_guard guard(lock_);
        auto found = values_.find(key);
        if (found != values_.end()) values_.erase(found);
        // Saves even when the key wasn't there, writing the file again.
        save();
    }
    told();
}

std::optional<std::string> UserDefaults::lastWriteError() const {
    std::lock_guard guard(lock_);
    return lastWriteError_;
}

void UserDefaults::setWriteObserver(std::function<void(const std::optional<std::string>&)> observer) {
    std::lock_guard guard(lock_);
    writeObserver_ = std::move(observer);
}

// Copies the observer and the error under the lock, then calls the observer outside it.
void UserDefaults::told() {
    std::function<void(const std::optional<std::string>&)> observer;
    std::optional<std::string> error;
    {
        std::lock_guard guard(lock_);
        observer = writeObserver_;
        error = lastWriteError_;
    }
    if (observer) observer(error);
}

std::optional<UserDefaults::Unreadable> UserDefaults::unreadable() const {
    std::lock_guard guard(lock_);
    return unreadable_;
}

// Swallows the thrown error; unreadable_ already holds the reason, and a later save() tries again.
void UserDefaults::keepUnreadableAside() {
    std::lock_guard guard(lock_);
    try {
        keepAside();
    } catch (const std::exception&) {
        // unreadable_ says why; the file stays where it is.
    }
}

// Settings we could not read are still the user's: kept beside under a name no
// earlier unreadable file holds, and never written over while that fails.
void UserDefaults::keepAside() {
    if (!keepUnreadable_ || !file_) return;
    std::error_code error;
    // Tries ".unreadable", then ".unreadable-2" up to ".unreadable-999". symlink_status counts a
    // dangling link as a taken name.
    for (int n = 1; n < 1000; ++n) {
        fs::path aside = *file_;
        aside += n == 1 ? std::string(".unreadable") : ".unreadable-" + std::to_string(n);
        if (fs::exists(fs::symlink_status(aside, error))) continue;
        // Only the first free name is tried: a failed rename ends the search at the break below
        // instead of trying the next name.
        fs::rename(*file_, aside, error);
        if (!error) {
            keepUnreadable_ = false;
            if (unreadable_) {
                unreadable_->keptAt = aside;
                unreadable_->keepError.reset();
            }
            return;
        }
        break;
    }
    const std::string reason = error ? error.message() : "no free name is left beside it";
    if (unreadable_) unreadable_->keepError = reason;
    // Throwing here stops save() before anything is written, so the unreadable file is never
    // replaced while it can't be moved.
    throw UserError("The unreadable settings file “" + file_->string() + "” couldn't be kept aside (" + reason +
                    "), so it isn't written over.");
}

// The lock stays held through the write, so saves reach the file in the order of the changes.
void UserDefaults::save() {
    // Cleared first, so a successful save leaves no error; with no file, the result is always no
    // error.
    lastWriteError_.reset();
    if (!file_) return;
    try {
        std::error_code error;
        // The folder is made first so a settings path in a new folder can be written; its own
        // error isn't checked here.
        fs::create_directories(file_->parent_path(), error);
        keepAside();
        PlistOwner root;
        root.node = toNode(Value(values_));
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root.node, &xml, &length);
        if (!xml) throw UserError("The settings couldn't be written as a property list.");
        std::string text(xml, length);
        plist_to_xml_free(xml);
        // Mode 0600 leaves the file readable and writable by its owner alone.
        writeFileAtomically(*file_, text, 0600);
    } catch (const std::exception& failure) {
        // Any failure is recorded here. values_ keeps the change in memory even though the file
        // didn't get it.
        lastWriteError_ = failure.what();
    }
}

} // namespace orvo::platform
