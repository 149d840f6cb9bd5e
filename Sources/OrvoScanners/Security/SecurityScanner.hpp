#pragma once
// The "Security check" tool: every startup item and app is judged by where its
// program sits and by what vouches for it (its code signature: here, the package
// manager), then programs are matched against the shipped YARA rules and, when
// the user asked for it, scanned by ClamAV. A failing item can be quarantined or
// moved to the Trash; a user's own job is stopped first.
//
// The options give the places. This system's, which ship: autostart entries and
// systemd units, desktop entries and AppImages, and programs lying in the
// temporary folders and ~/.local/bin. The rules also serve a Mac's places
// (launchd property lists, ".app" bundles), which tests rebuild under a fake root.

#include "OrvoCore/Scan/CodeSignature.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoScanners/Security/YaraEngine.hpp"
#include "OrvoScanners/Startup/LaunchControl.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/ProcessRunner.hpp"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unistd.h>
#include <vector>

namespace orvo {

enum class SecuritySeverity { low, medium, high };

template <>
struct EnumNames<SecuritySeverity> {
    static constexpr std::array<std::string_view, 3> names{"low", "medium", "high"};
};

// What an entry of an app folder stands for.
struct SecurityApp {
    URL checked;                         // what the signature check is asked about
    std::vector<URL> executables;        // what the YARA rules read, in order
    std::optional<std::string> bundleID; // absent when it names none
    std::string title;
    FileWalker::Entry kind = FileWalker::Entry::bundle;
    // What the signature check is also asked about: the scripts an entry's
    // command runs on the way to its program, or every further program a
    // command line names that doesn't tell which one it starts.
    std::vector<URL> alsoChecked = {};
    // The command line as written, where it doesn't tell its one program.
    std::optional<std::string> untoldCommand = std::nullopt;
    // The size of an entry too large to read whole, which tells nothing of what it runs.
    std::optional<std::uintmax_t> oversized = std::nullopt;
    // Its command doesn't tell because reading it would take more than any plain line does.
    bool untoldPastBounds = false;
};

struct SecurityOptions {
    using Check = std::function<SignatureStatus(const URL& program, bool revocation)>;
    // Handed each piece of a program's standard output as it arrives.
    using Output = std::function<void(std::string_view)>;
    // Runs the program with the arguments; its standard output, which `seen`
    // (when set) is also handed as it arrives. Throws UserError; a run the scan's
    // stop ended throws CancellationError once the program is gone.
    using RunTool = std::function<std::string(const URL& program, const std::vector<std::string>& arguments,
                                              const Output& seen)>;
    // The app an entry of an app folder is; absent when it is none.
    using ReadApp = std::function<std::optional<SecurityApp>(const URL& entry, const SecurityOptions& options)>;

    std::vector<URL> appRoots;
    std::vector<URL> launchRoots;
    URL home;
    bool revocation = false;
    Check check;
    std::vector<std::string> temporaryFolders;
    std::optional<URL> clamscan;
    bool useClamAV = false;
    bool useRules = true;
    std::optional<URL> rulesFolder;
    RunTool runTool;

    // This system's layout beside the fields above.
    // The name endings of the job files in launch folders and of apps in app folders.
    std::vector<std::string> launchSuffixes{".desktop", ".service", ".timer"};
    std::vector<std::string> appSuffixes{".app", ".desktop", ".AppImage"};
    // Folders whose direct entries the rules (executable files) and ClamAV
    // (every regular file) also read; never what lies below them.
    std::vector<URL> executableFolders;
    // This application's own folders (its cache: the compiled rules, which hold
    // the rules' own test strings, and the ClamAV pass's lists), never read by
    // any pass. The ClamAV pass's work folders are left out as well.
    std::vector<URL> ownFolders;
    // Where a program named without a folder is looked up, in order; only
    // absolute folders count (never the working folder).
    std::vector<std::string> searchPath;
    // The folders the service managers read units from: a unit in a launch
    // folder is judged with its drop-ins from these.
    platform::UnitFolders unitFolders = platform::UnitFolders::current();
    ReadApp readApp = defaultReadApp;
    // Where the ClamAV pass makes its private folder (the list of files it hands
    // over, and links for names clamscan could not take as they are): the first
    // of these that works, each a folder of this user's own. Never a shared
    // temporary folder, which any local user can fill. Empty: the session's
    // runtime folder, else the user's cache folder (clamWorkFolderDefaults()).
    std::vector<URL> clamWorkFolders;
    // Makes the link `link` to `target`: 0 or the errno (tests make it fail).
    std::function<int(const std::string& target, const std::string& link)> makeLink = [](const std::string& target,
                                                                                          const std::string& link) {
        return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
    };
    // How many threads read files against the YARA rules; 0: one per processor.
    unsigned ruleThreads = 0;
    // One value of each YARA external (in YaraEngine::externals order) for every
    // file, as the yara command line's -d gives; absent: each file's own values.
    // Only comparisons with that tool set it.
    std::optional<YaraEngine::Externals> fixedRuleExternals;

    static const std::vector<std::string> systemTemporaryFolders;

    SecurityOptions(std::vector<URL> appRoots, std::vector<URL> launchRoots, URL home, bool revocation,
                    std::vector<std::string> temporaryFolders, Check check = defaultCheck);

    // This system's places: the session's autostart entries and systemd units,
    // desktop entries and ~/Applications, executables in ~/.local/bin, /tmp,
    // /var/tmp and /dev/shm (the last two also count as temporary), the
    // session's search path (sessionSearchPath).
    static SecurityOptions live(bool revocation);

    // The first of /usr/local/bin/clamscan and /usr/bin/clamscan that is an
    // executable file; asked anew at every call.
    static std::optional<URL> installedClamscan();
    static std::optional<URL> installedClamscan(const std::vector<URL>& candidates);

    static SignatureStatus defaultCheck(const URL& program, bool revocation);
    // $XDG_RUNTIME_DIR/orvo-clean when the runtime folder is this user's alone,
    // then the user's cache folder for this application.
    static std::vector<URL> clamWorkFolderDefaults();
    // Runs through `runner`; exit status 0 or 1 (ClamAV's "found something")
    // gives the standard output, any other end fails with the trimmed error
    // output. The program (with any children it left in its process group) is
    // killed when the task that called it is cancelled, and waited for.
    static RunTool defaultRunner(platform::ProcessRunner runner = platform::ProcessRunner::live());
    // A ".app" bundle (its Contents/MacOS programs, its identifier), a desktop
    // entry (the program it runs, found on the search path) or an AppImage.
    static std::optional<SecurityApp> defaultReadApp(const URL& entry, const SecurityOptions& options);

    // The program path a job names, ready for the rules: a leading "~" is the
    // home folder, and a bare name is looked up on the search path (kept bare,
    // and so missing, when no folder there holds it).
    std::string resolvedProgram(const std::string& program) const;
};

class SecurityScanner final : public ModuleScanner {
public:
    struct Finding {
        std::string check;
        SecuritySeverity severity = SecuritySeverity::low;
        std::string why;
        friend bool operator==(const Finding&, const Finding&) = default;
    };

    SecurityOptions options;
    LaunchControl launchd;

    // The files of one job's or app's command line judged one by one; past
    // them one finding counts the rest, so a line naming a hundred thousand
    // costs no more than a line naming this many and is never passed as clean.
    static constexpr std::size_t filesJudgedLimit = 64;

    SecurityScanner(SecurityOptions options, LaunchControl launchd);
    // This system's security check, changing jobs through systemctl.
    static SecurityScanner live(bool revocation);

    std::string name() const override;
    std::string moduleID() const override { return "security"; }
    void scan(ScanContext& context) const override;
    bool fixedScope() const override { return true; }
    // A user's own job is stopped before its file goes: "unloaded first".
    std::optional<std::string> prepareRemoval(const ScanItem& item) const override;
    std::optional<std::string> removalVerb() const override;
    bool quarantines() const override { return true; }
    // A user's unit takes along its own drop-in folders ("<unit>.d") and the
    // links that start it ("*.wants/", "*.requires/") from the user's unit
    // folders in the home: left behind, they would start or change a unit of
    // its name put there later.
    std::vector<URL> companions(const ScanItem& item) const override;

    // The passes of a scan, after the first two.
    void knownMalware(const URL& rulesFolder, ScanContext& context) const;
    void clamAV(const URL& clamscan, ScanContext& context) const;

    // Where a launch item's program sits (`program` already resolved).
    static std::vector<Finding> locationFindings(const std::string& program, bool isAgent, const URL& home,
                                                 const std::vector<std::string>& temporaryFolders);
    // What the signature status says; empty or one finding.
    static std::vector<Finding> signatureFindings(const SignatureStatus& status, bool launchItem);
    // The most severe of a non-empty list, the earliest among equals.
    static const Finding& worst(const std::vector<Finding>& findings);
    // The worst failed check of one new job file or app and its severity's raw
    // text, by the location and signature rules alone; absent when it passes.
    static std::optional<std::pair<std::string, std::string>> watchFindings(const URL& url,
                                                                            const SecurityOptions& options);
    // The (name, signature) pairs of clamscan's lines ending in " FOUND", the name
    // as printed: only a name clamAV() handed over (a file's path or a link of
    // its own) counts, and only while the same file (device and inode) is there.
    static std::vector<std::pair<std::string, std::string>> parseClam(std::string_view output);
    // Whether a rule hit is a heuristic one (suspicious traits, hack tools,
    // generic patterns) rather than one naming a malware family: by the rule's
    // name and its description.
    static bool isHeuristicRule(std::string_view rule, const std::optional<std::string>& description);

private:
    class Listed; // the findings of one scan, one item per path
    void passes(ScanContext& context, Listed& listed) const;
    void knownMalware(const URL& rulesFolder, ScanContext& context, Listed& listed) const;
    void clamAV(const URL& clamscan, ScanContext& context, Listed& listed) const;
};

} // namespace orvo
