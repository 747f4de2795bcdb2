// The `vorland` program run as a child process with pipes on its standard input,
// output and error, for end-to-end tests; pages run in the recording engine unless the
// arguments name one. Reads wait with a bounded real-time limit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/testing/HangBound.h"
#include "VorBuildPaths.h"

extern char** environ;

class VorlandProcess {
 public:
  // `env` entries ("NAME=value") replace the inherited ones of the same name.
  explicit VorlandProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> all{VORLAND_BINARY};
    // Pages run in the recording engine unless a test asks for the browser: most tests
    // drive the channel, and a browser per test would only cost time.
    if (std::find(args.begin(), args.end(), "--engine") == args.end()) {
      all.insert(all.end(), {"--engine", "recording"});
    }
    // Under the sanitizers on a loaded machine a start page or a bitmap can take minutes:
    // the hang bound, not the interactive limit; a test that is about the limit gives its
    // own.
    if (std::find(args.begin(), args.end(), "--await-limit") == args.end()) {
      all.insert(all.end(), {"--await-limit", "180"});
    }
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      bool replaced = false;
      for (const auto& mine : env) replaced = replaced || v.substr(0, v.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
      if (!replaced) vars.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, VORLAND_BINARY, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~VorlandProcess() {
    closeInput();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  VorlandProcess(const VorlandProcess&) = delete;
  VorlandProcess& operator=(const VorlandProcess&) = delete;

  bool started() const { return pid_ > 0; }

  void send(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    size_t n = text.size();
    while (n > 0) {
      ssize_t w = ::write(in_, p, n);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of standard output, or nothing at its end or after `limit` (which
  // bounds a hang: a sanitized program on a loaded machine is slow to answer).
  std::optional<std::string> readLine(std::chrono::milliseconds limit = vor::kTestHangBound) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t nl = outBuffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = outBuffer_.substr(0, nl);
        outBuffer_.erase(0, nl + 1);
        return line;
      }
      if (outClosed_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      // Standard error is read along, so a talkative child never blocks on it.
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (::poll(p, errOpen_ ? 2 : 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      if (errOpen_ && (p[1].revents & (POLLIN | POLLHUP))) {
        ssize_t r = ::read(err_, buf, sizeof buf);
        if (r <= 0) {
          errOpen_ = false;
        } else {
          errBuffer_.append(buf, static_cast<size_t>(r));
        }
      }
      if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
      ssize_t r = ::read(out_, buf, sizeof buf);
      if (r <= 0) {
        outClosed_ = true;
      } else {
        outBuffer_.append(buf, static_cast<size_t>(r));
      }
    }
  }

  // Closes the input, reads the rest of the output and waits for the exit (bounded by
  // the output's end). Returns the exit status, or -1 when the program did not end. A whole
  // run with the browser can take minutes under the sanitizers on a loaded machine.
  int finish(std::vector<std::string>* rest = nullptr, std::chrono::milliseconds limit = std::chrono::minutes(5)) {
    closeInput();
    return awaitExit(rest, limit);
  }

  // Sends `sig` with the input still open, then waits for the exit as `finish` does.
  int interrupt(int sig, std::chrono::milliseconds limit = vor::kTestHangBound) {
    signal(sig);
    return awaitExit(nullptr, limit);
  }
  // Sends `sig` and goes on.
  void signal(int sig) {
    if (pid_ > 0 && !exited_) ::kill(pid_, sig);
  }
  // The signal that ended the program (the exit status is then -1), or 0.
  int endedBySignal() const { return endedBy_; }

  const std::string& errors() const { return errBuffer_; }
  // The program's peak resident memory, once `finish` has seen it exit.
  long peakKiB() const { return peakKiB_; }
  // Whether standard output has ended (the program closed it or exited).
  bool outputEnded() const { return outClosed_; }

 private:
  int awaitExit(std::vector<std::string>* rest, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (auto line = readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now()))) {
      if (rest) rest->push_back(*line);
    }
    if (!outClosed_) return -1;
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    peakKiB_ = usage.ru_maxrss;
    exited_ = true;
    drainErrors();
    if (WIFSIGNALED(status)) endedBy_ = WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void drainErrors() {
    char buf[4096];
    while (errOpen_) {
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return;
      ssize_t r = ::read(err_, buf, sizeof buf);
      if (r <= 0) return;
      errBuffer_.append(buf, static_cast<size_t>(r));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool outClosed_ = false, exited_ = false, errOpen_ = true;
  long peakKiB_ = 0;
  int endedBy_ = 0;
  std::string outBuffer_, errBuffer_;
};

// A fresh folder in the temporary folder (a sandbox, an application), removed with
// everything in it at the end of its scope.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorland-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data())) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "mkdtemp failed";
    }
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
