#pragma once

namespace tandolin {

// Makes the platform's display libraries safe for use from several threads. The program's main
// calls it first, before any other thread starts and before the toolkit opens its window.
void plattform_vorbereiten();

}  // namespace tandolin
