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

// A facility that exists on the original platform but has no counterpart here.
class NotAvailableOnThisSystemError : public UserError {
public:
    explicit NotAvailableOnThisSystemError(const std::string& what = "This feature")
        : UserError(what + " is not available on this system.") {}
};

} // namespace orvo
