#pragma once
// The system junk list, as the privileged service uses it: what counts as
// system junk under a root. The places come from a HelperLayout (the system's
// own by default). The holding area its items move into is HoldingArea.hpp's.
//
// Nothing here throws: problems are skipped entries.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoHelper/HelperLayout.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "OrvoHelper/SystemJunkBounds.hpp"
#include "Platform/FileFacts.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo {

namespace SystemJunkCatalog {

// The system junk under `root`, largest first (equal sizes in the order found:
// folder order, then listing order), within `bounds`; `leftOut` says what
// of it was found but not listed, and where, the folders with the most left
// out first. A folder's size is the room holding it would free: a file of
// several links counts once, and only when all its links lie inside it. Symbolic links, names that do not qualify, children whose values
// cannot be read and children of no size are not junk, and nor are names that
// are not UTF-8: such a path could not travel in a request's JSON text, so it
// could never be held. Folders are read a part at a time (FileFacts::stream).
SystemJunkList scan(const std::filesystem::path& root, const HelperLayout& layout = HelperLayout::live(),
                    const platform::FileFacts& files = platform::FileFacts::live(), const Bounds& bounds = {});

// The category of `item` when it is a qualifying direct child of one of the
// layout's folders under `root`; absent otherwise. Both paths are compared in
// standard form ("." and ".." dropped, no trailing "/", no link resolved),
// byte for byte; a relative item path never qualifies.
std::optional<std::string_view> category(const std::filesystem::path& item, const std::filesystem::path& root,
                                         const HelperLayout& layout = HelperLayout::live());

// A log name that rotation has already moved aside: ending in ".gz", ".bz2" or
// ".old" (any letter case), or in "." and number characters only ("wifi.log.3").
bool isRotatedLog(std::string_view name);

} // namespace SystemJunkCatalog

} // namespace orvo
