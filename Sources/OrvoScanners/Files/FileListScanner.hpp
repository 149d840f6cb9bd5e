#pragma once
// Lists every file, package and file-system bookkeeping folder in the chosen
// places, with no judgement of its own: the plainest scan tool.

#include "OrvoCore/Scan/ModuleScanner.hpp"

namespace orvo {

class FileListScanner final : public ModuleScanner {
public:
    std::string name() const override;
    std::string moduleID() const override { return "dev.files"; }
    // Fails when a package or bookkeeping folder cannot be summarised (only by
    // cancellation); what was added before stays in the context.
    void scan(ScanContext& context) const override;
};

} // namespace orvo
