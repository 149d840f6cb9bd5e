// Image files as the photo tools read them: the stored size, then a thumbnail.
#include "FuzzSupport.hpp"
#include "Platform/ImageDecoder.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto file = fuzz::writeFile("image", fuzz::text(data, size));
    if (platform::readImagePixelSize(file)) (void)platform::makeImageThumbnail(file, 64);
    return 0;
}
