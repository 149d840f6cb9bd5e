#pragma once
// The junk catalog's rows for the original platform's home folder (Library/Caches,
// Library/Logs, Xcode's build products and device support, iPhone updates...),
// which the tests rebuild below a temporary home to replay the catalog's rules on
// a Mac's layout. The catalog that ships lists this system's places only.

#include "OrvoCore/Removal/JunkCatalog.hpp"

namespace orvo::test {

const JunkCatalog& macJunkCatalog();

} // namespace orvo::test
