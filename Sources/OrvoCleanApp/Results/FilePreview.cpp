/*
 * Builds the preview of one file, meant to run off the main thread: read accepts only a regular
 * file, then sends an image-kind file to the thumbnail path and anything else to the text path.
 * The image path asks the platform decoder for a thumbnail no larger than imageSide and copies its
 * RGBA pixels into a QImage. The text path keeps at most textBytes of UTF-8 text without NUL
 * bytes, cut back to whole lines and to textLines lines. Every failure, including a thrown
 * exception, returns a default preview of kind none.
 */
#include "OrvoCleanApp/Results/FilePreview.hpp"

#include "OrvoCore/Scan/ContentKind.hpp"
#include "Platform/ImageDecoder.hpp"

#include <QStringDecoder>

#include <fstream>
#include <system_error>

namespace orvo {

namespace {

FilePreview imagePreview(const URL& url) {
    FilePreview preview;
    auto bitmap = platform::makeImageThumbnail(url, FilePreview::imageSide);
    // A missing bitmap, or one with a zero or negative side, leaves the preview of kind none.
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return preview;
    // This QImage only wraps the bitmap's buffer without owning it; each row is width × 4 bytes,
    // one byte per RGBA channel.
    const QImage view(bitmap->rgba.data(), static_cast<int>(bitmap->width), static_cast<int>(bitmap->height),
                      static_cast<qsizetype>(bitmap->width * 4), QImage::Format_RGBA8888);
    preview.kind = FilePreview::Kind::image;
    preview.image = view.copy(); // the bitmap goes with this function
    return preview;
}

FilePreview textPreview(const URL& url) {
    FilePreview preview;
    std::ifstream file(url, std::ios::binary);
    if (!file) return preview;
    std::string bytes(FilePreview::textBytes, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    // A file shorter than textBytes is read whole; a file of 16 KiB or more reads exactly 16384
    // bytes and counts as cut, even when it is exactly that long.
    const bool whole = bytes.size() < FilePreview::textBytes;
    // Text has no NUL bytes; a cut read ends at its last whole line, so a
    // character split by the cut is not taken for bad UTF-8.
    if (bytes.find('\0') != std::string::npos) return preview;
    if (!whole) {
        const auto lastLine = bytes.rfind('\n');
        // A cut read with no newline holds no whole line, so it gets no preview.
        if (lastLine == std::string::npos) return preview;
        bytes.resize(lastLine + 1);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return preview;
    QStringList lines = text.split(QLatin1Char('\n'));
    // Text ending in a newline splits into a last empty entry, for example "a\nb\n" gives three;
    // the loop below drops such trailing empties.
    if (lines.size() > FilePreview::textLines) lines.resize(FilePreview::textLines);
    while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    preview.kind = FilePreview::Kind::text;
    preview.text = lines.join(QLatin1Char('\n'));
    return preview;
}

} // namespace

FilePreview FilePreview::read(const URL& url) {
    std::error_code error;
    // The error_code form does not throw, and a missing path simply gives false.
    if (!std::filesystem::is_regular_file(url, error)) return {};
    try {
        if (contentKind(url) == ContentKind::image) return imagePreview(url);
        return textPreview(url);
    } catch (...) {
        return {}; // an unreadable file simply has no preview
    }
}

} // namespace orvo
