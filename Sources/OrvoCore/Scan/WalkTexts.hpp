#pragma once
// The wording the walker gives a scope location it cannot walk. The walker sits
// below the text table (the table's text builders include the scan model), so
// it names the texts it needs here and the text table's own folder defines them
// from the table's members (Text/WalkTexts.cpp): one text, kept in the table,
// and no scan file includes the table. Constants, initialised before any code
// runs; safe from any thread.

#include <string_view>

namespace orvo::walkTexts {

// A location whose values could not be read.
extern const std::string_view couldNotEnumerate;
// A location that is a symbolic link.
extern const std::string_view link;

} // namespace orvo::walkTexts
