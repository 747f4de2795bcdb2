// The `vorland` program: its arguments, the page channel on standard input/output or the
// application's start script, and the simulated system's events on the channel.
//
//   vorland                 the default application; its start script's answers printed
//   vorland --stdio         serve the page channel (LMRPageChannel.h) on stdin/stdout
//   vorland --app DIR       another application folder
//   vorland --sandbox DIR   the application's sandbox folder
//   vorland --engine browser|recording   where pages run (browser by default)
//   vorland --disk-budget SIZE   what the sandbox may hold (default 1 GiB)
//   vorland --verbose       the media libraries' own log on standard error
//   vorland --help
//
// The channel starts once the application became active and the core's start (already
// scheduled by the launch) has run; when its input ends and the work it started has
// settled (at most LMRPageChannel::kEndOfInputWorkLimit; work still running then is
// cut, takes back what it wrote and says so on standard error), the application
// terminates. `run` leaves the process as it found it (no
// delegate, engine, channel or work on the main loop), so it may be called again.
//
// Threads: `run` on the process's main thread; the channel handles lines on its own
// thread (the page thread), fed by a thread that reads the input, so that the input's
// end is heard while a line waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Json.h"

struct VorlandOptions {
  bool help = false;
  bool stdio = false;
  std::string appDir;
  std::string sandboxDir;
  // "browser" (default) or "recording".
  std::string engine = "browser";
  // Pages' console warnings, errors and refused calls stay off standard error.
  bool quiet = false;
  // The media libraries' own log (FFmpeg's encoder banners and statistics) is let
  // through to standard error.
  bool verbose = false;
  // A PNG of the whole window at the end of the run.
  std::string screenshot;
  // How long a line's "await" (or a world line's wait) may take; slow machines and
  // instrumented builds need more than the interactive default.
  // Long enough for a page in a browser started cold on a busy machine (a start page's
  // dozens of calls took over 10 s at a load of three to four times the cores); a wait
  // that runs out still ends the run, it only takes longer to say so.
  std::chrono::seconds awaitLimit{60};
  // The sandbox's disk budget in bytes (SandboxBudget.h); 0: the default, 1 GiB.
  uint64_t diskBudget = 0;
};

class VorlandProgram {
 public:
  // What `--help` prints. The world kinds are those registered
  // (LMRPageChannel::worldEventKinds), so the list follows the features built in.
  static std::string usage();

  // "8M" -> 8 MiB: bytes, or a number followed by K, M or G (1024-based, any case,
  // "B" or "iB" may follow); nothing for anything else, 0, or more than 1 TiB.
  static std::optional<uint64_t> parseSize(const std::string& text);

  // Nothing plus an error text when the arguments are wrong.
  static std::optional<VorlandOptions> parseArguments(const std::vector<std::string>& args, std::string& error);

  // Runs the application to its end; returns the process's exit status. The first
  // SIGINT or SIGTERM of the run (Interrupts.h) ends it as a "terminate" event does, and
  // its status is then 128 and the signal's number, said on standard error.
  static int run(int argc, char** argv, const VorlandOptions& options, const std::string& defaultAppDir);

  // A PNG of the whole window as the user sees it (main thread), without waiting for
  // the browser's pictures of the pages: `then` gets nothing, or an error, on the main
  // thread.
  static void writeScreenshot(const std::string& file, std::function<void(std::optional<std::string> error)> then);

  // The shell's handling of a channel system event (main thread): nothing, or an error.
  static std::optional<std::string> handleSystemEvent(const vor::Json& line);

  // What went wrong in a run that ended on its own.
  struct Outcome {
    size_t refusedLines = 0;
    std::string firstRefusal;
    size_t pageErrors = 0;
    std::string firstPageError;
    size_t timeouts = 0;
    std::string firstTimeout;
    // Lines not run once a wait had run out.
    size_t notRun = 0;
    std::chrono::seconds awaitLimit{60};
  };
  // The exit status of `outcome` (5, then 4, then 3, else 0), and, for one other than 0,
  // the text of its last line: the first cause of every status that happened, a page
  // error's first.
  static int statusOf(const Outcome& outcome, std::string* lastLine);
  // statusOf, its last line said on standard error.
  static int sayOutcome(const Outcome& outcome);
};
