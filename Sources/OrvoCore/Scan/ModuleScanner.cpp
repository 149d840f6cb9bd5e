/*
 * Supplies the out-of-line default for toggling an item, which a tool must override to support it.
 */
#include "OrvoCore/Scan/ModuleScanner.hpp"

#include "Platform/Errors.hpp"

namespace orvo {

// No log note is returned here; every call throws instead.
std::string ModuleScanner::setEnabled(const ScanItem&, bool) const { throw FeatureUnsupportedError(); }

} // namespace orvo
