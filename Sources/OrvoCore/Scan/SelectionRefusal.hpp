#pragma once
// Why the review refuses to tick an item. A value the screen turns into words
// (SelectionRefusalText), never a message of its own.

#include <string>

namespace orvo {

// `protected` is a C++ keyword, hence `protected_`.
struct SelectionRefusal {
    enum class Case { protected_, system, lockedNeedsOptIn, lastCopy, notInResults, appStays };
    Case kind = Case::system;
    std::string reason; // only for protected_

    static SelectionRefusal protected_(std::string reason) { return {Case::protected_, std::move(reason)}; }
    static SelectionRefusal system() { return {Case::system, {}}; }
    static SelectionRefusal lockedNeedsOptIn() { return {Case::lockedNeedsOptIn, {}}; }
    static SelectionRefusal lastCopy() { return {Case::lastCopy, {}}; }
    static SelectionRefusal notInResults() { return {Case::notInResults, {}}; }
    static SelectionRefusal appStays() { return {Case::appStays, {}}; }

    friend bool operator==(const SelectionRefusal& a, const SelectionRefusal& b) {
        return a.kind == b.kind && (a.kind != Case::protected_ || a.reason == b.reason);
    }
};

} // namespace orvo
