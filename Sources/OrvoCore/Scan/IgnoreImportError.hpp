#pragma once
// What an import of ignore rules throws when its file couldn't be read (missing,
// not a regular file, unreadable), as opposed to the UserError of a file that
// was read and holds no list of rules: the first is no fault of the file's content.

#include "Platform/Errors.hpp"

namespace orvo {

class IgnoreImportUnreadable : public UserError {
public:
    using UserError::UserError;
};

} // namespace orvo
