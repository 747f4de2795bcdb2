// Process-wide start of libvips, for every user of it in the base library.
//
// Threads: safe from any thread; the first call starts libvips, later calls return at
// once. Work that comes first once the process is exiting does not start it
// (platform/foundation/LibraryStart.h): it gets false, and libvips stays unstarted.
// libvips is never shut down (its threads may serve any caller until exit).
// The operation cache is switched off: images here are decoded from caller buffers that
// do not outlive the call, and a cached loader would keep pointing at them.
// Starting it also sets libvips to two workers and glibc's heap to keep freed blocks for
// reuse (process-wide; the reasons are where it is done).
#pragma once

namespace vor {

// False when libvips failed to start, or was refused at exit (then no image can be
// decoded or encoded).
bool ensureVips();

}  // namespace vor
