// What the `vorland` process's exit status says about the run (documented in --help
// and docs/running.md). A status set by a signal is the shell's business, not listed here.
#pragma once

namespace vor::exitstatus {

// The run went as asked: the application started, and every await and every world
// line's wait of the channel input was answered in time.
inline constexpr int kOk = 0;
// The application could not start: its folder, manifest, device profile, launch page
// or start script cannot be used (standard error names the file and the fix).
inline constexpr int kCannotStart = 1;
// The command line is wrong.
inline constexpr int kUsage = 2;
// The application ran, but an await or a world line's wait timed out.
inline constexpr int kTimedOut = 3;
// The application ran, but a page went wrong: an uncaught exception or unhandled
// promise rejection, a page that could not be loaded (or was answered an HTTP error),
// a call whose arguments could not be read (standard error says each, with its web
// view and call; --quiet leaves the lines out, not the status). Said before kTimedOut
// when both happened: a page's mistake is the likelier cause of a wait that ran out.
inline constexpr int kPageErrors = 4;
// The application ran, but the start script has lines the program refused (answered
// {"error"} on standard output: not JSON, an unknown world kind, a field of the wrong
// type). Not with --stdio, whose peer reads each refusal as it comes. Said before
// kPageErrors and kTimedOut: a refused line is the script's own mistake, and what it
// was to drive never happened.
inline constexpr int kScriptRefused = 5;

}  // namespace vor::exitstatus
