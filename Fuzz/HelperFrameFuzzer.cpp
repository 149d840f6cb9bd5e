// The helper's wire as either end reads it: frames from a stream, the requests
// and replies they carry, and the records inside those.
#include "FuzzSupport.hpp"
#include "OrvoCore/HelperProtocol/HelperWire.hpp"

#include <fcntl.h>
#include <unistd.h>

using namespace orvo;

namespace {
void decodeRecords(std::string_view json) {
    (void)HelperJSON::decodeSystemJunkList(json);
    (void)HelperJSON::decodeHoldRequests(json);
    (void)HelperJSON::decodeHoldOutcomes(json);
    (void)HelperJSON::decodeCommandResults(json);
    (void)HelperJSON::decodeCommandResult(json);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto file = fuzz::writeFile("frames", fuzz::text(data, size));
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    for (int frames = 0; frames < 64; ++frames) {
        // A small cap, so that frames above it are skipped the way large ones are.
        HelperWire::ReadResult read = HelperWire::readFrame(fd, 1 << 16);
        if (read.status == HelperWire::ReadStatus::end || read.status == HelperWire::ReadStatus::broken) break;
        if (read.status != HelperWire::ReadStatus::frame) continue;
        if (auto request = HelperWire::decodeRequest(read.payload)) {
            for (const auto& argument : request->arguments)
                if (const auto* bytes = std::get_if<std::string>(&argument)) decodeRecords(*bytes);
            (void)HelperWire::encodeRequest(*request);
        }
        for (int selector = 0; selector <= static_cast<int>(HelperWire::Selector::maintenance); ++selector) {
            if (auto reply = HelperWire::decodeReply(static_cast<HelperWire::Selector>(selector), read.payload))
                if (const auto* bytes = std::get_if<std::string>(&*reply)) decodeRecords(*bytes);
        }
    }
    ::close(fd);
    return 0;
}
