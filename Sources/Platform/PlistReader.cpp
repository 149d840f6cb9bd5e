#include "Platform/PlistReader.hpp"

#include "Platform/FileIO.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace orvo::platform {

const PlistValue* PlistValue::find(std::string_view key) const {
    const auto* dictionary = get<Dictionary>();
    if (!dictionary) return nullptr;
    auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &found->second;
}

std::optional<std::string> PlistValue::text(std::string_view key) const {
    const PlistValue* value = find(key);
    const auto* string = value ? value->get<std::string>() : nullptr;
    if (!string) return std::nullopt;
    return *string;
}

namespace {

constexpr std::string_view binaryMagic = "bplist00";
constexpr std::size_t headerSize = binaryMagic.size();
constexpr std::size_t trailerSize = 32;
// Nesting this deep is no property list anyone writes; the bound keeps the
// conversion below from exhausting the stack.
constexpr int maximumDepth = 512;

uint64_t bigEndian(const unsigned char* bytes, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value = value << 8 | bytes[i];
    return value;
}

// The trailer of a binary list (its last 32 bytes) and the offsets it points at,
// checked against the data's length with integers only. The property-list
// library adds these numbers to pointers before it compares them, which goes
// wrong for numbers larger than the data.
bool binaryTrailerFits(std::string_view data) {
    // The header, at least one byte of object and one of offset table, the trailer.
    if (data.size() < headerSize + 2 + trailerSize) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* trailer = bytes + data.size() - trailerSize;
    const unsigned offsetSize = trailer[6];
    const unsigned referenceSize = trailer[7];
    const uint64_t objectCount = bigEndian(trailer + 8, 8);
    const uint64_t topObject = bigEndian(trailer + 16, 8);
    const uint64_t tableOffset = bigEndian(trailer + 24, 8);

    // Writers use whole powers of two for both widths.
    auto usableWidth = [](unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; };
    if (!usableWidth(offsetSize) || !usableWidth(referenceSize)) return false;
    if (objectCount == 0 || topObject >= objectCount) return false;
    // A reference must be wide enough to name every object.
    if (referenceSize < 8 && (objectCount - 1) >> (8 * referenceSize) != 0) return false;

    const uint64_t tableEnd = data.size() - trailerSize;
    if (tableOffset <= headerSize || tableOffset >= tableEnd) return false;
    if (objectCount > (tableEnd - tableOffset) / offsetSize) return false;
    const unsigned char* table = bytes + tableOffset;
    for (uint64_t i = 0; i < objectCount; ++i) {
        const uint64_t offset = bigEndian(table + i * offsetSize, offsetSize);
        if (offset < headerSize || offset >= tableOffset) return false;
    }
    return true;
}

// The length of the object whose marker is at `at` and where its content
// begins: the marker's low four bits, or when they are all set, the integer
// object that follows (of a 16-byte one, the library reads the low 8 bytes).
// False when that integer is missing or does not fit before `end`.
bool objectLength(const unsigned char* bytes, uint64_t at, uint64_t end, uint64_t& length, uint64_t& start) {
    length = bytes[at] & 0x0f;
    start = at + 1;
    if (length != 0x0f) return true;
    if (start >= end || (bytes[start] & 0xf0) != 0x10 || (bytes[start] & 0x0f) > 4) return false;
    const unsigned width = 1u << (bytes[start] & 0x0f);
    if (end - start - 1 < width) return false;
    length = width == 16 ? bigEndian(bytes + start + 9, 8) : bigEndian(bytes + start + 1, width);
    start += 1 + width;
    return true;
}

// True when every key of every dictionary of a binary list (whose trailer fits)
// is text without a NUL character. The property-list library aborts the process
// when it hands out a key holding one. A list whose keys cannot be read this way
// is refused, as it is no list any writer makes.
bool binaryKeysHoldNoNul(std::string_view data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned char* trailer = bytes + data.size() - trailerSize;
    const unsigned offsetSize = trailer[6];
    const unsigned referenceSize = trailer[7];
    const uint64_t objectCount = bigEndian(trailer + 8, 8);
    const uint64_t tableOffset = bigEndian(trailer + 24, 8);
    auto offsetOf = [&](uint64_t object) { return bigEndian(bytes + tableOffset + object * offsetSize, offsetSize); };

    auto keyIsText = [&](uint64_t object) {
        if (object >= objectCount) return false;
        const uint64_t at = offsetOf(object);
        const unsigned kind = bytes[at] >> 4;
        if (kind != 0x5 && kind != 0x6 && kind != 0x7) return false; // ASCII, UTF-16, UTF-8
        uint64_t length = 0, start = 0;
        if (!objectLength(bytes, at, tableOffset, length, start)) return false;
        const uint64_t unit = kind == 0x6 ? 2 : 1; // UTF-16 comes in big-endian pairs
        if (length > (tableOffset - start) / unit) return false;
        for (uint64_t i = 0; i < length; ++i)
            if (bytes[start + i * unit] == 0 && (unit == 1 || bytes[start + i * unit + 1] == 0)) return false;
        return true;
    };

    for (uint64_t object = 0; object < objectCount; ++object) {
        const uint64_t at = offsetOf(object);
        if (bytes[at] >> 4 != 0xd) continue;
        uint64_t count = 0, start = 0;
        if (!objectLength(bytes, at, tableOffset, count, start)) return false;
        if (count > (tableOffset - start) / referenceSize) return false;
        for (uint64_t i = 0; i < count; ++i)
            if (!keyIsText(bigEndian(bytes + start + i * referenceSize, referenceSize))) return false;
    }
    return true;
}

struct PlistOwner {
    plist_t node = nullptr;
    ~PlistOwner() {
        if (node) plist_free(node);
    }
};

// Absent for the kinds no caller reads (keyed-archive identifiers), which are
// left out of their array or dictionary. `tooDeep` is set when the nesting
// passes the bound; the whole list is refused then.
std::optional<PlistValue> fromNode(plist_t node, int depth, bool& tooDeep) {
    if (depth > maximumDepth) {
        tooDeep = true;
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return PlistValue{flag != 0};
    }
    case PLIST_UINT: {
        // Every integer is kept as 64 bits; negative ones come back as their two's complement.
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return PlistValue{static_cast<int64_t>(number)};
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return PlistValue{number};
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PlistValue{std::string(text ? text : "", text ? length : 0)};
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micro = 0;
        plist_get_date_val(node, &seconds, &micro);
        return PlistValue{Date{seconds + micro / 1e6}};
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return PlistValue{PlistValue::Data(bytes, bytes + (bytes ? length : 0))};
    }
    case PLIST_ARRAY: {
        PlistValue::Array array;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t element = plist_array_get_item(node, i);
            if (!element) continue;
            if (auto value = fromNode(element, depth + 1, tooDeep)) array.push_back(std::move(*value));
            if (tooDeep) return std::nullopt;
        }
        return PlistValue{std::move(array)};
    }
    case PLIST_DICT: {
        PlistValue::Dictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        while (iterator && !tooDeep) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (!key) break;
            if (item)
                if (auto value = fromNode(item, depth + 1, tooDeep))
                    dictionary.insert_or_assign(key, std::move(*value));
            std::free(key);
        }
        std::free(iterator);
        if (tooDeep) return std::nullopt;
        return PlistValue{std::move(dictionary)};
    }
    default: return std::nullopt;
    }
}

} // namespace

namespace PlistReader {

std::optional<PlistValue> parse(std::string_view bytes, std::size_t limit) {
    if (bytes.empty() || bytes.size() > limit || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    if (bytes.starts_with(binaryMagic) && !(binaryTrailerFits(bytes) && binaryKeysHoldNoNul(bytes)))
        return std::nullopt;
    PlistOwner root;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root.node);
    if (!root.node) return std::nullopt;
    bool tooDeep = false;
    auto value = fromNode(root.node, 0, tooDeep);
    if (tooDeep) return std::nullopt;
    return value;
}

std::optional<PlistValue> read(const std::filesystem::path& file, std::size_t limit) {
    int error = 0;
    auto bytes = readRegularFile(file, true, error, limit);
    if (!bytes) return std::nullopt;
    return parse(*bytes, limit);
}

std::optional<PlistValue::Dictionary> readDictionary(const std::filesystem::path& file, std::size_t limit) {
    auto value = read(file, limit);
    auto* dictionary = value ? std::get_if<PlistValue::Dictionary>(&value->content) : nullptr;
    if (!dictionary) return std::nullopt;
    return std::move(*dictionary);
}

} // namespace PlistReader
} // namespace orvo::platform
