#pragma once
// The user's display preferences that the visual components honour. The
// desktop offers no portable way to read them, so `current()` answers them all
// off; components read it when they are made, and a picture of a screen in
// another mode is made by handing a component its own copy.

namespace orvo {

struct DisplaySettings {
    bool reduceTransparency = false;
    bool increasedContrast = false;
    bool reduceMotion = false;

    static DisplaySettings current();
};

} // namespace orvo
