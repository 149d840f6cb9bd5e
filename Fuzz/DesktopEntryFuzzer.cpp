// A desktop program's entry, as read for the name it is shown under, and a
// session autostart entry, as the startup items read it and rewrite it to
// switch it off; what its Exec line starts, and the same text as a shell's
// line and as a script a launcher hands to a shell, also beside scripts that
// can't be looked at.
#include "FuzzSupport.hpp"
#include "Platform/CommandLine.hpp"
#include "Platform/DesktopEntry.hpp"
#include "Platform/InstalledApps.hpp"

using namespace orvo;
using platform::DesktopEntry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    fuzz::writeFile("applications/org.example.Tool.desktop", text);
    platform::ApplicationFolders folders;
    folders.desktopEntryFolders = {fuzz::sandbox() / "applications"};
    (void)platform::desktopEntryName("org.example.Tool", folders);

    // The text as a script of the user's, which a command line may hand on to.
    fuzz::writeFile("bin/start.sh", text);
    const auto home = fuzz::sandbox();
    (void)platform::readShellText(text, home, std::nullopt, platform::ShellText::script);
    (void)platform::readShellText(text, home, home, platform::ShellText::line);
    (void)platform::readCommand({"sh", (home / "bin/start.sh").native()}, home);
    (void)platform::readCommand({"env", "-S", std::string(text)}, home);
    // The same text beside scripts that can't be looked at, sourced and handed on.
    fuzz::makeUnlookableScripts();
    for (const std::string& script : {std::string("~/loop/x.sh"), std::string("~/self.sh"), fuzz::tooLongScriptName()}) {
        (void)platform::readCommand({"sh", "-c", ". " + script + "; " + std::string(text)}, home);
        (void)platform::readCommand({"sh", "-c", std::string(text) + "\nexec sh " + script}, home);
    }

    DesktopEntry entry = DesktopEntry::parse(text);
    constexpr std::string_view main = DesktopEntry::mainGroup;
    if (!entry.hasGroup(main)) return 0;
    if (auto exec = entry.string(main, "Exec"))
        if (auto words = DesktopEntry::execArguments(*exec)) (void)platform::readCommand(*words, home);
    (void)entry.localeString(main, "Name", "de_DE.UTF-8@euro");
    (void)entry.strings(main, "OnlyShowIn");
    (void)entry.boolean(main, "X-GNOME-Autostart-enabled");
    // Switching an entry off must hold when the rewritten file is read again.
    entry.set(main, "Hidden", "true");
    if (DesktopEntry::parse(entry.text()).boolean(main, "Hidden") != true) __builtin_trap();
    return 0;
}
