#pragma once
// The treemap as assistive technology sees it: the view itself, keeping its
// "treemap" identifier, with one button per tile named by the node and its
// size. Pressing a tile highlights its node as a click does; "Open Folder"
// opens it as a double click does.

namespace orvo {

// Teaches Qt's accessibility to build these elements for every TreemapView.
// Safe to call again; main thread only.
void installTreemapAccessibility();

} // namespace orvo
