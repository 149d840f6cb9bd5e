#pragma once
// A compiled set of YARA rules from one folder of rule files, and the scan of one
// file against it with a time limit. The compiled set is read-only once built:
// any number of threads may scan with it at once, each through a Scanner of its
// own (libyara allows up to 32 scans of one rule set at a time).

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/Errors.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct YR_RULES;
struct YR_SCAN_CONTEXT; // the library's YR_SCANNER

namespace orvo {

class YaraEngine {
public:
    // Values of the external variables, in `externals` order.
    using Externals = std::array<std::string, 5>;

    struct Match {
        std::string rule; // "?" when the library gives none
        std::optional<std::string> author;
        std::optional<std::string> description;
        std::string file;
        friend bool operator==(const Match&, const Match&) = default;
    };

    // Its description is "YARA: " followed by the text.
    class Failure : public UserError {
    public:
        explicit Failure(std::string text) : UserError("YARA: " + text), text(std::move(text)) {}
        std::string text;
    };

    // One scanner of the engine's rules, reused from file to file by one thread
    // at a time. The engine must outlive it.
    class Scanner {
    public:
        explicit Scanner(const YaraEngine& engine); // throws Failure("scanner")
        ~Scanner();
        Scanner(const Scanner&) = delete;
        Scanner& operator=(const Scanner&) = delete;

        // The rules that match the file, in the order the library reports them;
        // a time-out returns those found so far. Only a regular file is read (a
        // FIFO or device would block or never end): anything else, or a file
        // that cannot be opened, fails with "scan error " and the library's code
        // for a file it couldn't open.
        std::vector<Match> scan(const URL& file, int32_t timeoutSeconds);
        // The same with the externals given (in `externals` order) in place of
        // the file's own.
        std::vector<Match> scan(const URL& file, int32_t timeoutSeconds, const Externals& values);

        // Files up to this size are read into the scanner's own buffer; larger
        // ones are mapped (see scan()).
        static constexpr std::size_t readLimit = std::size_t{4} << 20;

    private:
        YR_SCAN_CONTEXT* scanner_ = nullptr;
        std::optional<Externals> defined_; // the values the scanner holds, once all are set
        std::unique_ptr<uint8_t[]> buffer_; // reused from file to file
        std::size_t bufferSize_ = 0;
    };

    // The names of the external text variables every rule may use, each set per
    // scanned file.
    static constexpr std::array<std::string_view, 5> externals{"filename", "filepath", "extension", "filetype",
                                                               "owner"};
    // The modules a rule file may import; a file importing any other is left out
    // before it is compiled. (This system's libyara has no "string" module, so a
    // file importing it fails its trial compile instead.)
    static constexpr std::array<std::string_view, 10> modules{"console", "dotnet", "elf", "hash",  "macho",
                                                              "math",    "pe",     "string", "tests", "time"};

    // The rule folder shipped with the program: "yara" in the resource
    // "signature-base". Absent when no resource folder holds it.
    static std::optional<URL> bundledRulesFolder();
    // The same lookup over the given resource folders, in order.
    static std::optional<URL> bundledRulesFolder(const std::vector<URL>& resourceFolders);

    // Compiles every "*.yar" and "*.yara" file directly in the folder, in name
    // order, each under the namespace of its base name; a file that is not UTF-8,
    // imports a module outside `modules` or does not compile on its own is
    // skipped. Throws Failure.
    explicit YaraEngine(const URL& rulesFolder);
    // The same, with the compiled set kept in `keptFolder` between runs: a kept
    // set is loaded in place of compiling when it was built from these very rule
    // files (their names and contents) by this libyara version and is intact;
    // otherwise the set is compiled and the kept one replaced. A kept set that
    // cannot be read or written only costs the compile. Only the set of these
    // rules stays in the folder: the sets kept for other rule folders go.
    YaraEngine(const URL& rulesFolder, const std::optional<URL>& keptFolder);
    // Where the compiled rules are kept: "yara-rules" in the app's cache folder.
    static URL keptRulesFolder();
    // Whether the last construction loaded a kept set (for tests and benchmarks).
    bool loadedKeptRules = false;
    ~YaraEngine();
    YaraEngine(const YaraEngine&) = delete;
    YaraEngine& operator=(const YaraEngine&) = delete;

    // One file with a scanner made for it (see Scanner::scan).
    std::vector<Match> scan(const URL& file, int32_t timeoutSeconds) const;

    // Whether the rule text compiles on its own, with the externals declared.
    static bool compiles(const std::string& source);
    // The modules the rule text imports, in order (comments are not read).
    static std::vector<std::string> imports(std::string_view source);
    // Whether every import of the rule text is in `modules`.
    static bool importsAllowed(std::string_view source);

    int ruleCount = 0;
    std::vector<std::string> skippedFiles;

private:
    YR_RULES* rules_ = nullptr;
};

} // namespace orvo
