#include "OrvoHelper/HelperDispatch.hpp"

namespace orvo::HelperWire {

Value dispatch(OrvoHelperProtocol& service, const Request& request) {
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
    return std::string();
}

} // namespace orvo::HelperWire
