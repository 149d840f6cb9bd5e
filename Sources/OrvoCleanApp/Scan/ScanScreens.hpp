#pragma once
// Puts the scope and scanning steps of a tool page into the screen factory.

namespace orvo {

class ScreenFactory;

void registerScanScreens(ScreenFactory& screens);

} // namespace orvo
