// The manifest of a signed bundle (Contents/_CodeSignature/Manifest.json), as a
// downloaded update brings it.
#include "FuzzSupport.hpp"
#include "Platform/BundleSignature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    (void)orvo::platform::BundleSignature::decodeManifest(orvo::fuzz::text(data, size));
    return 0;
}
