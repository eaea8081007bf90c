#pragma once
// The window-icon plugin: gives the window the program's own icon at the two sizes its scale
// factor calls for, at start and after every change of the scale factor.

#include <tandolin/schale/schale.hpp>

#include <vector>

namespace tandolin {

// "fenster-symbol" with its two hooks.
schale::Plugin fenster_symbol_plugin();

// Sets the big and the small icon of a GtkWindow* (null: nothing happens); never fails outwardly.
void fenster_symbol_setzen(void* gtk_fenster);

// The pixel sizes of the icons last set, the big one first (for tests).
std::vector<int> aktuelle_symbol_groessen();

}  // namespace tandolin
