#include "core/web/LMRDevTools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/base/QXJSON.h"

extern char** environ;

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The browser's messages nest no deeper than page values do; the value cap keeps a
// hostile page's huge value from costing more than a bounded multiple of its text.
constexpr size_t kMaxMessageValues = size_t{1} << 22;
constexpr int kExitCheckMs = 200;
// What is kept of a skipped console event's end: its context and session (the stack
// trace after its arguments is a few KiB at most).
constexpr size_t kSkipTailBytes = 64 << 10;

// The browser writes a message's method first: a console event is known by its start.
bool isConsoleEvent(std::string_view message) {
  std::string_view head = message.substr(0, 64);
  return head.find("\"Runtime.consoleAPICalled\"") != std::string_view::npos ||
         head.find("\"Runtime.exceptionThrown\"") != std::string_view::npos;
}

// The session a skipped message belonged to, from its last bytes ("sessionId" comes
// last), or "".
std::string sessionOfTail(std::string_view tail) {
  constexpr std::string_view key = "\"sessionId\":\"";
  size_t at = tail.rfind(key);
  if (at == std::string_view::npos) return {};
  size_t from = at + key.size(), to = tail.find('"', from);
  if (to == std::string_view::npos) return {};
  std::string id(tail.substr(from, to - from));
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  }
  return id;
}

}  // namespace

int64_t LMRDevTools::consoleContextOf(std::string_view message) {
  // Page text sits in JSON strings, where a quote is escaped: a quote after a comma is
  // the protocol's own key. The context follows the message's arguments, so it is
  // sought from the end.
  constexpr std::string_view key = ",\"executionContextId\":";
  size_t at = message.rfind(key);
  if (at == std::string_view::npos) return 0;
  int64_t id = 0;
  for (size_t i = at + key.size(); i < message.size() && std::isdigit(static_cast<unsigned char>(message[i])); ++i) {
    if (id > (INT64_MAX - 9) / 10) return 0;
    id = id * 10 + (message[i] - '0');
  }
  return id;
}

std::unique_ptr<LMRDevTools> LMRDevTools::launch(const std::string& executable, const std::vector<std::string>& args,
                                                 std::string& error) {
  // Sockets rather than pipes: a write to a browser that died fails with EPIPE instead
  // of raising SIGPIPE (MSG_NOSIGNAL).
  int toBrowser[2], fromBrowser[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toBrowser) != 0) {
    error = std::string("cannot make the browser's pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromBrowser) != 0) {
    error = std::string("cannot make the browser's pipe: ") + std::strerror(errno);
    ::close(toBrowser[0]);
    ::close(toBrowser[1]);
    return nullptr;
  }
  std::vector<std::string> argv{executable};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t parent = ::getpid();
  // The program holds SIGINT and SIGTERM blocked in its threads; a blocked mask would
  // pass to the browser.
  sigset_t unblocked;
  sigemptyset(&unblocked);

  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    // dup2 onto 3 and 4 clears close-on-exec; the sources may sit on 3 or 4 themselves.
    int in = ::fcntl(toBrowser[1], F_DUPFD_CLOEXEC, 10);
    int out = ::fcntl(fromBrowser[1], F_DUPFD_CLOEXEC, 10);
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    ::execve(executable.c_str(), cargv.data(), environ);
    ::_exit(127);
  }
  if (devnull >= 0) ::close(devnull);
  ::close(toBrowser[1]);
  ::close(fromBrowser[1]);
  if (pid < 0) {
    error = std::string("cannot start the browser: ") + std::strerror(errno);
    ::close(toBrowser[0]);
    ::close(fromBrowser[0]);
    return nullptr;
  }
  return std::make_unique<LMRDevTools>(toBrowser[0], fromBrowser[0], pid);
}

LMRDevTools::LMRDevTools(int writeFd, int readFd, pid_t pid) : writeFd_(writeFd), readFd_(readFd), child_(pid) {
  if (::pipe2(wakeFd_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFd_[0] = wakeFd_[1] = -1;
}

LMRDevTools::~LMRDevTools() {
  close();
  closeFd(writeFd_);
  closeFd(readFd_);
  closeFd(wakeFd_[0]);
  closeFd(wakeFd_[1]);
}

std::string LMRDevTools::lateError(const std::string& method, std::chrono::milliseconds timeout) {
  // Seconds with at most three decimals, trailing zeros dropped: "10 s", "0.05 s".
  std::string s = std::to_string(timeout.count() / 1000);
  if (int64_t ms = timeout.count() % 1000) {
    std::string frac = std::to_string(1000 + ms).substr(1);
    while (frac.back() == '0') frac.pop_back();
    s += "." + frac;
  }
  return "the browser did not answer \"" + method + "\" within " + s + " s";
}

void LMRDevTools::start() { reader_ = std::thread([this] { readLoop(); }); }

uint64_t LMRDevTools::send(const std::string& method, vor::Json params, const std::string& sessionId,
                           Completion completion, std::chrono::milliseconds timeout) {
  uint64_t id;
  {
    vor::MutexLock g(mutex_);
    id = nextId_++;
  }
  vor::Json message = {{"id", id}, {"method", method}, {"params", params.is_null() ? vor::Json::object() : params}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  std::string bytes = message.dump(-1, ' ', false, vor::Json::error_handler_t::replace);
  bytes.push_back('\0');
  bool wake = false;
  {
    vor::MutexLock g(mutex_);
    if (ended_) {
      g.unlock();
      if (completion) completion(vor::Json(), "the browser is not running");
      return id;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pending_[id] = {std::move(completion), deadline, method, timeout, sessionId};
    // Only a deadline before the reader's next wake-up needs one of its own: a command
    // per page call would otherwise wake the reader for nothing.
    wake = deadline < readerWakesAt_;
  }
  if (wake && wakeFd_[1] >= 0) (void)!::write(wakeFd_[1], "d", 1);
  if (!writeAll(bytes)) {
    Completion c;
    {
      vor::MutexLock g(mutex_);
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        c = std::move(it->second.completion);
        pending_.erase(it);
      }
    }
    if (c) c(vor::Json(), "the browser's pipe is closed");
  }
  return id;
}

std::pair<vor::Json, std::string> LMRDevTools::call(const std::string& method, vor::Json params,
                                                    const std::string& sessionId, std::chrono::milliseconds timeout) {
  if (onReaderThread()) return {vor::Json(), "a command cannot wait on the browser's own thread"};
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    vor::Json result;
    std::string error;
  };
  auto slot = std::make_shared<Slot>();
  send(
      method, std::move(params), sessionId,
      [slot](vor::Json result, const std::string& error) {
        std::lock_guard<std::mutex> g(slot->m);
        slot->result = std::move(result);
        slot->error = error;
        slot->done = true;
        slot->cv.notify_all();
      },
      timeout);
  std::unique_lock<std::mutex> g(slot->m);
  // The reader expires the command at its deadline; the margin only guards a reader
  // that is itself stuck.
  if (!slot->cv.wait_for(g, timeout + std::chrono::seconds(1), [&] { return slot->done; })) {
    return {vor::Json(), lateError(method, timeout)};
  }
  return {std::move(slot->result), slot->error};
}

bool LMRDevTools::writeAll(const std::string& bytes) {
  vor::MutexLock g(writeMutex_);
  if (writeFd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(writeFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOTSOCK) n = ::write(writeFd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void LMRDevTools::dropConsoleEvent(size_t bytes, const std::string& sessionId) {
  if (!onEvent_) return;
  vor::Json params = {
      {"type", "warning"},
      {"args", vor::Json::array({vor::Json{
                   {"type", "string"},
                   {"value", "a console message of " + std::to_string(bytes) + " bytes was dropped (at most " +
                                 std::to_string(kMaxConsoleEventBytes) + " are carried)"}}})}};
  onEvent_(sessionId, "Runtime.consoleAPICalled", params);
}

void LMRDevTools::readLoop() {
  std::string buffer;
  size_t scanned = 0;
  // While a console event too large to carry is skipped: its size so far and its last
  // bytes.
  bool skipping = false;
  size_t skipped = 0;
  std::string skipTail;
  char chunk[1 << 16];
  for (;;) {
    int waitMs = -1;
    {
      vor::MutexLock g(mutex_);
      auto now = std::chrono::steady_clock::now();
      for (const auto& [id, p] : pending_) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count() + 1;
        if (ms < 0) ms = 0;
        if (waitMs < 0 || ms < waitMs) waitMs = static_cast<int>(ms);
      }
      // The browser's helpers may keep the pipe open after it died: its exit is watched
      // too.
      if (pid() > 0 && (waitMs < 0 || waitMs > kExitCheckMs)) waitMs = kExitCheckMs;
      readerWakesAt_ = waitMs < 0 ? std::chrono::steady_clock::time_point::max()
                                  : now + std::chrono::milliseconds(waitMs);
    }
    pollfd p[2] = {{readFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    int r = ::poll(p, wakeFd_[0] >= 0 ? 2 : 1, waitMs);
    if (r == 0 && reapIfEnded()) return end("the browser ended unexpectedly");
    if (r < 0 && errno != EINTR) return end("the browser's pipe failed");
    if (closing_) return end("the browser was closed");
    if (p[1].revents & POLLIN) {
      char drain[64];
      while (::read(wakeFd_[0], drain, sizeof drain) > 0) {
      }
    }
    expire(std::chrono::steady_clock::now());
    if (r <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::read(readFd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return end("the browser ended unexpectedly");
    std::string_view got(chunk, static_cast<size_t>(n));
    if (skipping) {
      size_t nul = got.find('\0');
      size_t part = nul == std::string_view::npos ? got.size() : nul;
      skipped += part;
      skipTail.append(got.substr(0, part));
      if (skipTail.size() > kSkipTailBytes) skipTail.erase(0, skipTail.size() - kSkipTailBytes);
      if (nul == std::string_view::npos) continue;
      skipping = false;
      got.remove_prefix(nul + 1);
      std::string session = sessionOfTail(std::string_view(skipTail).substr(skipTail.size() > 512 ? skipTail.size() - 512 : 0));
      int64_t context = consoleContextOf(skipTail);
      if (!consoleFilter_ || context == 0 || consoleFilter_(session, context)) dropConsoleEvent(skipped, session);
    }
    buffer.append(got);
    size_t start = 0;
    for (;;) {
      size_t nul = buffer.find('\0', scanned);
      if (nul == std::string::npos) break;
      std::string_view message = std::string_view(buffer).substr(start, nul - start);
      // A frame that may not call has no console of ours: its messages are not parsed.
      bool unwanted = consoleFilter_ && isConsoleEvent(message) &&
                      !consoleFilter_(sessionOfTail(message.substr(message.size() > 512 ? message.size() - 512 : 0)),
                                      consoleContextOf(message));
      if (!unwanted) dispatch(message);
      start = nul + 1;
      scanned = start;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
    if (buffer.size() > kMaxConsoleEventBytes && isConsoleEvent(buffer)) {
      skipping = true;
      skipped = buffer.size();
      skipTail = buffer.substr(buffer.size() - kSkipTailBytes);
      std::string().swap(buffer);
      scanned = 0;
      continue;
    }
    if (buffer.size() > kMaxMessageBytes) return end("the browser sent a message that is too large");
  }
}

void LMRDevTools::dispatch(std::string_view text) {
  auto parsed = qx_parseJSON(text, kMaxMessageValues);
  if (!parsed || !parsed.value().is_object()) return;  // not ours to understand
  vor::Json& m = parsed.value();
  auto id = m.find("id");
  if (id != m.end() && id->is_number_unsigned()) {
    Completion completion;
    {
      vor::MutexLock g(mutex_);
      auto it = pending_.find(id->get<uint64_t>());
      if (it == pending_.end()) return;  // expired already
      completion = std::move(it->second.completion);
      pending_.erase(it);
    }
    if (!completion) return;
    auto err = m.find("error");
    if (err != m.end()) {
      std::string text = err->is_object() && err->contains("message") && (*err)["message"].is_string()
                             ? (*err)["message"].get<std::string>()
                             : err->dump();
      completion(vor::Json(), text.empty() ? "the browser refused the command" : text);
    } else {
      auto res = m.find("result");
      completion(res != m.end() ? std::move(*res) : vor::Json::object(), std::string());
    }
    return;
  }
  auto method = m.find("method");
  if (method == m.end() || !method->is_string() || !onEvent_) return;
  auto session = m.find("sessionId");
  std::string sessionId = session != m.end() && session->is_string() ? session->get<std::string>() : std::string();
  auto params = m.find("params");
  vor::Json empty = vor::Json::object();
  onEvent_(sessionId, method->get<std::string>(), params != m.end() ? *params : empty);
}

void LMRDevTools::expire(std::chrono::steady_clock::time_point now) {
  std::vector<std::pair<Completion, std::string>> late;  // with the error each gets
  {
    vor::MutexLock g(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline <= now) {
        late.emplace_back(std::move(it->second.completion), lateError(it->second.method, it->second.timeout));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [c, error] : late) {
    if (c) c(vor::Json(), error);
  }
}

void LMRDevTools::failSession(const std::string& sessionId, const std::string& why) {
  if (sessionId.empty()) return;
  std::vector<Completion> failed;
  {
    vor::MutexLock g(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.sessionId == sessionId) {
        failed.push_back(std::move(it->second.completion));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : failed) {
    if (c) c(vor::Json(), why);
  }
}

void LMRDevTools::end(const std::string& why) {
  std::map<uint64_t, Pending> pending;
  {
    vor::MutexLock g(mutex_);
    if (ended_) return;
    ended_ = true;
    pending.swap(pending_);
  }
  alive_ = false;
  for (auto& [id, p] : pending) {
    if (p.completion) p.completion(vor::Json(), why);
  }
  if (onEnd_ && !closing_) onEnd_(why);
}

void LMRDevTools::close() {
  if (closing_.exchange(true)) return;
  if (wakeFd_[1] >= 0) (void)!::write(wakeFd_[1], "c", 1);
  if (reader_.joinable()) {
    if (std::this_thread::get_id() == reader_.get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  end("the browser was closed");
  {
    vor::MutexLock g(writeMutex_);
    // The browser ends on its own when its pipe closes; a browser that does not is
    // killed.
    if (writeFd_ >= 0) ::shutdown(writeFd_, SHUT_RDWR);
  }
  for (int i = 0; i < 50 && pid() > 0; ++i) {
    if (reapIfEnded()) return;
    ::usleep(10000);
  }
  vor::MutexLock g(childMutex_);
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }
}

bool LMRDevTools::reapIfEnded() {
  vor::MutexLock g(childMutex_);
  if (child_ <= 0 || ::waitpid(child_, nullptr, WNOHANG) != child_) return false;
  child_ = -1;
  return true;
}

void LMRDevTools::terminate() {
  vor::MutexLock g(childMutex_);
  if (child_ > 0) ::kill(child_, SIGKILL);
}
