/*
 * Carries the ten operations over a stream descriptor as length-prefixed JSON frames. A fixed
 * signature table, indexed by Selector, gives each operation's wire name, argument kinds and reply
 * kind; the request and reply coders check values against it, while the refusal coders handle the
 * refused form, and both reply-side decoders turn away an object holding both "reply" and
 * "refused". readFrame and writeFrame move one frame through readFully and writeFully, which poll
 * against the optional deadline before every read or write.
 */
#include "OrvoCore/HelperProtocol/HelperWire.hpp"

#include "Platform/Json.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvo::HelperWire {

namespace {

using Json = nlohmann::json;

// Text and data both travel as JSON strings, so only integer is told apart by fits and fromJson.
enum class Kind { text, data, integer };

struct Signature {
    Selector selector;
    std::string_view name;
    std::vector<Kind> arguments;
    Kind reply;
};

// The rows must stay in Selector's declared order, since signature() picks a row by the enum's
// value: Selector::hold, value 2, reads the third row.
const std::array<Signature, 10>& signatures() {
    static const std::array<Signature, 10> table{{
        {Selector::version, "versionWithReply:", {}, Kind::text},
        {Selector::scanSystemJunk, "scanSystemJunkWithReply:", {}, Kind::data},
        {Selector::hold, "hold:actionID:reply:", {Kind::data, Kind::text}, Kind::data},
        {Selector::putBack, "putBack:reply:", {Kind::text}, Kind::data},
        {Selector::emptyHolding, "emptyHoldingWithOlderThanDays:reply:", {Kind::integer}, Kind::integer},
        {Selector::deleteSnapshot, "deleteSnapshotWithVolume:date:reply:", {Kind::text, Kind::text}, Kind::data},
        {Selector::maintenance, "maintenance:reply:", {Kind::text}, Kind::data},
        {Selector::heldSize, "heldSizeWithReply:", {}, Kind::integer},
        {Selector::listSnapshots, "listSnapshotsWithReply:", {}, Kind::data},
        {Selector::heldOf, "heldOf:reply:", {Kind::text}, Kind::data},
    }};
    return table;
}

const Signature& signature(Selector selector) { return signatures()[static_cast<std::size_t>(selector)]; }

// For text or data the value must hold a string; for integer it must hold an int64_t.
bool fits(Kind kind, const Value& value) {
    return kind == Kind::integer ? std::holds_alternative<int64_t>(value) : std::holds_alternative<std::string>(value);
}

Json toJson(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::get<int64_t>(value);
}

// A JSON string or a whole number within 64 bits, as the kind asks.
std::optional<Value> fromJson(Kind kind, const Json& json) {
    if (kind == Kind::integer) {
        // The parser stores non-negative whole numbers as unsigned, so 9223372036854775808 lands
        // here and is refused rather than wrapped to a negative int64_t.
        if (json.is_number_unsigned()) {
            if (json.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
            return Value{static_cast<int64_t>(json.get<uint64_t>())};
        }
        // Negative whole numbers arrive here; a number with a fraction, such as 1.5, passes
        // neither test and is refused.
        if (json.is_number_integer()) return Value{json.get<int64_t>()};
        return std::nullopt;
    }
    if (!json.is_string()) return std::nullopt;
    // A NUL would cut every path or name the service hands to the system short
    // of what its checks saw; nothing the helper is sent needs one.
    if (json.get_ref<const std::string&>().find('\0') != std::string::npos) return std::nullopt;
    return Value{json.get<std::string>()};
}

std::optional<std::string> text(const Json& document) {
    try {
        // Compact output, no escaping of non-ASCII, and the strict handler throws on invalid UTF-8
        // rather than replacing bytes.
        return document.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::nullopt; // a text that is not UTF-8
    }
}

// A document that fails to parse, or parses to anything but an object, is absent; nesting and
// values bound the parse.
std::optional<Json> object(std::string_view payload, std::size_t nesting = json::maxNesting,
                          std::size_t values = SIZE_MAX) {
    Json document = json::parse(payload, nesting, values);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    return document;
}

// Waits until `fd` can be read (POLLIN) or written (POLLOUT) or the deadline
// passes: false with errno EAGAIN, as a receive timeout leaves it, when it passed.
bool waitFor(int fd, short events, const Deadline& deadline) {
    // With no deadline the read or write itself blocks as long as the descriptor does.
    if (!deadline) return true;
    for (;;) {
        // Rounded up so that 0.3 ms left becomes a 1 ms poll instead of 0, which would report
        // EAGAIN before the deadline had passed.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = EAGAIN;
            return false;
        }
        pollfd one{fd, events, 0};
        // poll takes an int timeout, so a far deadline is capped at INT32_MAX milliseconds and the
        // loop polls again.
        int n = ::poll(&one, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
        if (n > 0) return true; // ready, or an error or hang-up the next call reports
        // A timeout (0) or EINTR loops back; the next pass recomputes what is left and, once it
        // reaches 0, reports EAGAIN.
        if (n < 0 && errno != EINTR) return false;
    }
}

// Reads up to `size` bytes, going on after short reads; the count read, which
// is less than `size` only when the stream ended, or -1 when it failed or the
// deadline passed.
ssize_t readFully(int fd, char* buffer, std::size_t size, const Deadline& deadline) {
    std::size_t got = 0;
    while (got < size) {
        if (!waitFor(fd, POLLIN, deadline)) return -1;
        ssize_t n = ::read(fd, buffer + got, size - got);
        // An interrupted read is retried; zero bytes means the stream ended, leaving a short count
        // for the caller to judge.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool writeFully(int fd, std::string_view bytes, const Deadline& deadline) {
    // send is tried first; on ENOTSOCK (a pipe or file) the call switches to write for the rest of
    // its bytes.
    bool socket = true;
    while (!bytes.empty()) {
        if (!waitFor(fd, POLLOUT, deadline)) return false;
        // send() with MSG_NOSIGNAL: a peer that went away is an error, not SIGPIPE.
        ssize_t n =
            socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && socket && errno == ENOTSOCK) {
            socket = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::optional<Selector> selectorNamed(std::string_view name) {
    for (const auto& s : signatures())
        if (s.name == name) return s.selector;
    return std::nullopt;
}

std::optional<std::string> encodeRequest(const Request& request) {
    const auto& sig = signature(request.selector);
    // The count must match exactly; hold needs two arguments, version none.
    if (request.arguments.size() != sig.arguments.size()) return std::nullopt;
    Json args = Json::array();
    for (std::size_t i = 0; i < sig.arguments.size(); ++i) {
        if (!fits(sig.arguments[i], request.arguments[i])) return std::nullopt;
        args.push_back(toJson(request.arguments[i]));
    }
    Json document = Json::object();
    document["sel"] = sig.name;
    document["args"] = std::move(args);
    return text(document);
}

std::optional<Request> decodeRequest(std::string_view payload) {
    // A request is one object holding one flat array: anything nested deeper or
    // holding more is refused before the parser builds it.
    auto document = object(payload, 2, 16);
    if (!document) return std::nullopt;
    auto sel = document->find("sel");
    auto args = document->find("args");
    if (sel == document->end() || !sel->is_string() || args == document->end() || !args->is_array())
        return std::nullopt;
    // An unknown selector name fails here, before any argument is read.
    auto selector = selectorNamed(sel->get_ref<const std::string&>());
    if (!selector) return std::nullopt;
    const auto& kinds = signature(*selector).arguments;
    // Each argument is converted by the kind at its position, so a string where emptyHolding wants
    // an integer fails the whole request.
    if (args->size() != kinds.size()) return std::nullopt;
    Request request{*selector, {}};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        auto value = fromJson(kinds[i], (*args)[i]);
        if (!value) return std::nullopt;
        request.arguments.push_back(std::move(*value));
    }
    return request;
}

std::optional<std::string> encodeReply(Selector selector, const Value& reply) {
    if (!fits(signature(selector).reply, reply)) return std::nullopt;
    Json document = Json::object();
    document["reply"] = toJson(reply);
    return text(document);
}

std::optional<Value> decodeReply(Selector selector, std::string_view payload) {
    auto document = object(payload);
    if (!document) return std::nullopt;
    auto reply = document->find("reply");
    // One that says it was refused too is neither.
    if (reply == document->end() || document->contains("refused")) return std::nullopt;
    return fromJson(signature(selector).reply, *reply);
}

std::optional<std::string> encodeRefusal(const Refusal& refusal) {
    Json document = Json::object();
    document["refused"] = refusal.reason;
    // "unread" is written only when true; decodeRefusal takes its absence as false.
    if (refusal.unread) document["unread"] = true;
    return text(document);
}

std::optional<Refusal> decodeRefusal(std::string_view payload) {
    auto document = object(payload);
    if (!document || document->contains("reply")) return std::nullopt;
    auto reason = document->find("refused");
    if (reason == document->end() || !reason->is_string()) return std::nullopt;
    // unread starts false and changes only when the key is present and boolean.
    Refusal refusal{reason->get<std::string>(), false};
    if (auto unread = document->find("unread"); unread != document->end()) {
        if (!unread->is_boolean()) return std::nullopt;
        refusal.unread = unread->get<bool>();
    }
    return refusal;
}

ReadResult readFrame(int fd, std::size_t cap, const Deadline& deadline, bool readPast) {
    std::array<char, 4> header;
    ssize_t got = readFully(fd, header.data(), header.size(), deadline);
    // Zero bytes means the peer closed at a frame boundary; one to three header bytes mean it
    // ended mid-frame.
    if (got == 0) return {ReadStatus::end, {}};
    if (got != static_cast<ssize_t>(header.size())) return {ReadStatus::broken, {}};
    std::size_t length = 0;
    // Big-endian: header bytes 00 00 01 02 give 258.
    for (char byte : header) length = (length << 8) | static_cast<unsigned char>(byte);

    // With readPast false the body is left in the stream, which is then out of step, so the caller
    // is expected to close.
    if (length > cap && !readPast) return {ReadStatus::tooLarge, {}};
    if (length > cap) {
        // Read past it in small pieces, so an oversized frame costs no memory.
        std::array<char, 65536> scratch;
        while (length > 0) {
            std::size_t piece = std::min(length, scratch.size());
            // A short read while skipping leaves the stream out of step, so it is broken rather
            // than tooLarge.
            if (readFully(fd, scratch.data(), piece, deadline) != static_cast<ssize_t>(piece))
                return {ReadStatus::broken, {}};
            length -= piece;
        }
        return {ReadStatus::tooLarge, {}};
    }

    // The buffer is allocated only once length is known to be at most cap.
    ReadResult result{ReadStatus::frame, std::string(length, '\0')};
    if (readFully(fd, result.payload.data(), length, deadline) != static_cast<ssize_t>(length))
        return {ReadStatus::broken, {}};
    return result;
}

bool writeFrame(int fd, std::string_view payload, std::size_t cap, const Deadline& deadline) {
    // The header holds 32 bits, so a longer payload cannot be framed; in either refusal nothing is
    // written.
    if (payload.size() > cap || payload.size() > UINT32_MAX) return false;
    auto length = static_cast<uint32_t>(payload.size());
    const char header[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    // The payload follows its header on the same stream, and the call is true only when both were
    // written whole.
    return writeFully(fd, std::string_view(header, 4), deadline) && writeFully(fd, payload, deadline);
}

} // namespace orvo::HelperWire
