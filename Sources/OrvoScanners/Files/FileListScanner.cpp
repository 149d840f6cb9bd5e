/*
 * Walks the chosen places and adds each entry the walker reports as a finding with no category,
 * giving file-system bookkeeping folders their own reason text.
 */
#include "OrvoScanners/Files/FileListScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Text/Fixed/FileList.hpp"

namespace orvo {

std::string FileListScanner::name() const { return std::string(S::fileListTool); }

void FileListScanner::scan(ScanContext& context) const {
    FileWalker::walk(context, {}, false, [&context](const URL& url, FileWalker::Entry entry, const ResourceValues& values) {
        // Every entry other than bookkeeping shares the plain reason.
        const std::string_view reason =
            entry == FileWalker::Entry::bookkeeping ? S::fileListBookkeeping : S::fileListReason;
        context.add(ScanItem::from(url, entry, values, std::string(reason), std::nullopt, std::nullopt));
    });
}

} // namespace orvo
