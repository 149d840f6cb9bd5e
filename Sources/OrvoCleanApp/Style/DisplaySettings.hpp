#pragma once
// The user's display preferences that the visual components honour. The
// desktop offers no portable way to read them, so they start off and the
// application (or a test) sets them; components read them when they are made.

namespace orvo {

struct DisplaySettings {
    bool reduceTransparency = false;
    bool increasedContrast = false;
    bool reduceMotion = false;

    static DisplaySettings current();
};

} // namespace orvo
