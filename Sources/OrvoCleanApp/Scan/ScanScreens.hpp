#pragma once
// Puts the scanning step of a tool page into the screen factory.

namespace orvo {

class ScreenFactory;

void registerScanScreens(ScreenFactory& screens);

} // namespace orvo
