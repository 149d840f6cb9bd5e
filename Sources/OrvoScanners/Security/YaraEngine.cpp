#include "OrvoScanners/Security/YaraEngine.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <set>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <yara.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

// The library is started once per process and never finished; a failed start is
// not tried again.
bool initialised() {
    static const bool started = yr_initialize() == ERROR_SUCCESS;
    return started;
}

void ignoreMessages(int, const char*, int, const YR_RULE*, const char*, void*) {}

struct CompilerHandle {
    YR_COMPILER* compiler = nullptr;
    ~CompilerHandle() {
        if (compiler) yr_compiler_destroy(compiler);
    }
};

bool declareExternals(YR_COMPILER* compiler) {
    for (auto name : YaraEngine::externals)
        if (yr_compiler_define_string_variable(compiler, std::string(name).c_str(), "") != ERROR_SUCCESS) return false;
    return true;
}

struct Box {
    std::vector<YaraEngine::Match> matches;
    std::string file;
};

int onMatch(YR_SCAN_CONTEXT*, int message, void* data, void* userData) {
    if (message != CALLBACK_MSG_RULE_MATCHING || !data || !userData) return CALLBACK_CONTINUE;
    const auto* rule = static_cast<const YR_RULE*>(data);
    auto* box = static_cast<Box*>(userData);
    std::optional<std::string> author, description;
    const YR_META* meta;
    yr_rule_metas_foreach(rule, meta) {
        if (meta->type != META_TYPE_STRING || !meta->string || !meta->identifier) continue;
        std::string_view name(meta->identifier);
        if (name == "author")
            author = meta->string;
        else if (name == "description")
            description = meta->string;
    }
    box->matches.push_back({rule->identifier ? std::string(rule->identifier) : "?", std::move(author),
                            std::move(description), box->file});
    return CALLBACK_CONTINUE;
}

std::string lowercased(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The compiled set kept between runs. The file is a header of four lines (the
// format, the library version that saved it, the key of the rule files, the
// SHA-256 of the rest) and then the rest: the skipped file
// names (a count, then each as its length and its bytes, all 32-bit little-endian
// lengths) and the library's own saved rule set. The digest is checked before the
// library sees a byte: a damaged or cut file is never loaded, only replaced.
constexpr std::string_view keptFormat = "orvo-yara-rules 1";

constexpr std::string_view keptVersion = "libyara " YR_VERSION;

// Everything else the compiled set depends on: the externals and the admitted
// modules, and each rule file's name and exact content. The files are digested
// through one reused buffer, not read into texts: a kept set that matches needs
// no text at all. A file changed after its digest was taken only makes the next
// run compile again.
std::string keptKey(const fs::path& folder, const std::vector<std::string>& names) {
    std::string material = std::string(keptFormat) + "\n";
    for (auto name : YaraEngine::externals) material.append(name).push_back(' ');
    material.push_back('\n');
    for (auto name : YaraEngine::modules) material.append(name).push_back(' ');
    material.push_back('\n');
    for (const auto& name : names) {
        material += std::to_string(name.size()) + ":" + name;
        platform::Descriptor file(::open((folder / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        platform::Sha256Digest digest{};
        const bool read = file.ok() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                          platform::sha256OfDescriptor(file.get(), digest) == 0;
        material += read ? ":" + platform::hexString(digest) + "\n" : ":unreadable\n";
    }
    return platform::hexString(platform::sha256Of(material));
}

void putLength(std::string& out, std::size_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

bool takeLength(std::string_view& in, std::size_t& value) {
    if (in.size() < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    value = v;
    return true;
}

struct MemoryStream {
    std::string_view input;
    std::string output;
};

size_t streamRead(void* ptr, size_t size, size_t count, void* userData) {
    auto* stream = static_cast<MemoryStream*>(userData);
    if (size == 0) return 0;
    const size_t items = std::min(count, stream->input.size() / size);
    std::memcpy(ptr, stream->input.data(), items * size);
    stream->input.remove_prefix(items * size);
    return items;
}

size_t streamWrite(const void* ptr, size_t size, size_t count, void* userData) {
    static_cast<MemoryStream*>(userData)->output.append(static_cast<const char*>(ptr), size * count);
    return count;
}

// The folder and the file must be this user's and writable by no one else: the
// library trusts a saved rule set the way it trusts code.
bool privateToUs(const fs::path& path, bool folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return false;
    return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

struct Kept {
    YR_RULES* rules;
    std::vector<std::string> skipped;
    std::string key; // of the rule files it was compiled from
};

// The kept set, its skipped file names and its key when the file holds an
// intact set saved by this library version. Whether it is the set of today's
// rule files is for the caller to tell by the key.
std::optional<Kept> loadKept(const fs::path& file) {
    if (!privateToUs(file.parent_path(), true)) return std::nullopt;
    // Mapped, not read: the set is tens of megabytes, and the library copies it
    // into its own memory anyway.
    platform::Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!descriptor.ok() || ::fstat(descriptor.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0 || st.st_size <= 0)
        return std::nullopt;
    const auto length = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor.get(), 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    struct Unmap {
        void* at;
        std::size_t length;
        ~Unmap() { ::munmap(at, length); }
    } unmap{mapped, length};
    std::string_view in(static_cast<const char*>(mapped), length);
    auto line = [&](std::string_view& value) {
        const auto end = in.find('\n');
        if (end == std::string_view::npos) return false;
        value = in.substr(0, end);
        in.remove_prefix(end + 1);
        return true;
    };
    std::string_view format, version, storedKey, digest;
    if (!line(format) || format != keptFormat || !line(version) || version != keptVersion || !line(storedKey) ||
        !line(digest))
        return std::nullopt;
    platform::Sha256Digest expected{};
    if (!platform::parseHex(digest, expected.data(), expected.size()) || platform::sha256Of(in) != expected)
        return std::nullopt;
    std::size_t count = 0;
    if (!takeLength(in, count) || count > in.size() / 4) return std::nullopt;
    std::vector<std::string> skipped;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t length = 0;
        if (!takeLength(in, length) || length > in.size()) return std::nullopt;
        skipped.emplace_back(in.substr(0, length));
        in.remove_prefix(length);
    }
    MemoryStream stream{in, {}};
    YR_STREAM reader{&stream, streamRead, nullptr};
    YR_RULES* rules = nullptr;
    if (yr_rules_load_stream(&reader, &rules) != ERROR_SUCCESS || !rules) return std::nullopt;
    return Kept{rules, std::move(skipped), std::string(storedKey)};
}

// Replaces the kept file, all or nothing; a failure leaves the next run to compile again.
void keep(const fs::path& file, const std::string& key, YR_RULES* rules, const std::vector<std::string>& skipped) {
    std::string payload;
    putLength(payload, skipped.size());
    for (const auto& name : skipped) {
        putLength(payload, name.size());
        payload += name;
    }
    MemoryStream stream{{}, std::move(payload)};
    YR_STREAM writer{&stream, nullptr, streamWrite};
    if (yr_rules_save_stream(rules, &writer) != ERROR_SUCCESS) return;
    const std::string contents = std::string(keptFormat) + "\n" + std::string(keptVersion) + "\n" + key + "\n" +
                                 platform::hexString(platform::sha256Of(stream.output)) + "\n" + stream.output;
    try {
        platform::ensurePrivateFolder(file.parent_path());
        platform::writeFileAtomically(file, contents, 0600);
    } catch (const UserError&) {
    }
}

// Removes every other kept set from the folder: each build of the application
// reads its rules from a folder of its own and so keeps a set under a name of
// its own, and only the set in use is worth its many megabytes.
void dropOtherKept(const fs::path& current) {
    std::error_code error;
    for (fs::directory_iterator it(current.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& file = it->path();
        std::error_code kind;
        if (file.extension() != ".rules" || file.filename() == current.filename() || !it->is_regular_file(kind))
            continue;
        std::error_code removal;
        fs::remove(file, removal);
    }
}

} // namespace

std::optional<URL> YaraEngine::bundledRulesFolder() { return bundledRulesFolder(platform::resourceFolders()); }

std::optional<URL> YaraEngine::bundledRulesFolder(const std::vector<URL>& resourceFolders) {
    std::error_code error;
    for (const auto& folder : resourceFolders)
        if (fs::exists(folder / "signature-base", error)) return folder / "signature-base" / "yara";
    return std::nullopt;
}

std::vector<std::string> YaraEngine::imports(std::string_view source) {
    // Imports stand at the top level, one to a statement; a line-wise reading
    // that skips comments finds them without parsing the rules.
    std::vector<std::string> found;
    bool inComment = false;
    std::size_t at = 0;
    while (at < source.size()) {
        std::size_t end = source.find('\n', at);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(at, end - at);
        at = end + 1;
        for (;;) {
            if (inComment) {
                auto close = line.find("*/");
                if (close == std::string_view::npos) {
                    line = {};
                    break;
                }
                line.remove_prefix(close + 2);
                inComment = false;
            }
            while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
            if (line.starts_with("/*")) {
                inComment = true;
                line.remove_prefix(2);
                continue;
            }
            break;
        }
        if (!line.starts_with("import")) continue;
        line.remove_prefix(6);
        if (line.empty() || !std::isspace(static_cast<unsigned char>(line.front()))) continue;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        if (!line.starts_with('"')) continue;
        auto close = line.find('"', 1);
        if (close == std::string_view::npos) continue;
        found.emplace_back(line.substr(1, close - 1));
    }
    return found;
}

bool YaraEngine::importsAllowed(std::string_view source) {
    for (const auto& module : imports(source))
        if (std::find(modules.begin(), modules.end(), module) == modules.end()) return false;
    return true;
}

bool YaraEngine::compiles(const std::string& source) {
    if (!initialised()) return false;
    CompilerHandle trial;
    if (yr_compiler_create(&trial.compiler) != ERROR_SUCCESS || !trial.compiler) return false;
    if (!declareExternals(trial.compiler)) return false;
    yr_compiler_set_callback(trial.compiler, ignoreMessages, nullptr);
    return yr_compiler_add_string(trial.compiler, source.c_str(), nullptr) == 0;
}

YaraEngine::YaraEngine(const URL& rulesFolder) : YaraEngine(rulesFolder, std::nullopt) {}

URL YaraEngine::keptRulesFolder() { return platform::Paths::current().appCacheFolder() / "yara-rules"; }

YaraEngine::YaraEngine(const URL& rulesFolder, const std::optional<URL>& keptFolder) {
    if (!initialised()) throw Failure("libyara didn't start");

    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(rulesFolder, error), end; !error && it != end; it.increment(error)) {
        const auto extension = it->path().extension();
        if (extension == ".yar" || extension == ".yara") names.push_back(it->path().filename().native());
    }
    std::stable_sort(names.begin(), names.end());

    std::optional<URL> keptFile;
    std::string key;
    if (keptFolder) {
        keptFile = *keptFolder / (platform::hexString(platform::sha256Of(rulesFolder.native())) + ".rules");
        // Digesting the rule files takes about as long as a fifth of loading the
        // kept set: the two go side by side, and a set that turns out to be of
        // other rule files is let go again.
        std::future<std::string> keying;
        try {
            keying = std::async(std::launch::async, keptKey, std::cref(rulesFolder), std::cref(names));
        } catch (const std::system_error&) {
            keying = std::async(std::launch::deferred, keptKey, std::cref(rulesFolder), std::cref(names));
        }
        auto kept = loadKept(*keptFile);
        key = keying.get();
        if (kept && kept->key != key) {
            yr_rules_destroy(kept->rules);
            kept.reset();
        }
        if (kept) {
            rules_ = kept->rules;
            skippedFiles = std::move(kept->skipped);
            loadedKeptRules = true;
            YR_RULES_STATS stats{};
            if (yr_rules_get_stats(rules_, &stats) == ERROR_SUCCESS) ruleCount = static_cast<int>(stats.num_rules);
            dropOtherKept(*keptFile);
            return;
        }
    }

    // The text of a file that may be compiled at all (the cheap checks), else absent.
    auto admitted = [&](std::size_t i) -> std::optional<std::string> {
        int readError = 0;
        auto text = platform::readRegularFile(rulesFolder / names[i], true, readError);
        if (!text || !platform::isValidUTF8(*text) || text->find('\0') != std::string::npos || !importsAllowed(*text))
            return std::nullopt;
        return text;
    };
    auto makeCompiler = [](CompilerHandle& handle) {
        if (yr_compiler_create(&handle.compiler) != ERROR_SUCCESS || !handle.compiler) throw Failure("compiler");
        if (!declareExternals(handle.compiler)) throw Failure("compiler");
        // The combined set's messages are not shown either; a file that breaks
        // it fails the whole engine.
        yr_compiler_set_callback(handle.compiler, ignoreMessages, nullptr);
    };
    auto add = [&](CompilerHandle& handle, std::size_t i, const std::string& text) {
        const std::string space = fs::path(names[i]).stem().native();
        return yr_compiler_add_string(handle.compiler, text.c_str(), space.c_str()) == 0;
    };
    auto main = std::make_unique<CompilerHandle>();
    makeCompiler(*main);
    std::vector<char> compiled(names.size(), false);

    // Imports and rule names belong to a namespace, so a file under a namespace
    // of its own compiles in the set exactly when it compiles alone. While every
    // base name differs, the set is built at once, one file read at a time, and
    // the files are tried alone only when it fails: that halves the work for a
    // sound rule set.
    std::set<std::string> spaces;
    bool built = true;
    for (const auto& name : names) built = built && spaces.insert(fs::path(name).stem().native()).second;
    for (std::size_t i = 0; i < names.size() && built; ++i) {
        auto text = admitted(i);
        if (!text) continue;
        built = add(*main, i, *text);
        compiled[i] = true;
    }

    if (!built) {
        // Each file on its own first (on a few threads), then the set of those
        // that compiled.
        std::vector<std::optional<std::string>> texts(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) texts[i] = admitted(i);
        std::atomic<std::size_t> next{0};
        auto tryAlone = [&] {
            for (std::size_t i; (i = next++) < names.size();) compiled[i] = texts[i] && compiles(*texts[i]);
        };
        {
            std::vector<std::jthread> helpers;
            for (unsigned h = 1; h < std::clamp(std::thread::hardware_concurrency(), 1u, 4u); ++h)
                helpers.emplace_back(tryAlone);
            tryAlone();
        }
        main = std::make_unique<CompilerHandle>();
        makeCompiler(*main);
        for (std::size_t i = 0; i < names.size(); ++i)
            if (compiled[i] && !add(*main, i, *texts[i])) throw Failure("rule set broke at " + names[i]);
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!compiled[i]) skippedFiles.push_back(names[i]);

    if (yr_compiler_get_rules(main->compiler, &rules_) != ERROR_SUCCESS || !rules_) {
        rules_ = nullptr;
        throw Failure("no rules");
    }
    YR_RULES_STATS stats{};
    if (yr_rules_get_stats(rules_, &stats) == ERROR_SUCCESS) ruleCount = static_cast<int>(stats.num_rules);
    if (keptFile) {
        keep(*keptFile, key, rules_, skippedFiles);
        dropOtherKept(*keptFile);
    }
}

YaraEngine::~YaraEngine() {
    if (rules_) yr_rules_destroy(rules_);
}

std::vector<YaraEngine::Match> YaraEngine::scan(const URL& file, int32_t timeoutSeconds) const {
    Scanner scanner(*this);
    return scanner.scan(file, timeoutSeconds);
}

YaraEngine::Scanner::Scanner(const YaraEngine& engine) {
    if (yr_scanner_create(engine.rules_, &scanner_) != ERROR_SUCCESS || !scanner_) {
        scanner_ = nullptr;
        throw Failure("scanner");
    }
    // Only matching rules are of interest: the library need not call back for
    // each of the thousands of rules that did not match a file.
    yr_scanner_set_flags(scanner_, SCAN_FLAGS_REPORT_RULES_MATCHING);
}

YaraEngine::Scanner::~Scanner() {
    if (scanner_) yr_scanner_destroy(scanner_);
}

std::vector<YaraEngine::Match> YaraEngine::Scanner::scan(const URL& file, int32_t timeoutSeconds) {
    const std::string extension = file.has_extension() ? "." + lowercased(file.extension().native().substr(1)) : "";
    return scan(file, timeoutSeconds, {file.filename().native(), file.parent_path().native(), extension, "", ""});
}

std::vector<YaraEngine::Match> YaraEngine::Scanner::scan(const URL& file, int32_t timeoutSeconds,
                                                         const Externals& values) {
    // Most values stay from file to file (a folder's files share their path, and
    // the type and owner are always empty): only those that changed are set again.
    static const std::array<std::string, externals.size()> names{std::string(externals[0]), std::string(externals[1]),
                                                                 std::string(externals[2]), std::string(externals[3]),
                                                                 std::string(externals[4])};
    bool allSet = true;
    for (std::size_t i = 0; i < externals.size(); ++i) {
        if (defined_ && (*defined_)[i] == values[i]) continue;
        const bool set = yr_scanner_define_string_variable(scanner_, names[i].c_str(), values[i].c_str()) == ERROR_SUCCESS;
        allSet = allSet && set;
        if (defined_) (*defined_)[i] = values[i];
    }
    // A value the library didn't take is set again for the next file.
    if (!allSet)
        defined_.reset();
    else if (!defined_)
        defined_ = values;
    yr_scanner_set_timeout(scanner_, timeoutSeconds);

    Box box{{}, file.native()};
    yr_scanner_set_callback(scanner_, onMatch, &box);

    // Opened without waiting (a FIFO's open would block until a writer comes)
    // and scanned through the same descriptor, so what was checked is what is read.
    platform::Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!descriptor.ok() || ::fstat(descriptor.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Failure("scan error " + std::to_string(ERROR_COULD_NOT_OPEN_FILE));
    // A small file is read into the buffer this scanner keeps rather than
    // mapped: unmapping a file makes the kernel interrupt every processor that
    // ran one of the process's threads, which on a virtual machine cost a fifth
    // of a pass over files of a hundred kilobytes, and each mapped page is a
    // fault of its own. A large file is mapped, so the buffer stays small.
    int result = ERROR_SUCCESS;
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size <= readLimit) {
        if (size > bufferSize_) {
            bufferSize_ = std::min(readLimit, std::max(size, bufferSize_ * 2));
            buffer_.reset(new uint8_t[bufferSize_]);
        }
        std::size_t got = 0;
        bool failed = false;
        while (got < size && !failed) {
            const ssize_t n = ::read(descriptor.get(), buffer_.get() + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            failed = n < 0;
            if (n == 0) break; // cut short since it was measured: what is there is read
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        result = failed ? ERROR_COULD_NOT_MAP_FILE : yr_scanner_scan_mem(scanner_, buffer_.get(), got);
    } else {
        result = yr_scanner_scan_fd(scanner_, descriptor.get());
    }
    yr_scanner_set_callback(scanner_, nullptr, nullptr);
    if (result != ERROR_SUCCESS && result != ERROR_SCAN_TIMEOUT) throw Failure("scan error " + std::to_string(result));
    return std::move(box.matches);
}

} // namespace orvo
