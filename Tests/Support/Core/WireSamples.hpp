#pragma once
// Calls of every selector of the helper's wire with the replies they get,
// carrying all four records, and raw frame bytes: shared by the tests of the
// wire itself and of the helper's side that answers it.

#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "Platform/Date.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::test {

struct WireCall {
    HelperWire::Request request;
    HelperWire::Value reply;
};

// A date whose seconds need every bit of a double: the listing's first item carries it.
extern const Date awkwardDate;

// One call per selector, in the selectors' order.
const std::vector<WireCall>& everySelector();

// Raw bytes of a frame header, for frames the writer itself would refuse.
std::string frameHeader(uint32_t length);

// Writes all of `bytes`, failing the test when the stream refuses them.
void writeRaw(int fd, std::string_view bytes);

} // namespace orvo::test
