#pragma once
// systemd unit files, read only: sections ("[Service]") of "Key=Value"
// assignments. A key may be assigned several times (ExecStart=, WantedBy=);
// a line ending in a backslash goes on in the next one; "#" and ";" begin comments.

#include "Platform/CommandLine.hpp"
#include "Platform/UnitFolders.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// What a unit's specifiers stand for under the service manager that runs it:
// the system's, or a user's. Absent where the value can't be found here.
struct UnitSpecifiers {
    std::optional<std::string> home, user, uid, group, gid; // %h %u %U %g %G: the manager's user
    std::optional<std::string> runtime;                    // %t
    std::string state, cache, logs, config;                // %S %C %L %E
    std::string temporary = "/tmp", largeTemporary = "/var/tmp"; // %T %V

    // The system's manager: root's home, user and group; /run, /var/lib,
    // /var/cache, /var/log and /etc.
    static UnitSpecifiers systemManager();
    // This user's manager, whose home is `home`: its runtime folder, and the
    // XDG state, cache and configuration folders (the logs in the state's),
    // which this process's environment tells where `home` is this user's own
    // home and which lie in their usual places below any other.
    static UnitSpecifiers userManager(const std::filesystem::path& home);
};

class UnitFile {
public:
    // Unit files are a few kilobytes; a file far larger is none.
    static constexpr std::size_t defaultLimit = 1024 * 1024;

    // A unit's drop-ins are a few small files; past this many, the rest are
    // none this reading reads, and so are the entries of their folders past
    // dropInEntriesLimit.
    static constexpr std::size_t dropInsLimit = 64;
    static constexpr std::size_t dropInEntriesLimit = 4096;

    static UnitFile parse(std::string_view text);
    // The unit at `file` as its manager reads it: the regular file there (a
    // link is followed), then its drop-ins, from every folder of `folders`
    // that its manager reads it from (UnitFolders::of): the ".conf" files of
    // "<unit>.d/", of its template's ("foo@.service.d/"), of the prefixes of
    // its name ("foo-.service.d/"), of a link's target's name and of its
    // type's ("service.d/"), a name found in an earlier folder (or an earlier
    // of these) hiding the same name further on, all of them read in the
    // order of their names. Absent when the file cannot be read or holds more
    // than `limit` bytes; a drop-in the manager reads and this reading can't
    // (past `limit` with the rest, past the bounds above, one this process
    // may not read) is noted in unread(). Each name of a drop-in folder is
    // tried once in each folder, however many ways the manager comes to it.
    // Absent too once `stop` is asked: it is asked at each folder tried and
    // each drop-in read, and `onStep` (where given) hears each of those steps.
    static std::optional<UnitFile> read(const std::filesystem::path& file, std::size_t limit = defaultLimit,
                                        const UnitFolders& folders = UnitFolders::current(),
                                        std::stop_token stop = {}, const std::function<void()>& onStep = {});

    // The files read: the unit's own, then its drop-ins in the order they apply.
    const std::vector<std::filesystem::path>& files() const { return files_; }
    // The drop-ins (or their folders) the manager reads and this reading
    // couldn't: what they set is unknown.
    const std::vector<std::filesystem::path>& unread() const { return unread_; }
    // The bytes of the files read.
    std::size_t size() const { return size_; }

    // The sections in the order they begin.
    const std::vector<std::string>& sections() const { return sections_; }
    bool hasSection(std::string_view section) const;

    // Every value assigned to `key` in `section`, in order, the empty ones too.
    std::vector<std::string> values(std::string_view section, std::string_view key) const;
    // The same as a list setting reads it: an empty assignment clears what came before.
    std::vector<std::string> list(std::string_view section, std::string_view key) const;
    // The last value assigned.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // A value with the file that assigns it: its place in files().
    struct Sourced {
        std::string value;
        std::size_t file = 0;
    };
    // The same as list(), each value with the file that sets it.
    std::vector<Sourced> sourcedList(std::string_view section, std::string_view key) const;

    // The words of an Exec line, without the prefixes "@", "-", ":", "+", "!"
    // and "!!" of its first, with quotes ("..." or '...') and backslash escapes
    // undone: C escapes as the manager undoes them ("\x2f", "\057", "\u00e9",
    // "\s" …), any other backslash taking the next character as it is. Absent
    // for an empty line or an open quote.
    static std::optional<std::vector<std::string>> execArguments(std::string_view command);
    // The settings ("NAME=value") of an environment file (EnvironmentFile=)
    // as the manager reads them: a setting a line, "#" and ";" beginning a
    // comment line; a value unquoted (blanks around it dropped, a backslash
    // taking the next character, a backslash and a newline continuing it),
    // in '…' as written, or in "…" (a backslash before ", \, ` or $ taking
    // it, before a newline continuing the value, before any other kept).
    static std::vector<std::string> environmentFileSettings(std::string_view text);
    // Whether the manager substitutes an Exec line's variables when it runs
    // it: not where its prefixes hold ":".
    static bool substitutesVariables(std::string_view command);

    // A value's specifiers worked out, or absent where one can't be.
    using SpecifierExpansion = std::function<std::optional<std::string>(std::string_view)>;
    // The variables the unit's own Environment= settings in `section` give
    // its commands, as the manager reads them: each setting's words quoted
    // and escaped as an Exec line's, a later setting of a name winning, an
    // empty setting clearing those before it, a word that is no NAME=value
    // passed over. A value whose specifiers `expand` can't work out is absent:
    // only the manager knows it. `setIn` (where given) is told, for each
    // name, the file of files() whose setting gives its value.
    std::map<std::string, std::optional<std::string>> environment(std::string_view section,
                                                                  const SpecifierExpansion& expand,
                                                                  std::map<std::string, std::size_t>* setIn = nullptr) const;
    // An Exec line's words (its specifiers worked out) with the variables
    // the manager substitutes as it runs the line: "$NAME" as a word of its
    // own stands for the value's words (split at blanks, quotes kept together
    // and removed), "${NAME}" within any word for the value as it is, "$$" for
    // "$"; any other "$" stays as written, and so does the program's word.
    // Absent where a word names a variable `variables` holds no value of,
    // unless `unknown` (where given) stands for such a variable's value; and where the words would grow past `limit` bytes (each word's own
    // cost in memory counted with its text; counted before any is made), or
    // `stop` is asked, which `bounded` (where given) tells. Each word is read
    // once a pass, from its start to its end; `stop` is asked at every word
    // and every few thousand characters of one, and `onStep` (where given)
    // hears each time it is asked: the steps count the work done.
    static std::optional<std::vector<std::string>>
    substituteVariables(const std::vector<std::string>& words,
                        const std::map<std::string, std::optional<std::string>>& variables,
                        std::size_t limit = SIZE_MAX, std::stop_token stop = {}, bool* bounded = nullptr,
                        const std::function<void()>& onStep = {}, const std::string* unknown = nullptr);
    // The first of them: the program the line names itself.
    static std::optional<std::string> execProgram(std::string_view command);
    // What the Exec line starts, read past its runners (a shell's command
    // line, env, a script): see CommandLine.hpp. Absent where it starts nothing.
    static std::optional<CommandStart> execStart(std::string_view command, const std::filesystem::path& home);

    // `word` (one word of an Exec line, its quotes undone) with its
    // specifiers ("%h", "%i", "%%", …) worked out for the unit named `unit`
    // ("backup@home.service") as `manager` has them. Absent where one can't
    // be: a specifier this reading doesn't know, a value not found, an
    // instance or prefix that unescapes to no path, a "%" at the end.
    static std::optional<std::string> expandSpecifiers(std::string_view word, std::string_view unit,
                                                       const UnitSpecifiers& manager);

private:
    struct Assignment {
        std::string section;
        std::string key;
        std::string value;
        std::size_t file = 0; // its place in files_
    };
    std::vector<std::string> sections_;
    std::vector<Assignment> assignments_;
    std::vector<std::filesystem::path> files_;
    std::vector<std::filesystem::path> unread_;
    std::size_t size_ = 0;
};

} // namespace orvo::platform
