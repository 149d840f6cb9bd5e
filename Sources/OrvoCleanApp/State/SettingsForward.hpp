#pragma once
// The settings table's types by name only, for headers that pass settings on
// without reading one: the state holds every setting's value and assigns one by
// its line, but only a file that names a line includes the table, so changing
// a default rebuilds only the files that read or show settings.

namespace orvo {

template <class T>
struct Setting; // one line of the table

enum class SettingUse; // where an assigned setting is pushed

namespace Settings {
struct Values; // every setting's value, one member per line
} // namespace Settings

} // namespace orvo
