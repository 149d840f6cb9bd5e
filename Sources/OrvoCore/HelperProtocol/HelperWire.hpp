#pragma once
// The helper's wire: how the ten operations travel over a stream socket
// between the application and the helper program. Nothing else knows the frame
// layout.
//
// A frame is a 4-byte big-endian length and that many bytes of one JSON object.
// A request is {"sel": <selector>, "args": [...]}, a reply {"reply": <value>}.
// In place of a reply the helper may send a refusal, which says the call was
// not carried out at all: {"refused": <why>} when the service read the request
// and refused it whole, {"refused": <why>, "unread": true} when the helper was
// serving as many connections as it takes and closed this one unread.
// Texts and integers travel as JSON strings and numbers; data travels as a JSON
// string holding its exact bytes (UTF-8 JSON itself), so an argument the
// service cannot decode still reaches it and is answered there. Payloads above
// 16 MiB are never written and never read into memory: the reader skips them
// and stays in step with the stream.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvo::HelperWire {

inline constexpr std::size_t maxPayload = 16 * 1024 * 1024;
// The largest request any operation needs: a hold of its most items and bytes
// (1 MiB of request text), each byte of which its frame may write twice
// ("\"" for """), and room for the rest. The helper refuses a longer request
// frame before it reads its body.
inline constexpr std::size_t maxRequestPayload = 2 * 1024 * 1024 + 64 * 1024;

// The operations, in slot order.
enum class Selector {
    version,
    scanSystemJunk,
    hold,
    putBack,
    emptyHolding,
    deleteSnapshot,
    maintenance,
    heldSize,
    listSnapshots,
    // Added later: a helper older than it closes the connection on it.
    heldOf,
};

// The selector a request names on the wire: exactly one of "versionWithReply:",
// "scanSystemJunkWithReply:", "hold:actionID:reply:", "putBack:reply:",
// "emptyHoldingWithOlderThanDays:reply:", "deleteSnapshotWithVolume:date:reply:",
// "maintenance:reply:", "heldSizeWithReply:", "listSnapshotsWithReply:",
// "heldOf:reply:" (in the order of Selector); anything else is absent.
std::optional<Selector> selectorNamed(std::string_view name);

// A text, data or integer argument or reply. Texts and data are both bytes in a
// std::string; the selector says which is which.
using Value = std::variant<std::string, int64_t>;

struct Request {
    Selector selector = Selector::version;
    std::vector<Value> arguments;
    friend bool operator==(const Request&, const Request&) = default;
};

// The payload of a request; absent when its arguments do not fit the selector
// (their number and kinds) or a text is not UTF-8.
std::optional<std::string> encodeRequest(const Request& request);
// Absent for anything but a request whose selector is known and whose arguments
// fit it exactly, none of them holding a NUL; such a frame ends the connection.
// A payload nested deeper than a request (an object holding an array) or of
// more than 16 values fails before it is parsed.
std::optional<Request> decodeRequest(std::string_view payload);

// The payload of the reply to `selector`; absent when the value is not of the
// selector's reply kind or a text is not UTF-8.
std::optional<std::string> encodeReply(Selector selector, const Value& reply);
// Absent for anything but a reply of the selector's kind: a refusal too, and
// an object that holds both.
std::optional<Value> decodeReply(Selector selector, std::string_view payload);

// A call the helper did nothing of, and why in words. `unread`: the helper
// closed the connection before it read the request (it was busy with others),
// so the same request may be sent again as it is.
struct Refusal {
    std::string reason;
    bool unread = false;
    friend bool operator==(const Refusal&, const Refusal&) = default;
};
// What the service side answers a call: its reply value, or a refusal.
using Reply = std::variant<Value, Refusal>;

// Absent when the words are not UTF-8.
std::optional<std::string> encodeRefusal(const Refusal& refusal);
// Absent for anything but a refusal: an object whose "refused" is a text and
// whose "unread", when there, is true or false, with no "reply". A frame
// neither this nor decodeReply takes is malformed.
std::optional<Refusal> decodeRefusal(std::string_view payload);

enum class ReadStatus {
    frame,    // `payload` holds the next frame
    end,      // the peer closed the stream at a frame boundary
    tooLarge, // a frame above the cap: read past and dropped, so the next one can be read, unless asked not to
    broken,   // the stream failed or ended inside a frame (or a receive timeout ran out)
};

struct ReadResult {
    ReadStatus status = ReadStatus::end;
    std::string payload;
};

// When a whole frame must have been read or written; none: as long as the
// descriptor waits.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads one frame from `fd`, waiting as long as the descriptor does and never
// past the deadline: a frame not whole by then is `broken`, errno EAGAIN, however
// steadily its bytes arrive.
// With `readPast` false a frame above the cap is answered `tooLarge` as soon
// as its length is read, its body left unread (for a caller that then closes).
ReadResult readFrame(int fd, std::size_t cap = maxPayload, const Deadline& deadline = std::nullopt,
                     bool readPast = true);
// Writes one frame; false, with nothing written, for a payload above `cap`,
// and false when the stream fails or the deadline passes (errno EAGAIN). A
// closed peer never raises SIGPIPE.
bool writeFrame(int fd, std::string_view payload, std::size_t cap = maxPayload,
                const Deadline& deadline = std::nullopt);

} // namespace orvo::HelperWire
