// The one place that talks to libvips (and, through it, glib).
#include "Platform/ImageDecoder.hpp"

#include "Platform/ThreadHandOver.hpp"

#include <vips/vips.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvo::platform {

namespace {

bool vipsReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (VIPS_INIT("orvo") != 0) {
            vips_error_clear();
            return;
        }
        // Files come from anywhere on the disk: keep to the loaders libvips
        // considers safe for untrusted input (no ImageMagick and the like).
        vips_block_untrusted_set(TRUE);
        // Cached operations would keep their files open and their pixels in memory.
        vips_cache_set_max(0);
        // One thread per decode: the loaders decode in sequence anyway, and with
        // several threads sharing the work this version of the library at times
        // loses a loader's error and reports a damaged image as decoded. Callers
        // that want speed decode several images at once.
        vips_concurrency_set(1);
        ready = true;
    });
    return ready;
}

// Owns one reference to a glib object.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { reset(); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* get() const { return p_; }
    T** out() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) g_object_unref(p_);
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// The open file behind a streamed source, closed with the source. libvips reads
// it on worker threads that glib starts and hands back through its own locks.
struct OpenFile {
    int fd;
};

gint64 readFile(VipsSourceCustom*, void* buffer, gint64 length, gpointer data) {
    takenOver(data);
    const int fd = static_cast<OpenFile*>(data)->fd;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(length));
        if (got >= 0 || errno != EINTR) {
            handedOver(data);
            return got;
        }
    }
}

gint64 seekFile(VipsSourceCustom*, gint64 offset, int whence, gpointer data) {
    takenOver(data);
    const auto at = ::lseek(static_cast<OpenFile*>(data)->fd, offset, whence);
    handedOver(data);
    return at;
}

// A source over the file, or null for anything but a readable, non-empty regular
// file: reading a FIFO or a device could block or have effects, and libvips
// aborts the process on an empty file. The file is only ever read, never mapped:
// a mapped file that another program shortens meanwhile kills the process on
// the next access past its new end, and the loaders that want the whole file at
// once (WebP, GIF) map a file source. Those get it read into memory instead.
Ref<VipsSource> openSource(const std::filesystem::path& file) {
    if (!vipsReady()) return {};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(fd);
        return {};
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    VipsSourceCustom* custom = vips_source_custom_new();
    if (!custom) {
        ::close(fd);
        vips_error_clear();
        return {};
    }
    auto* open = new OpenFile{fd};
    handedOver(open);
    g_object_set_data_full(G_OBJECT(custom), "orvo-open-file", open, [](gpointer data) {
        takenOver(data);
        auto* file = static_cast<OpenFile*>(data);
        ::close(file->fd);
        delete file;
    });
    g_signal_connect(custom, "read", G_CALLBACK(readFile), open);
    g_signal_connect(custom, "seek", G_CALLBACK(seekFile), open);
    return Ref<VipsSource>(VIPS_SOURCE(custom));
}

// Replaces `image` with the result of `step`, or fails (clearing libvips' error).
template <class Step>
bool apply(Ref<VipsImage>& image, Step step) {
    Ref<VipsImage> next;
    if (step(image.get(), next.out()) != 0) {
        vips_error_clear();
        return false;
    }
    image = std::move(next);
    return true;
}

// Any decoded image as 8-bit sRGB with alpha.
bool toRGBA8(Ref<VipsImage>& image) {
    if (vips_image_get_interpretation(image.get()) != VIPS_INTERPRETATION_sRGB && vips_colourspace_issupported(image.get()) &&
        !apply(image, [](VipsImage* in, VipsImage** out) { return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr); }))
        return false;
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
        !apply(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
        return false;
    int bands = vips_image_get_bands(image.get());
    if (bands <= 2) { // grey, grey + alpha: repeat the grey
        bool ok = apply(image, [bands](VipsImage* in, VipsImage** out) {
            Ref<VipsImage> grey, alpha;
            if (vips_extract_band(in, grey.out(), 0, nullptr) != 0) return -1;
            if (bands == 2 && vips_extract_band(in, alpha.out(), 1, nullptr) != 0) return -1;
            VipsImage* parts[4] = {grey.get(), grey.get(), grey.get(), alpha.get()};
            return vips_bandjoin(parts, out, bands == 2 ? 4 : 3, nullptr);
        });
        if (!ok) return false;
        bands = vips_image_get_bands(image.get());
    }
    if (bands == 3)
        return apply(image, [](VipsImage* in, VipsImage** out) { return vips_bandjoin_const1(in, out, 255, nullptr); });
    if (bands > 4)
        return apply(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 4, nullptr); });
    return true;
}

// The pixel size the file's header claims, when it is within the limits. Only
// the header is read; no pixel is decoded.
std::optional<ImagePixelSize> headerSize(VipsSource* source) {
    Ref<VipsImage> image(vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                                    VIPS_FAIL_ON_ERROR, nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    const int64_t width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
    if (width <= 0 || height <= 0 || width > maxImageSide || height > maxImageSide || width * height > maxImagePixels)
        return std::nullopt;
    return ImagePixelSize{width, height};
}

} // namespace

std::optional<ImagePixelSize> readImagePixelSize(const std::filesystem::path& file) {
    auto source = openSource(file);
    if (!source) return std::nullopt;
    return headerSize(source.get());
}

std::shared_ptr<const Bitmap> makeImageThumbnail(const std::filesystem::path& file, int64_t maxPixelSize) {
    if (maxPixelSize <= 0 || maxPixelSize > VIPS_MAX_COORD) return nullptr;
    // The same open file for both reads: a file put in its place between them
    // is not read.
    auto source = openSource(file);
    if (!source || !headerSize(source.get())) return nullptr;
    Ref<VipsImage> image;
    int size = static_cast<int>(maxPixelSize);
    // Orientation is applied by default; VIPS_SIZE_DOWN never enlarges. Damage
    // anywhere fails the decode rather than leaving the decoder to struggle on
    // (given to the loader as an option text: this version of the library does
    // not hand the thumbnail's own fail_on to a loader of a source).
    if (vips_thumbnail_source(source.get(), image.out(), size, "height", size, "size", VIPS_SIZE_DOWN, "option_string",
                              "fail_on=error", nullptr) != 0) {
        vips_error_clear();
        return nullptr;
    }
    if (!toRGBA8(image)) return nullptr;

    size_t length = 0;
    void* pixels = vips_image_write_to_memory(image.get(), &length);
    if (!pixels) {
        vips_error_clear();
        return nullptr;
    }
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = vips_image_get_width(image.get());
    bitmap->height = vips_image_get_height(image.get());
    auto bytes = static_cast<const uint8_t*>(pixels);
    bitmap->rgba.assign(bytes, bytes + length);
    g_free(pixels);
    return bitmap;
}

} // namespace orvo::platform
