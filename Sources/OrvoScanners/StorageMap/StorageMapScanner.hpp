#pragma once
// The storage map's scan: measures one folder or a whole volume into a tree of
// nodes, largest first (see StorageTree), stamping each node with the
// protection rules.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoScanners/StorageMap/StorageProtection.hpp"
#include "OrvoScanners/StorageMap/StorageTree.hpp"
#include "Platform/FileFacts.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class StorageMapScanner final : public ModuleScanner {
public:
    // What a scan reads of the system; tests replace parts of it.
    struct Environment {
        const platform::FileFacts* files = nullptr;
        std::function<std::vector<std::string>()> mountPoints;
        std::function<std::optional<VolumeInfo>(const URL&)> volume;
        // The folder is read on this many threads (0: one per processor), the
        // tree built on them; without `parallel`, on the scanning thread alone.
        unsigned threads = 0;
        bool parallel = true;
        static Environment live();
    };

    explicit StorageMapScanner(StorageProtection protection, Environment environment = Environment::live());

    std::string name() const override;
    std::string moduleID() const override { return "storageMap"; }
    bool singleLocation() const override { return true; }
    // Builds the tree of the scope's first location and sets it as the payload;
    // adds no items. A failure or cancellation still leaves the tree of what was reached.
    void scan(ScanContext& context) const override;

    const StorageProtection protection;

private:
    Environment environment_;
};

} // namespace orvo
