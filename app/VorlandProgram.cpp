/*
 * Runs the command-line program: it parses the arguments, launches the hosted application on the
 * simulated platform, feeds the page channel and turns what happened into an exit status. run()
 * makes its process-wide settings first, then gives the main thread to the application loop. The
 * first activation starts a reader thread that feeds standard input or the start script to the
 * channel and, at its end, asks the main thread to terminate. Lines that stand for platform events
 * come back through handleSystemEvent(). When the loop returns, the counts are taken before the
 * browser, reader and channel are shut down, and the settings are put back for a later run.
 */
#include "app/VorlandProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "app/AppDelegate.h"
#include "app/Interrupts.h"
#include "app/ExitStatus.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/engine/LMRAppInfo.h"
#include "core/web/LMRBrowser.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRWebEngine.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRLOG.h"
#include "core/modules/LMRNativeModule.h"
#include "core/channel/LMRPageChannel.h"
#include "platform/device/SimulatedDevice.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURLSession.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SandboxBudget.h"
#include "platform/media/FFmpegLog.h"
#include "platform/ui/Renderer.h"
#include "platform/notifications/UNNotification.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "runtime/Boxing.h"
#include "runtime/NSData.h"

namespace {

// Feeds `fd` to the channel until its end (then lets the work settle) or until the
// channel closes. A thread of its own reads the descriptor, so that the end of the input
// is seen while a line awaits callbacks, and stops when `stopFd` becomes readable (the
// application ended first) or the channel has closed.
void serveFd(LMRPageChannel& channel, int fd, int stopFd) {
  // The channel is captured by reference, which holds because this function joins the thread
  // before it returns.
  std::thread input([&channel, fd, stopFd] {
    char buf[65536];
    for (;;) {
      // There is no timeout, so a quiet input costs nothing, but then only data, an end or stopFd
      // can wake the thread.
      pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Checked before the input, so nothing more is read once a stop is asked for. It leaves
      // without endInput(): run() closes the channel before it writes to the pipe.
      if (p[1].revents) return;
      // Hang-ups and errors go on to read(), which reports them as an end or a failure. Skipping
      // them here would make the loop spin, since poll() would return at once again.
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Zero is the end and a negative count a failed read. Both count as the end of the input, so
      // lines already taken in can still settle.
      if (n <= 0) break;
      // A chunk ends wherever read() stopped, not at a line's end; joining the pieces into lines
      // is left to the channel.
      channel.pushInput(std::string_view(buf, static_cast<size_t>(n)));
      if (channel.closed()) return;
    }
    channel.endInput();
  });
  channel.serveInput();
  // If the channel closed while the input thread sleeps in poll(), this waits until more input or
  // stopFd wakes it. run() writes to that pipe once the main loop has ended.
  input.join();
}

// The pointer leads into `j` and is good only while `j` lives unchanged. Null means the key is
// missing; a key whose value is JSON null gives a pointer to that value.
const vor::Json* field(const vor::Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// A missing key and a value of another type give the same empty result, so callers need one
// refusal text for both.
std::optional<std::string> stringField(const vor::Json& j, const char* key) {
  const vor::Json* f = field(j, key);
  if (!f || !f->is_string()) return std::nullopt;
  return f->get<std::string>();
}

}  // namespace

std::string VorlandProgram::usage() {
  std::string kinds = " ";
  size_t column = 2;
  for (const std::string& kind : LMRPageChannel::worldEventKinds()) {
    // A name costs its length plus 2, for the space before it and the comma after. From column 2 a
    // ten-letter name leads to column 14; one that would pass 88 goes to a new line.
    if (column + kind.size() + 2 > 88) {
      kinds += "\n ";
      column = 2;
    }
    kinds += " " + kind + ",";
    column += kind.size() + 2;
  }
  // Turns the last name's comma into the full stop. The initial space keeps the string from being
  // empty, so back() is valid even without a name.
  kinds.back() = '.';
  return "vorland - the native side of a hybrid-app runtime\n"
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
         "  vorland --quiet         keep pages' console warnings and errors, uncaught exceptions,\n"
         "                          refused feature calls and arguments and failed loads off\n"
         "                          standard error; the exit status stays what it would be\n"
         "                          (status 4 below; console warnings and errors never set it)\n"
         "  vorland --verbose       let the media libraries' own log through to standard error\n"
         "                          (FFmpeg's encoder banners and statistics; kept out otherwise)\n"
         "  vorland --screenshot F  write a PNG of the whole window to F when the run ends\n"
         "  vorland --await-limit S how long a line's await may wait, in seconds (1-3600,\n"
         "                          default 60: a cold browser on a busy machine)\n"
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
         "       {\"id\":1,\"error\":\"<why>\"}   {\"line\":4,\"notice\":\"timeout\",\"callback\":\"cb1\"}\n"
         "  A line's refusal or notice names it by its \"id\", else by its \"line\" number.\n"
         "System events: state (value active|inactive|background), openURL (url, options),\n"
         "userActivity (activity), shortcutItem (item), deviceToken (token: hex),\n"
         "registerFailed (error), remoteNotification (userInfo, fetch), localNotification\n"
         "(notification: title, body, category, userInfo), memoryWarning, orientation\n"
         "(value 1-4), screenshot (file: a PNG of the whole window), terminate.\n"
         "World lines ({\"world\":\"<kind>\",...}, the simulated user and hardware; see docs/world.md):\n" +
         kinds +
         "\n"
         "  A line that drives something not shown yet waits for it (at most the await limit,\n"
         "  60 s by default).\n"
         "\n"
         "Without device.json the simulated device has its defaults: location services on,\n"
         "prompts answered \"allow\".\n"
         "\n"
         "Exit status: 0 the run went as asked; 1 the application could not start (standard\n"
         "error names the file and the fix); 2 wrong arguments; 3 an await, a world line's\n"
         "wait or the launch page's load did not end within the await limit; 4 a page of the\n"
         "application went wrong: an uncaught exception or unhandled rejection (also as the\n"
         "launch page loads), a page that could not be loaded or was answered an HTTP error,\n"
         "a quib.exec of a feature or action that does not exist, a call whose arguments\n"
         "could not be read (standard error names the web view and the call; 4 is said when\n"
         "3 would be too); 5 the start script has lines the program refused (their\n"
         "{\"error\"} answers are on standard output; said before 4 and 3; not with --stdio).\n"
         "A run ends once its input was read, the launch page's load has ended and the work\n"
         "they started has settled.\n";
}

// Goes through the arguments once, left to right. An option with a value checks the next argument
// and steps over it; a repeated option keeps its last value. The first bad argument ends the parse
// with `error` set and an empty result, and --help does not stop it, so a wrong argument after
// --help is still reported.
std::optional<VorlandOptions> VorlandProgram::parseArguments(const std::vector<std::string>& args, std::string& error) {
  VorlandOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--stdio") {
      o.stdio = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--screenshot") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = "--screenshot needs a file";
        return std::nullopt;
      }
      o.screenshot = args[++i];
    } else if (a == "--engine") {
      if (i + 1 >= args.size() || (args[i + 1] != "browser" && args[i + 1] != "recording")) {
        error = "--engine needs browser or recording";
        return std::nullopt;
      }
      o.engine = args[++i];
    } else if (a == "--await-limit") {
      int seconds = 0;
      const std::string* v = i + 1 < args.size() ? &args[i + 1] : nullptr;
      auto [end, ec] = v ? std::from_chars(v->data(), v->data() + v->size(), seconds) : std::from_chars_result{};
      // The missing value is tested first, so the result made up for it is not looked at. The
      // number must reach the end of the text: "30" passes, "60s" stops at the s and is refused,
      // and "0" is out of range.
      if (!v || ec != std::errc() || end != v->data() + v->size() || seconds < 1 || seconds > 3600) {
        error = "--await-limit needs a number of seconds from 1 to 3600";
        return std::nullopt;
      }
      o.awaitLimit = std::chrono::seconds(seconds);
      ++i;
    } else if (a == "--disk-budget") {
      auto bytes = i + 1 < args.size() ? parseSize(args[i + 1]) : std::nullopt;
      if (!bytes) {
        error = "--disk-budget needs a size such as 8M or 1G (from 1 byte to 1 TiB)";
        return std::nullopt;
      }
      o.diskBudget = *bytes;
      ++i;
    } else if (a == "--app" || a == "--sandbox") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        error = a + " needs a folder";
        return std::nullopt;
      }
      (a == "--app" ? o.appDir : o.sandboxDir) = args[++i];
    } else {
      error = "unknown argument \"" + a + "\"";
      return std::nullopt;
    }
  }
  return o;
}

// Reads a whole number and an optional unit, in either letter case. "8M" gives 8 with a shift of
// 20, so 8388608 bytes; "4096" has no unit and stays as it is. Zero, a sign, a fraction or other
// trailing text gives an empty result.
std::optional<uint64_t> VorlandProgram::parseSize(const std::string& text) {
  constexpr uint64_t kMax = uint64_t{1} << 40;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  std::string unit(end, text.data() + text.size());
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  int shift = 0;
  if (!unit.empty() && (unit[0] == 'K' || unit[0] == 'M' || unit[0] == 'G')) {
    shift = unit[0] == 'K' ? 10 : unit[0] == 'M' ? 20 : 30;
    unit.erase(0, 1);
    // K, KB and KiB mean the same 1024. The reduction happens only after a size letter, so "5IB"
    // is refused.
    if (unit == "IB") unit = "B";
  }
  if (!unit.empty() && unit != "B") return std::nullopt;
  // Compared before shifting, so the shift cannot overflow. For G the limit becomes 2^40 >> 30 =
  // 1024: "1024G" is accepted and "1025G" refused.
  if (n == 0 || n > (kMax >> shift)) return std::nullopt;
  return n << shift;
}

// Works in stages: get the pages' pictures, draw the window, write the file on a global queue,
// then report on the main thread. `then` gets an empty value on success and a message on failure.
// Without a window it is called at once, before this function returns.
void VorlandProgram::writeScreenshot(const std::string& file, std::function<void(std::optional<std::string>)> then) {
  rt::Ref<UIWindow> window = UIApplication::sharedApplication()->keyWindow();
  if (!window) return then("there is no window to look at");
  // Web views draw what the browser shows; dialogs, toasts and native views are views.
  // What cannot be pictured of a page is left white: the window is written as it stands.
  lmr_withPagePictures(window.get(), [window, file, then = std::move(then)](bool) {
    rt::Ref<UIImage> image = vor::renderView(window.get(), UIScreen::mainScreen()->scale());
    // Encoding and writing the file can be slow, so they leave the main thread free. The block
    // holds the image, the file name and the callback itself, as the caller may be long gone.
    vor::globalQueue().async([image, file, then] {
      auto written = vor::writePNG(image.get(), file);
      std::optional<std::string> error;
      if (!written.ok()) error = "cannot write " + file + ": " + written.error().message;
      vor::dispatchMain([then, error] { then(error); });
    });
  });
}

// Turns one "system" line into the matching application or delegate call. An empty result means
// the line was taken; a text is the reason it was refused. The line must already have a string
// under "system".
std::optional<std::string> VorlandProgram::handleSystemEvent(const vor::Json& line) {
  rt::Ref<UIApplication> ui = UIApplication::sharedApplication();
  auto* delegate = rt::cast<AppDelegate>(ui->delegate().get());
  if (!delegate) return "the application has no delegate";
  std::string name = line.at("system").get<std::string>();

  if (name == "state") {
    auto value = stringField(line, "value");
    // An empty optional equals none of these texts, so a missing or non-string value ends in the
    // refusal below.
    if (value == "active") {
      ui->transitionToState(UIApplicationStateActive);
    } else if (value == "inactive") {
      ui->transitionToState(UIApplicationStateInactive);
    } else if (value == "background") {
      ui->transitionToState(UIApplicationStateBackground);
    } else {
      return "\"value\" must be active, inactive or background";
    }
  } else if (name == "openURL") {
    auto url = stringField(line, "url");
    if (!url) return "\"url\" must be a string";
    const vor::Json* options = field(line, "options");
    delegate->applicationOpenURL(ui.get(), *url, options ? *options : vor::Json::object());
  } else if (name == "userActivity") {
    // A missing activity becomes an empty object and the delegate is called all the same. The
    // shortcut item, the userInfo and the local notification are treated alike.
    const vor::Json* a = field(line, "activity");
    delegate->applicationContinueUserActivity(ui.get(), rt::box(a ? *a : vor::Json::object()).get(), nullptr);
  } else if (name == "shortcutItem") {
    const vor::Json* item = field(line, "item");
    delegate->applicationPerformActionForShortcutItem(ui.get(), rt::box(item ? *item : vor::Json::object()).get(),
                                                      nullptr);
  } else if (name == "deviceToken") {
    auto hex = stringField(line, "token");
    // A missing token and text that does not decode both leave `bytes` empty and share one
    // refusal.
    auto bytes = hex ? vor::hexDecode(*hex) : std::nullopt;
    if (!bytes) return "\"token\" must be hexadecimal text";
    auto data = rt::make<NSData>(bytes->data(), bytes->size());
    delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui.get(), data.get());
  } else if (name == "registerFailed") {
    auto text = stringField(line, "error").value_or("registration failed");
    auto error = NSError::errorWithDomain(NSCocoaErrorDomain, 3010, {{"NSLocalizedDescription", text}});
    delegate->applicationDidFailToRegisterForRemoteNotificationsWithError(ui.get(), error.get());
  } else if (name == "remoteNotification") {
    const vor::Json* info = field(line, "userInfo");
    auto boxed = rt::box(info ? *info : vor::Json::object());
    const vor::Json* fetch = field(line, "fetch");
    // Only JSON true picks the fetch variant. A missing key, false or another type such as 1 goes
    // to the plain one.
    if (fetch && fetch->is_boolean() && fetch->get<bool>()) {
      delegate->applicationDidReceiveRemoteNotificationFetch(ui.get(), boxed.get(), nullptr);
    } else {
      delegate->applicationDidReceiveRemoteNotification(ui.get(), boxed.get());
    }
  } else if (name == "localNotification") {
    const vor::Json* n = field(line, "notification");
    delegate->applicationDidReceiveLocalNotification(ui.get(),
                                                     UILocalNotification::fromJson(n ? *n : vor::Json::object()).get());
  } else if (name == "memoryWarning") {
    ui->simulateMemoryWarning();
  } else if (name == "orientation") {
    const vor::Json* v = field(line, "value");
    // The type is tested before the value is read, and the range keeps the cast below within the
    // four orientations. A value such as 2.0 is a floating number and is refused.
    if (!v || !v->is_number_integer() || v->get<int64_t>() < 1 || v->get<int64_t>() > 4) {
      return "\"value\" must be an orientation from 1 to 4";
    }
    ui->setStatusBarOrientation(static_cast<UIInterfaceOrientation>(v->get<int64_t>()));
  } else if (name == "screenshot") {
    auto file = stringField(line, "file");
    if (!file || file->empty()) return "\"file\" must name the PNG file to write";
    // The channel's next line waits for the picture; the main thread does not.
    LMRPageChannel::Answer answer = LMRPageChannel::deferAnswer();
    // This function reports success before the picture exists. A failed write comes later through
    // `answer`, which can be empty and is therefore tested.
    writeScreenshot(*file, [answer](std::optional<std::string> error) {
      if (answer) answer(error);
    });
  } else if (name == "terminate") {
    ui->terminate();
  } else {
    return "unknown system event \"" + name + "\"";
  }
  return std::nullopt;
}

// Picks the exit status and, if `lastLine` is given, writes the sentence that explains it. With no
// refusal, page error or timeout it returns before touching `lastLine`.
int VorlandProgram::statusOf(const Outcome& o, std::string* lastLine) {
  namespace status = vor::exitstatus;
  // The order of these pushes is the precedence: the first entry becomes the status. Two page
  // errors and one timeout give {4, 3}, so the run ends with 4.
  std::vector<int> happened;
  if (o.refusedLines > 0) happened.push_back(status::kScriptRefused);
  if (o.pageErrors > 0) happened.push_back(status::kPageErrors);
  if (o.timeouts > 0) happened.push_back(status::kTimedOut);
  if (happened.empty()) return status::kOk;
  if (!lastLine) return happened.front();
  auto count = [](size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
  std::string text = "vorland: exit status " + std::to_string(happened.front());
  for (size_t i = 1; i < happened.size(); ++i) {
    // Adds the other statuses in one pair of brackets: {4, 3} reads "4 (and 3)" and {5, 4, 3}
    // reads "5 (and 4 and 3)".
    text += (i == 1 ? " (and " : " and ") + std::to_string(happened[i]) + (i + 1 == happened.size() ? ")" : "");
  }
  text += ": ";
  // A page's error first: it is the likelier cause of what came after it.
  std::vector<std::string> causes;
  if (o.pageErrors > 0) {
    causes.push_back("the application's pages went wrong (" + count(o.pageErrors, "page error", "page errors") +
                     "; the first: " + o.firstPageError + ")");
  }
  if (o.refusedLines > 0) {
    causes.push_back("the start script had " + count(o.refusedLines, "line", "lines") +
                     " refused (each answered {\"error\"} on standard output; the first: " + o.firstRefusal + ")");
  }
  if (o.timeouts > 0) {
    std::string waits = count(o.timeouts, "wait", "waits") + " ran out at the await limit (" +
                        std::to_string(o.awaitLimit.count()) + " s); the first: " + o.firstTimeout;
    // Lines are left unrun after a wait has run out, so their count is told as part of the timeout
    // and not as a cause of its own.
    if (o.notRun > 0) waits += "; " + count(o.notRun, "later line that would wait was", "later lines that would wait were") + " not run";
    causes.push_back(waits);
  }
  for (size_t i = 0; i < causes.size(); ++i) text += (i ? "; and " : "") + causes[i];
  *lastLine = text;
  return happened.front();
}

int VorlandProgram::sayOutcome(const Outcome& outcome) {
  std::string line;
  int status = statusOf(outcome, &line);
  // Every status but 0 says why in the run's last line on standard error, --quiet or not.
  if (status != vor::exitstatus::kOk) LMRLOG::NSLog(line);
  return status;
}

// Runs the application once, from launch to clean-up, and returns the exit status. It blocks the
// calling thread, which becomes the application's main thread, and undoes its process-wide
// settings at the end so that it can be called again in the same process.
int VorlandProgram::run(int argc, char** argv, const VorlandOptions& options, const std::string& defaultAppDir) {
  struct State {
    std::shared_ptr<LMRPageChannel> channel;
    std::thread reader;
    // The input thread polls the first end; run() writes one byte to the second after the main
    // loop, to wake it from a poll without a timeout.
    int stop[2] = {-1, -1};
    // Set on the main thread before the reader starts. The reader gets its own copy, so this needs
    // no lock, unlike startFailed below, which the reader may set itself.
    bool loaded = false;
    // The launch page or the start script cannot be used.
    std::atomic<bool> startFailed{false};
    std::string screenshot;
    vor::NotificationCenter::Token observer = 0;
    vor::NotificationCenter::Token terminateObserver = 0;
  };
  // Shared, because the observer's closure, the queued block and the reader thread each hold it
  // and do not end in a fixed order.
  auto state = std::make_shared<State>();
  state->screenshot = options.screenshot;
  // Made before any process-wide setting is changed, so this early return has nothing to undo.
  // Close-on-exec keeps both ends out of programs started later, such as the browser.
  if (::pipe2(state->stop, O_CLOEXEC) != 0) {
    LMRLOG::NSLog("vorland: cannot make a pipe");
    return 1;
  }
  bool browser = options.engine == "browser";
  // A missing browser is not a failed start: the run goes on in the recording engine, after a note
  // on standard error.
  if (browser && LMRBrowser::executable().empty()) {
    std::fputs("vorland: chromium-headless-shell is not installed; pages run in the recording engine\n", stderr);
    browser = false;
  }
  LMRWebEngine::setBackend(browser ? LMRWebEngine::Backend::Browser : LMRWebEngine::Backend::Recording);
  LMRWebEngine::setPageDiagnostics(!options.quiet);
  // FFmpeg's own level is information; quiet keeps its chatter out of the program's lines.
  vor::media::setFFmpegLogLevel(options.verbose ? 32 : -8);
  // Before the launch: setting the sandbox's root measures it against the budget.
  vor::SandboxBudget::setLimit(options.diskBudget);
  // The simulated device's defaults, for an application without device.json (the core
  // applies the application's own profile over them).
  (void)vor::SimulatedDevice::applyProfile(vor::Json::object());
  state->channel = std::make_shared<LMRPageChannel>(
      [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
      },
      [] { std::fflush(stdout); },
      [](LMRPageChannel::Parts parts, bool lineEnds) {
        // A line may arrive in several calls, so the newline is written only when the call says
        // the line ends.
        for (std::string_view p : parts) std::fwrite(p.data(), 1, p.size(), stdout);
        if (lineEnds) std::fputc('\n', stdout);
      });
  state->channel->setAwaitLimit(options.awaitLimit);
  // A script that does not wait for its page would otherwise end the run before the
  // launch page has run: its failure, or what it throws as it loads, would go unseen.
  state->channel->setInputEndWaitsFor([]() -> std::optional<std::string> {
    // An empty result means there is nothing to wait for; a text names what the end of the input
    // is waiting on. A missing application, window, frame or engine counts as nothing, so a launch
    // that got no page cannot hold the run open.
    rt::Ref<LMRAppContext> app = LMRAppContext::active();
    if (!app || !app->appWindow()) return std::nullopt;
    rt::Ref<LMRCoreAppFrame> frame = app->appWindow()->getFrameByIDWithOutClosing(app->appInfo()->appID());
    LMRWebEngine* engine = frame ? frame->webEngine() : nullptr;
    if (!engine || !engine->isLoading()) return std::nullopt;
    return "the load of the launch page " + engine->pageurl();
  });
  // Must be set before UIApplicationMain, because the launch reads it. The core then shares the
  // channel, which is why the configuration is emptied again at the end.
  LMRCore::setLaunchConfiguration(
      {options.appDir.empty() ? defaultAppDir : options.appDir, options.sandboxDir, state->channel});
  // A terminate stops the main loop, and the application's end is announced only once
  // the loop has run out: the channel stops reading now, so the line after it is never
  // read into an application that is going away.
  LMRPageChannel::setSystemEventHandler([channel = state->channel](const vor::Json& line) {
    auto error = handleSystemEvent(line);
    // Closes only when the terminate was accepted; a refused one leaves the channel reading.
    if (!error && line.at("system") == "terminate") channel->close();
    return error;
  });

  // Lines read after the application ended (a "terminate" event before the input's
  // end) would never be answered: the channel stops reading and waiting.
  state->terminateObserver = vor::NotificationCenter::defaultCenter().addObserver(
      state.get(), UIApplicationWillTerminateNotification, nullptr,
      [channel = state->channel](const vor::Notification&) { channel->close(); });

  bool stdio = options.stdio;
  // The first did-become-active comes at the end of the launch; the core's start is
  // already queued then, so the channel begins after it.
  state->observer = vor::NotificationCenter::defaultCenter().addObserver(
      state.get(), UIApplicationDidBecomeActiveNotification, nullptr, [state, stdio](const vor::Notification&) {
        // Works once. A later "state" line can make the application active again, and assigning a
        // second thread to `reader` while the first is joinable would end the process.
        vor::NotificationCenter::defaultCenter().removeObserver(state->observer);
        vor::dispatchMain([state, stdio] {
          rt::Ref<LMRAppContext> app = LMRAppContext::active();
          // Without an active application this stays false. The reader still starts, skips the
          // input and terminates, and the run returns the cannot-start status.
          state->loaded = static_cast<bool>(app);
          std::string script;
          // The core has said why already.
          if (app && LMRCore::launchProblem(*app)) state->startFailed = true;
          if (app && !stdio && !state->startFailed) {
            // Checks in turn that the entry is a string, that it lies inside the application
            // folder and that it can be read; a failure is logged with what to change. Having no
            // "start_script" is not an error: `script` stays empty and nothing is fed.
            auto s = app->manifest().find("start_script");
            std::string manifest = app->workRootPath() + "/manifest.json";
            if (s != app->manifest().end() && !s->is_string()) {
              LMRLOG::NSLog("vorland: \"start_script\" in " + manifest + " must be a file name inside the application folder");
              state->startFailed = true;
            } else if (s != app->manifest().end()) {
              auto inside = KWPathUtil::appFolderPath(app->workRootPath(), s->get<std::string>());
              if (!inside) {
                LMRLOG::NSLog("vorland: the start script \"" + s->get<std::string>() +
                              "\" is not inside the application folder " + app->workRootPath() +
                              "; set \"start_script\" in " + manifest + " to a file of that folder");
                state->startFailed = true;
              } else if (::access(inside->c_str(), R_OK) != 0) {
                LMRLOG::NSLog("vorland: cannot read the start script " + *inside + "; create it, or set \"start_script\" in " +
                              manifest + " to a file of the application folder");
                state->startFailed = true;
              }
              script = inside.value_or(std::string());
            }
          }
          bool failed = state->startFailed;
          // Started even after a failed start, because its last step is what ends the main loop.
          // The captured `loaded` is narrower than the field: it is true only with an application
          // and no failure so far.
          state->reader = std::thread([state, stdio, script, loaded = state->loaded && !failed] {
            if (loaded && stdio) {
              serveFd(*state->channel, STDIN_FILENO, state->stop[0]);
            } else if (loaded && !script.empty()) {
              // Set before the first byte is fed, and for a script only. A file's end can be read
              // long before the callbacks its lines await have come, so those waits must go on
              // past it. After one has timed out, later lines that would wait are skipped, not
              // each held for the full limit.
              state->channel->setAwaitsOutliveInput(true);
              state->channel->setStopsWaitingAfterTimeout(true);
              int fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
              // The earlier access() check does not promise that the file is still there, so a
              // failed open is reported as a failed start too.
              if (fd < 0) {
                LMRLOG::NSLog("vorland: cannot read the start script " + script);
                state->startFailed = true;
              } else {
                serveFd(*state->channel, fd, state->stop[0]);
                ::close(fd);
              }
            }
            // Runs on the main thread, where the application is ended. The picture comes first and
            // the terminate waits in its callback, so the window still exists when it is drawn. A
            // failed screenshot is logged and the run ends all the same, without a change of exit
            // status.
            LMRCore::runInMainThread([shot = state->screenshot] {
              auto end = [] { UIApplication::sharedApplication()->terminate(); };
              if (shot.empty()) return end();
              writeScreenshot(shot, [end](std::optional<std::string> error) {
                if (error) LMRLOG::NSLog("vorland: --screenshot: " + *error);
                end();
              });
            });
          });
        });
      });

  // SIGINT and SIGTERM end the run as a "terminate" event does, so the browser, its
  // profile and the application's work go as at a normal end; heard until the end of
  // the run, the clean-up too.
  vor::interrupts::RunScope interrupts([] {
    LMRCore::runInMainThread([] { UIApplication::sharedApplication()->terminate(); });
  });
  // Blocks until the application terminates. What the launch reads has to be set above this line;
  // below it the main loop no longer runs.
  int rc = UIApplicationMain(argc, argv, nullptr, "AppDelegate");
  // Work still running when the application ended first (a terminate, a signal) is
  // cut too, and has a moment to take back what it wrote.
  if (!LMRCore::waitForBackgroundIdle(vor::Duration(0)) || !vor::waitGlobalQueuesIdle(vor::Duration(0))) {
    // The zero-length waits above only ask whether work is left. The flag goes up before the
    // longer waits, so that work still running can notice it within the grace time.
    LMRCore::setWorkCut(true);
    (void)LMRCore::waitForBackgroundIdle(LMRPageChannel::kCutWorkGrace);
    (void)vor::waitGlobalQueuesIdle(LMRPageChannel::kCutWorkGrace);
  }
  // Counted before the shutdowns below, so whatever they stir up in pages or waits cannot change
  // this run's outcome.
  size_t timeouts = state->channel->timeoutCount();
  size_t pageErrors = state->channel->pageErrorCount();
  std::string firstTimeout = state->channel->firstTimeout(), firstPageError = state->channel->firstPageError();
  // On --stdio the peer reads each refusal as it comes; a start script has no reader.
  size_t refusedLines = options.stdio ? 0 : state->channel->refusedLineCount();
  std::string firstRefusal = state->channel->firstRefusal();
  size_t notRun = state->channel->notRunLineCount();
  LMRBrowser::shared().shutdown();
  // Native pages' modules go with the application, and reports still in flight with them.
  LMRModuleRegistry::destroyAllPages();
  NSURLSession::sharedSession().shutdown();
  // The application may end before its input does (a "terminate" event): stop reading
  // and waiting.
  state->channel->close();
  (void)!::write(state->stop[1], "x", 1);
  // Closing the channel releases a reader waiting in serveInput(), and the byte in the pipe
  // releases one asleep in poll(); without both this join could hang. The thread is not joinable
  // if the application ended before it became active.
  if (state->reader.joinable()) state->reader.join();
  // Done after the join, so the reader can add no more output behind it.
  std::fflush(stdout);
  // Work the ended application left on the main loop (its last answers, layout passes,
  // timers, the reader's own terminate) must not run in a later run in this process.
  vor::RunLoop::main().discardPendingWork();
  ::close(state->stop[0]);
  ::close(state->stop[1]);
  // Already removed in a normal run; this covers one that ended before the first activation.
  vor::NotificationCenter::defaultCenter().removeObserver(state->observer);
  vor::NotificationCenter::defaultCenter().removeObserver(state->terminateObserver);
  // The handler and the launch configuration both hold the channel, so both are emptied before it
  // is released. The calls around them put back the process-wide settings made before the launch.
  LMRPageChannel::setSystemEventHandler(nullptr);
  LMRCore::setLaunchConfiguration({});
  LMRWebEngine::setBackend(LMRWebEngine::Backend::Recording);
  LMRWebEngine::setPageDiagnostics(true);
  vor::SandboxBudget::setLimit(0);
  // Closures may still hold `state`, so the channel is let go here instead of whenever the last of
  // them disappears.
  state->channel.reset();
  vor::SimulatedDevice::stop();
  LMRCore::setWorkCut(false);
  // Interrupted: the shell's convention, 128 and the signal's number.
  if (int sig = interrupts.caught()) {
    LMRLOG::NSLog("vorland: exit status " + std::to_string(128 + sig) + ": " + vor::interrupts::name(sig) +
                  " ended the run");
    return 128 + sig;
  }
  // A failed start outranks the main loop's own code, and that outranks what happened in the
  // pages. An application that ended before it was found active counts as not started.
  if (!state->loaded || state->startFailed) return vor::exitstatus::kCannotStart;
  if (rc != 0) return rc;
  // The values are matched to the fields of Outcome by position, so a change in the order there
  // must be made here too.
  return sayOutcome({refusedLines, firstRefusal, pageErrors, firstPageError, timeouts, firstTimeout, notRun,
                     options.awaitLimit});
}
