#pragma once

namespace tandolin {

// Makes the platform's display libraries safe for use from several threads and lets display
// errors of our own connections fail the call that caused them instead of ending the process.
// The program's main calls it first, before any other thread starts and before the toolkit
// opens its window.
void plattform_vorbereiten();

}  // namespace tandolin
