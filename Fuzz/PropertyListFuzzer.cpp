// Property lists, XML or binary: launch agents, information lists, settings.
#include "FuzzSupport.hpp"
#include "Platform/PlistReader.hpp"

using namespace orvo;

namespace {

// Visits every value, as the readers of launch agents and settings do.
std::size_t count(const platform::PlistValue& value) {
    std::size_t n = 1;
    if (const auto* array = value.get<platform::PlistValue::Array>())
        for (const auto& element : *array) n += count(element);
    if (const auto* dictionary = value.get<platform::PlistValue::Dictionary>())
        for (const auto& [key, element] : *dictionary) n += count(element) + key.size();
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (auto list = platform::PlistReader::parse(fuzz::text(data, size))) {
        (void)count(*list);
        (void)list->text("Label");
    }
    return 0;
}
