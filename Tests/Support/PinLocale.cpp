// Linked into every test program, so grouped numbers never depend on the machine's LANG.
#include "Support/PinnedLocale.hpp"
