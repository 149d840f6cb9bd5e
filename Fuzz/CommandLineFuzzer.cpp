// The command reader itself, over words of any shape: the input's lines are
// the words of a command line (a desktop entry's or a unit's, after its own
// quoting is undone), read as they stand, after a runner no list knows, in a
// folder a job names, and the whole input as sh's and bash's line and as
// env -S's word. However the words are written, a reading stays within its
// allowance: the text it makes within its multiple of what it was given, its
// looks at the disk within their bound.
#include "FuzzSupport.hpp"
#include "Platform/CommandLine.hpp"

#include <string>
#include <vector>

using namespace orvo;

namespace {

void withinBounds(const platform::ReadingWork& work) {
    if (work.textMade > platform::textMadeFactor * work.textGiven + platform::textMadeBase + (1u << 16)) __builtin_trap();
    if (work.diskLooks > platform::diskLooksLimit) __builtin_trap();
    if (work.scriptsRead > platform::scriptsReadLimit || work.commandsLookedAt > platform::commandsLookedAtLimit)
        __builtin_trap();
}

void read(std::vector<std::string> words, const std::filesystem::path& home,
          const std::optional<std::filesystem::path>& folder = std::nullopt) {
    platform::CommandReading reading(home);
    (void)reading.read(std::move(words), folder);
    withinBounds(reading.work());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    const auto home = fuzz::sandbox() / "home";
    fuzz::makeUnlookableScripts();
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    read(words, home);
    read(words, home, home / "loop");
    std::vector<std::string> handed{"some-runner"};
    handed.insert(handed.end(), words.begin(), words.end());
    read(std::move(handed), home, std::filesystem::path("/tmp"));
    read({"sh", "-c", std::string(text)}, home);
    read({"bash", "-c", std::string(text)}, home); // $'…' spelled out
    read({"env", "-S", std::string(text)}, home, home);
    // A stop asked part way through ends the reading untold.
    std::stop_source stop;
    std::size_t steps = 0;
    platform::CommandReading stopped(home, stop.get_token(), [&](const platform::ReadingWork&) {
        if (++steps == 64) stop.request_stop();
    });
    const auto start = stopped.read(words);
    if (steps >= 64 && start && start->told && stopped.spent()) __builtin_trap();
    return 0;
}
