/*
 * Runs a decoded helper request against the service and turns the outcome into a wire payload.
 * answer chooses the service method by selector and passes the arguments by position; dispatch
 * turns a HelperRefusal into a Refusal; encode writes either that refusal or the reply value for
 * the same selector.
 */
#include "OrvoHelper/HelperDispatch.hpp"

namespace orvo::HelperWire {

namespace {

Value answer(OrvoHelperProtocol& service, const Request& request) {
    // std::get and at throw if an argument is missing or isn't a string; dispatch catches only
    // HelperRefusal, so those exceptions reach its caller.
    auto text = [&](std::size_t i) -> const std::string& { return std::get<std::string>(request.arguments.at(i)); };
    switch (request.selector) {
    case Selector::version:
        return service.version();
    case Selector::scanSystemJunk:
        return service.scanSystemJunk();
    case Selector::hold:
        return service.hold(text(0), text(1));
    case Selector::putBack:
        return service.putBack(text(0));
    case Selector::emptyHolding:
        return service.emptyHolding(std::get<int64_t>(request.arguments.at(0)));
    case Selector::deleteSnapshot:
        return service.deleteSnapshot(text(0), text(1));
    case Selector::maintenance:
        return service.maintenance(text(0));
    case Selector::heldSize:
        return service.heldSize();
    case Selector::listSnapshots:
        return service.listSnapshots();
    case Selector::heldOf:
        return service.heldOf(text(0));
    }
    // A selector outside the switch gets an empty string as its value.
    return std::string();
}

} // namespace

Reply dispatch(OrvoHelperProtocol& service, const Request& request) {
    try {
        return answer(service, request);
    } catch (const HelperRefusal& refusal) {
        // The service changed nothing: the caller hears why instead of a value
        // that would say something was done (an emptying's count of none).
        return Refusal{refusal.what(), false};
    }
}

std::optional<std::string> encode(Selector selector, const Reply& reply) {
    if (const auto* refusal = std::get_if<Refusal>(&reply)) return encodeRefusal(*refusal);
    return encodeReply(selector, std::get<Value>(reply));
}

} // namespace orvo::HelperWire
