#include "OrvoCore/Scan/ContentKind.hpp"

#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <string>
#include <string_view>
#include <unordered_map>

namespace orvo {

namespace {

// Our stand-in for the platform's type registry: the extensions whose registered
// type the system knows, by the broad kind that type conforms to. An extension
// that is not listed has no type, and so is `other`.
const std::unordered_map<std::string_view, ContentKind>& kindsByExtension() {
    static const std::unordered_map<std::string_view, ContentKind> table = [] {
        std::unordered_map<std::string_view, ContentKind> t;
        auto add = [&t](ContentKind kind, std::initializer_list<std::string_view> extensions) {
            for (auto e : extensions) t.emplace(e, kind);
        };
        add(ContentKind::app, {"app", "appex"});
        add(ContentKind::image, {"jpg",  "jpeg", "jpe", "png", "gif",  "tif", "tiff", "bmp", "heic", "heif",
                                 "webp", "avif", "ico", "icns", "svg", "psd", "tga",  "jp2", "exr",  "hdr",
                                 "dng",  "cr2",  "cr3", "nef", "arw",  "orf", "rw2",  "raf"});
        add(ContentKind::video, {"mov", "mp4", "m4v", "avi", "mkv", "mpg", "mpeg", "wmv", "flv", "webm", "3gp",
                                 "mts", "m2ts"});
        add(ContentKind::audio, {"mp3", "m4a", "m4b", "aac", "wav", "aif", "aiff", "aifc", "flac", "opus", "oga",
                                 "wma", "caf", "mid", "midi", "amr"});
        add(ContentKind::archive, {"zip", "tar", "gz",  "tgz", "bz2", "tbz", "tbz2", "xz",  "txz",
                                   "7z",  "rar", "zst", "lz",  "lzma", "z",  "cpio", "xar", "jar",
                                   "pkg", "mpkg", "dmg", "iso", "sparseimage", "sparsebundle", "cdr", "toast",
                                   // the disk images of this system: raw ones (dd, image writers) and
                                   // virtual machines' disks
                                   "img", "qcow2", "vdi", "vmdk", "vhd", "vhdx"});
        add(ContentKind::document, {"txt",  "text", "md",   "markdown", "rtf",  "rtfd", "pdf",  "doc",  "docx",
                                    "xls",  "xlsx", "ppt",  "pptx",     "pages", "numbers", "key", "odt", "ods",
                                    "odp",  "csv",  "tsv",  "html",     "htm",  "xml",  "json", "yaml", "yml",
                                    "log",  "c",    "h",    "cc",       "cpp",  "hpp",  "m",    "swift", "py",
                                    "js",   "sh",   "rb",   "java",     "css",  "tex"});
        return t;
    }();
    return table;
}

} // namespace

ContentKind contentKind(const std::filesystem::path& url) {
    // A folder URL may end in "/"; its name is then the component before it.
    const std::filesystem::path name(platform::lastPathComponent(url.native()));
    std::string extension = name.extension().string();
    if (extension.size() <= 1) return ContentKind::other; // no extension, or a name ending in "."
    extension = platform::asciiLowercased(std::string_view(extension).substr(1));
    const auto& table = kindsByExtension();
    auto it = table.find(extension);
    return it == table.end() ? ContentKind::other : it->second;
}

} // namespace orvo
