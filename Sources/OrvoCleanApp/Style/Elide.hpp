#pragma once
// Texts cut to the room of a cell so that what tells them apart stays: a
// name keeps its end, where its extension and a copy's number stand, and a
// path keeps its own name and the folders that tell it from its neighbours,
// giving up the folders between. Where a cut can't keep all of that, it keeps
// the most of it it can; the whole text belongs in the cell's tooltip.

#include <QFontMetrics>
#include <QString>

class QStyleOptionViewItem;

#include <vector>

namespace orvo {

// `text` cut to `room` with an ellipsis after its first few characters, the
// rest of the room going to its end.
QString elideKeepingEnd(const QFontMetrics& metrics, const QString& text, int room);

// The positions of a path's parts (the names between its slashes, the first
// with the leading slash or a "~") that a cut keeps before any other part.
using PathParts = std::vector<int>;

// `path` cut to `room` at whole parts, each run of parts left out standing as
// one ellipsis ("/usr/lib/…/system"). The parts of `telling` are kept first,
// then its last part (a file's or a folder's own name), then its first, then
// the others from its end and its start alternately, so that folders go from
// the middle. A last part too long for the room beside the telling parts is
// left out; alone, it keeps its start and end.
QString elidePath(const QFontMetrics& metrics, const QString& path, int room, const PathParts& telling = {});

// For each of `paths`, the parts that tell it from every other one: kept
// alone, each run of the others standing as one ellipsis, they read as no
// other path, however many parts an ellipsis stands for. They are a head and
// an end of the path ("/etc/…/system" beside "/etc/systemd/user" and
// "/usr/lib/systemd/system"; "~/…/user" beside "~/.config/autostart"), the
// fewest characters that tell, first those of the end fewer others share.
// Equal paths tell nothing, nor does a path alone.
std::vector<PathParts> tellingParts(const std::vector<QString>& paths);

// The room an item view's style leaves the text of the cell `option`
// describes: its width less the focus frame's margin and a pixel on either side.
int textRoom(const QStyleOptionViewItem& option);

} // namespace orvo
