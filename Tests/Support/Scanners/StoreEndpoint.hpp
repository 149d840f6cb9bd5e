#pragma once
// The original platform's store lookup (a web endpoint asked once per app), kept
// for the tests of the update check: it drives the check's store path through a
// fake fetch. This system's store is the package manager; the application never
// asks a web store.

#include "OrvoScanners/Apps/AppUpdater.hpp"

#include <string>
#include <string_view>

namespace orvo::test_store {

// The store's lookup endpoint, an https address whose path is "/lookup";
// process-wide, replaceable.
std::string lookupBase();
void setLookupBase(std::string url);

// The lookup address of one app: the endpoint with its query replaced by
// "bundleId=" and the identifier percent-encoded as a query value.
std::string lookupURL(std::string_view bundleID);

// The store's lookup endpoint through `fetch`, one request per app, read by
// AppUpdater::parseLookup; versions compared by UpdateCheck::isNewer. A fetch of
// anything but a web address fails as a server that didn't answer.
AppUpdater::StoreLookup endpoint(UpdateCheck::Fetch fetch);

} // namespace orvo::test_store
