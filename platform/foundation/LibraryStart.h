// Starting a library late in the life of the process.
//
// When the process exits, the dynamic loader runs every loaded library's destructors
// and marks each one as not started. A library loaded after that point (a dlopen, also
// one made inside another library's start-up, as libvips loads its modules) starts its
// dependencies a second time: GLib aborts ("cannot register existing fundamental type")
// and so does libgomp. Work still running at exit (a late download being decoded on a
// worker) must therefore never load or start a library.
//
// `startLibrary` runs a library's start-up unless the process has begun to exit; an exit
// that begins meanwhile waits for the start-up to end. The exit is noticed by a handler
// registered when the base library starts, so it runs after the exit handlers and
// static destructors registered later and before the loader finalises any library.
//
// Threads: any. A start-up may start another library (the lock is recursive), and must
// not end the process.
#pragma once

#include <functional>

namespace vor {

// Runs `start` and returns true; once the process is exiting, returns false without
// running it.
[[nodiscard]] bool startLibrary(const std::function<void()>& start);
bool processIsExiting();

// Runs `hook` at exit, right after start-ups are refused and before any library is
// finalised: a test releases its late work there.
void setExitHookForTesting(std::function<void()> hook);

}  // namespace vor
