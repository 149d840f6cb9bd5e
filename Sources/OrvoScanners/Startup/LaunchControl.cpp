/*
 * Helpers behind the launchctl side of LaunchControl: running a program with capped output,
 * forming the user's domain, parsing the disabled listing, and comparing a file's parent with a
 * folder. parseDisabled splits the output into lines and each line at "=>", then trims both halves
 * with trimmedOfLineSpace, which walks UTF-8 code points inward from each end. run folds every way
 * a process can end into one status number and UTF-8 text.
 */
#include "OrvoScanners/Startup/LaunchControl.hpp"

#include "OrvoCore/Scan/Scope.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

namespace orvo {

namespace {

// launchctl's listings are small; a runaway one is cut here rather than held whole.
constexpr std::size_t outputLimit = 16 * 1024 * 1024;

// The platform's white space within a line: tabs and the space separators
// (blanks, no-break and the typographic spaces), not line ends.
bool isLineSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Trims whole code points from the front, then from the back; a malformed sequence (c < 0) stops
// the trim, so undecodable bytes are kept rather than dropped.
std::string_view trimmedOfLineSpace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0, end = length;
    while (start < end) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, end, c);
        if (c < 0 || !isLineSpace(c)) break;
        start = next;
    }
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isLineSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// An empty text gives one empty part, and a trailing separator gives a trailing empty part: "a=>"
// splits into "a" and "".
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

} // namespace

bool LaunchControl::isDirectlyIn(const URL& file, const URL& folder) {
    // The file without its last component, as the platform removes it: a
    // trailing "/" does not count as a component.
    URL parent = file;
    // For "/a/b/" has_filename is false, so the first parent_path drops the trailing slash to
    // "/a/b"; the second then gives "/a", as for "/a/b".
    if (!parent.has_filename()) parent = parent.parent_path();
    return standardizedPath(parent.parent_path()) == standardizedPath(folder);
}

// --- LaunchControl over launchctl ----------------------------------------------

LaunchControl::Refused::Refused(std::optional<std::string> description)
    : UserError(description.value_or("The operation couldn't be completed.")),
      errorDescription(std::move(description)) {}

std::string LaunchControl::userDomain() { return "gui/" + std::to_string(::getuid()); }

LaunchControl::RunResult LaunchControl::run(const std::vector<std::string>& args, const std::string& program,
                                            const platform::ProcessRunner& runner) {
    std::vector<std::string> commandLine{program};
    commandLine.insert(commandLine.end(), args.begin(), args.end());
    platform::ProcessOptions options;
    options.outputLimit = outputLimit;
    const platform::ProcessResult result = runner(commandLine, options);
    if (!result.started) return {-1, ""};
    RunResult run;
    // The exit status wins; otherwise signal 9 gives 137; neither gives -1, the same as a program
    // that never started.
    run.status = result.exitStatus ? *result.exitStatus : result.signal ? 128 + *result.signal : -1;
    run.out = platform::replacingInvalidUTF8(result.output);
    return run;
}

std::set<std::string> LaunchControl::parseDisabled(std::string_view output) {
    std::set<std::string> labels;
    for (auto line : split(output, "\n")) {
        if (line.empty()) continue;
        auto parts = split(line, "=>");
        // A line with no "=>", or with more than one, is skipped.
        if (parts.size() != 2) continue;
        const std::string_view state = trimmedOfLineSpace(parts[1]);
        // Any other state, such as "enabled" or "false", leaves the label out.
        if (state != "disabled" && state != "true") continue;
        const std::string_view quoted = trimmedOfLineSpace(parts[0]);
        // At least one character must sit between the quotes, so an empty label "" or a lone quote
        // is skipped.
        if (quoted.size() <= 2 || quoted.front() != '"' || quoted.back() != '"') continue;
        labels.emplace(quoted.substr(1, quoted.size() - 2));
    }
    return labels;
}

} // namespace orvo
