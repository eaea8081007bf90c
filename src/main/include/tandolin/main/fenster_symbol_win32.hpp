#pragma once
// The window icon on Windows: the program file's own icon at the two sizes the window's DPI calls
// for.

#include <windows.h>

#include <vector>

namespace tandolin {

// Gives the window the big and the small icon of the program file's first icon group. Never
// fails outwardly: whatever goes wrong leaves the window with the icons it has.
void fenster_symbol_setzen(HWND fenster);

// The two icons last set, the big one first; empty before the first successful run. Each run
// destroys the icons the previous one set.
std::vector<HICON> aktuelle_symbole();

}  // namespace tandolin
