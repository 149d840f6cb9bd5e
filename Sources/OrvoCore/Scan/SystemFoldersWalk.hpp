#pragma once
// A walk that enters the system folders every other walk stays out of (the
// fixed lists of Exclusions). Only a scan that measures, and offers nothing in
// them for removal, asks for it: the storage map, which protects what it finds
// there. The walks of a scan context enter them for as long as a
// SystemFoldersWalked for that context lives; every other exclusion holds.

#include "OrvoCore/Scan/Scope.hpp"

#include <string_view>

namespace orvo {

class ScanContext;

class SystemFoldersWalked {
public:
    explicit SystemFoldersWalked(const ScanContext& context);
    ~SystemFoldersWalked();
    SystemFoldersWalked(const SystemFoldersWalked&) = delete;
    SystemFoldersWalked& operator=(const SystemFoldersWalked&) = delete;

    // Whether the walks of `context` enter the system folders now.
    static bool asked(const ScanContext& context);

private:
    const ScanContext* context_;
};

// Exclusions::excludesPath without the fixed system lists: the user's
// exclusions, the application's own data, containers and backup stores.
bool excludesBesideSystemFolders(const Exclusions& exclusions, std::string_view standardPath, bool allowingContainers);

} // namespace orvo
