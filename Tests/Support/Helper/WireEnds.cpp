/*
 * Gives tests a bare frame loop for the serving end and a single blocking round trip for the
 * calling end of the helper wire.
 */
#include "Support/Helper/WireEnds.hpp"
#include "OrvoHelper/HelperDispatch.hpp"

namespace orvo::test {

using namespace HelperWire;

ServeEnd serve(int fd, OrvoHelperProtocol& service) {
    for (;;) {
        ReadResult frame = readFrame(fd);
        switch (frame.status) {
        case ReadStatus::end:
            return ServeEnd::peerClosed;
        case ReadStatus::broken:
            return ServeEnd::brokenStream;
        case ReadStatus::tooLarge:
            // An oversized frame gets no reply; the loop reads on for the next one.
            continue;
        case ReadStatus::frame:
            break;
        }
        auto request = decodeRequest(frame.payload);
        if (!request) return ServeEnd::refusedFrame;
        // The reply is encoded for the request's own selector, which is the selector call decodes
        // the answer with.
        auto reply = encode(request->selector, dispatch(service, *request));
        if (!reply || !writeFrame(fd, *reply)) return ServeEnd::replyNotSent;
    }
}

std::optional<Value> call(int fd, const Request& request) {
    auto payload = encodeRequest(request);
    if (!payload || !writeFrame(fd, *payload)) return std::nullopt;
    ReadResult frame = readFrame(fd);
    if (frame.status != ReadStatus::frame) return std::nullopt;
    return decodeReply(request.selector, frame.payload);
}

} // namespace orvo::test
