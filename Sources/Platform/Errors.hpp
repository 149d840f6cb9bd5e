#pragma once
// Error kinds shared by every layer. Errors that stop an operation derive from
// UserError, whose what() is a sentence a user can read.

#include <stdexcept>
#include <string>

namespace orvo {

class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& description) : std::runtime_error(description) {}
};

// Thrown by cooperative cancellation points; never shown to the user.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

// The operation is not offered by this tool (the platform's "feature unsupported" error).
class FeatureUnsupportedError : public UserError {
public:
    FeatureUnsupportedError() : UserError("The requested operation couldn't be completed because the feature is not supported.") {}
};

// The volume of an item offers no Trash that can be used (the platform's
// feature-unsupported case of a move to the Trash). Callers treat it as a volume
// without a Trash, not as a failure of the item.
class NoTrashOnVolumeError : public UserError {
public:
    explicit NoTrashOnVolumeError(const std::string& volume)
        : UserError("The volume “" + volume + "” has no Trash that can be used.") {}
};

// A facility that exists on the original platform but has no counterpart here.
class NotAvailableOnThisSystemError : public UserError {
public:
    explicit NotAvailableOnThisSystemError(const std::string& what = "This feature")
        : UserError(what + " is not available on this system.") {}
};

} // namespace orvo
