/*
 * Every photos call except the access request goes through notAvailable and throws; the access
 * request returns denied, so callers checking access first never reach a throw.
 */
#include "OrvoCleanApp/App/PhotoKitLibrary.hpp"

#include "Platform/Errors.hpp"

namespace orvo {

namespace {
// Declared noreturn so that the value-returning members below can end on this call without a
// return statement.
[[noreturn]] void notAvailable() { throw NotAvailableOnThisSystemError(PhotoKitLibrary::subject); }
} // namespace

PhotosAccess PhotoKitLibrary::requestAccess() { return PhotosAccess::denied; }

std::vector<std::string> PhotoKitLibrary::albums() { notAvailable(); }

std::vector<LibraryAsset> PhotoKitLibrary::assets(const std::optional<std::string>&) { notAvailable(); }

LibraryImage PhotoKitLibrary::analysisImage(const std::string&) { notAvailable(); }

void PhotoKitLibrary::delete_(const std::vector<std::string>&) { notAvailable(); }

} // namespace orvo
