#pragma once
// Property lists written as XML text for fixtures: a dictionary and its entries.

#include <string>
#include <vector>

namespace orvo::test {

inline std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}
inline std::string key(const std::string& name, const std::string& text) {
    return "<key>" + name + "</key><string>" + text + "</string>";
}
inline std::string keyList(const std::string& name, const std::vector<std::string>& texts) {
    std::string body = "<key>" + name + "</key><array>";
    for (const auto& text : texts) body += "<string>" + text + "</string>";
    return body + "</array>";
}

} // namespace orvo::test
