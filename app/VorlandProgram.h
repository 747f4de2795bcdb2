// The `vorland` program: its arguments, the page channel on standard input/output or the
// application's start script, and the simulated system's events on the channel.
//
//   vorland                 the default application; its start script's answers printed
//   vorland --stdio         serve the page channel (LMRPageChannel.h) on stdin/stdout
//   vorland --app DIR       another application folder
//   vorland --sandbox DIR   the application's sandbox folder
//   vorland --engine browser|recording   where pages run (browser by default)
//   vorland --disk-budget SIZE   what the sandbox may hold (default 1 GiB)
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
  // A PNG of the whole window at the end of the run.
  std::string screenshot;
  // How long a line's "await" (or a world line's wait) may take; slow machines and
  // instrumented builds need more than the interactive default.
  std::chrono::seconds awaitLimit{10};
  // The sandbox's disk budget in bytes (SandboxBudget.h); 0: the default, 1 GiB.
  uint64_t diskBudget = 0;
};

class VorlandProgram {
 public:
  static constexpr const char* kUsage =
      "vorland - the native side of a hybrid-app runtime\n"
      "\n"
      "Usage:\n"
      "  vorland                 run the embedded default application and print each answer\n"
      "  vorland --stdio         serve the page channel: JSON lines on standard input/output\n"
      "  vorland --app DIR       run the hosted application in DIR instead of the default\n"
      "  vorland --sandbox DIR   keep the application's sandbox (documents, data, caches) in DIR\n"
      "  vorland --engine E      where pages run: browser (default: chromium-headless-shell,\n"
      "                          pages' scripts run and call features through quib) or\n"
      "                          recording (no script engine; scripts are echoed and answered\n"
      "                          on the channel)\n"
      "  vorland --quiet         keep pages' console warnings and errors, uncaught exceptions\n"
      "                          and refused feature calls off standard error\n"
      "  vorland --screenshot F  write a PNG of the whole window to F when the run ends\n"
      "  vorland --await-limit S how long a line's await may wait, in seconds (1-3600,\n"
      "                          default 10)\n"
      "  vorland --disk-budget SIZE  what the sandbox may hold in all: bytes, or a number\n"
      "                          with K, M or G (1024-based; default 1G); writes past it\n"
      "                          are refused with each feature's \"no space\" answer\n"
      "  vorland --help          print this text\n"
      "\n"
      "Without --stdio the application's start script (manifest \"start_script\") is fed to\n"
      "the page channel. Channel lines (one JSON object each):\n"
      "  in:  {\"id\":1,\"webview\":\"<id>\",\"feature\":\"Cache\",\"action\":\"calculate\",\"args\":[\"cb1\"],\n"
      "        \"sync\":false,\"await\":\"cb1\"}                                  a page call\n"
      "       {\"system\":\"state\",\"value\":\"inactive\"}                          a system event\n"
      "       {\"scriptId\":3,\"result\":...}                                   a script's answer\n"
      "  out: {\"webview\":\"<id>\",\"callback\":\"cb1\",\"status\":1,\"message\":...,\"keepCallback\":false}\n"
      "       {\"id\":1,\"result\":\"<text>\"}   {\"webview\":\"<id>\",\"scriptId\":3,\"script\":\"...\"}\n"
      "       {\"id\":1,\"error\":\"<why>\"}\n"
      "System events: state (value active|inactive|background), openURL (url, options),\n"
      "userActivity (activity), shortcutItem (item), deviceToken (token: hex),\n"
      "registerFailed (error), remoteNotification (userInfo, fetch), localNotification\n"
      "(notification: title, body, category, userInfo), memoryWarning, orientation\n"
      "(value 1-4), screenshot (file: a PNG of the whole window), terminate.\n"
      "World lines ({\"world\":\"<kind>\",...}, the simulated user and hardware; see the README):\n"
      "  dialog, documents, menu, preview, waiting, touch, fix, fixes, location, oneFix,\n"
      "  acceleration, proximity, push, wechat. A line that drives something not shown\n"
      "  yet waits for it (at most the await limit, 10 s).\n"
      "\n"
      "Without device.json the simulated device has its defaults: location services on,\n"
      "prompts answered \"allow\".\n"
      "\n"
      "Exit status: 0 the run went as asked; 1 the application could not start (standard\n"
      "error names the file and the fix); 2 wrong arguments; 3 an await or a world\n"
      "line's wait timed out.\n";

  // "8M" -> 8 MiB: bytes, or a number followed by K, M or G (1024-based, any case,
  // "B" or "iB" may follow); nothing for anything else, 0, or more than 1 TiB.
  static std::optional<uint64_t> parseSize(const std::string& text);

  // Nothing plus an error text when the arguments are wrong.
  static std::optional<VorlandOptions> parseArguments(const std::vector<std::string>& args, std::string& error);

  // Runs the application to its end; returns the process's exit status.
  static int run(int argc, char** argv, const VorlandOptions& options, const std::string& defaultAppDir);

  // A PNG of the whole window as the user sees it (main thread), without waiting for
  // the browser's pictures of the pages: `then` gets nothing, or an error, on the main
  // thread.
  static void writeScreenshot(const std::string& file, std::function<void(std::optional<std::string> error)> then);

  // The shell's handling of a channel system event (main thread): nothing, or an error.
  static std::optional<std::string> handleSystemEvent(const vor::Json& line);
};
