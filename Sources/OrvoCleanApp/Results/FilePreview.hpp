#pragma once
// The preview the results screen shows in its detail pane for what it can show
// at once: an image, through the image decoder and its pixel limits, scaled
// down; or the first lines of a plain-text file. Anything else (folders, other
// documents, damaged images) has no preview here and opens with the desktop's
// own handler instead.

#include "OrvoCore/Scan/ScanModel.hpp"

#include <QImage>
#include <QString>

#include <cstddef>

namespace orvo {

struct FilePreview {
    enum class Kind { none, image, text };
    Kind kind = Kind::none;
    QImage image; // for an image
    QString text; // for plain text: its first lines

    // The longest side an image is decoded to, in pixels.
    static constexpr int imageSide = 640;
    // How much of a text file is read, and how many of its lines are shown.
    static constexpr std::size_t textBytes = 16 * 1024;
    static constexpr int textLines = 40;

    // Reads the file; blocking, for a worker thread. Never throws. Only a
    // regular file is opened, so a pipe or a device never holds the reader.
    static FilePreview read(const URL& url);
};

} // namespace orvo
