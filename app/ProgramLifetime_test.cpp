// The whole program started and stopped twice in one process: each run must answer
// its pages, leave no thread behind beyond the global pool's idle workers, and release
// every object it made, so that the second run starts as fresh as the first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "app/VorlandProgram.h"
#include "core/engine/KXPlugin.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/engine/LMRFeatureManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"

namespace fs = std::filesystem;

namespace {

// Bounds a hang of the program's threads, never a speed: a loaded machine may leave a
// thread unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

size_t processThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Threads that are not the global pool's (which may linger while idle).
size_t nonPoolThreads() {
  size_t pool = vor::globalPoolThreadCountForTesting();
  size_t all = processThreadCount();
  return all > pool ? all - pool : 0;
}

// A pool thread that has just quit is still counted by the OS for a moment, so this
// waits, boundedly, for the count to come down to `expected`.
size_t settledNonPoolThreads(size_t expected) {
  auto deadline = std::chrono::steady_clock::now() + kHangBound;
  for (;;) {
    size_t others = nonPoolThreads();
    if (others <= expected || std::chrono::steady_clock::now() >= deadline) return others;
    std::this_thread::yield();
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Standard output redirected into a file while it lives; `take` ends the redirection.
class CapturedStdout {
 public:
  explicit CapturedStdout(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~CapturedStdout() { restore(); }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  std::vector<vor::Json> take() {
    restore();
    std::vector<vor::Json> lines;
    std::istringstream in(readFile(path_));
    for (std::string line; std::getline(in, line);) lines.push_back(vor::Json::parse(line, nullptr, false));
    return lines;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// What a run made, held weakly: each must be gone once the run has returned.
struct RunObjects {
  std::vector<std::pair<std::string, rt::WeakRef<rt::Object>>> refs;
  void add(const std::string& what, rt::Object* o) {
    EXPECT_TRUE(o) << what << " is missing while the run goes on";
    refs.emplace_back(what, rt::WeakRef<rt::Object>(o));
  }
};

class ProgramLifetimeTest : public ::testing::Test {
 protected:
  ProgramLifetimeTest() : previousSandbox_(vor::Sandbox::root()) {
    // Earlier tests of this program leave the loop on their thread and the application
    // in their state; the program itself starts from a fresh process.
    vor::RunLoop::main().resetForTesting();
    vor::RunLoop::main().bindToCurrentThreadForTesting();
    vor::RunLoop::main().useRealClockForTesting();
    UIApplication::sharedApplication()->resetForTesting();

    fs::create_directories(appDir() + "/www");
    std::ofstream(appDir() + "/manifest.json") << vor::Json{
        {"id", "LifetimeApp"},
        {"name", "Lifetime"},
        {"start_script", "start.jsonl"},
        {"features", {{"Log", {{"class", "KXLog"}}}, {"Cache", {{"class", "KXCache"}}}}}}.dump();
    std::ofstream(appDir() + "/www/index.html") << "<html><head><title>Lifetime</title></head></html>";
    // The log line goes to the background runner, the size to the global pool and back
    // to the main loop; going to the background and back reaches every plugin; the
    // rotation goes through the window and its controllers.
    std::ofstream(appDir() + "/start.jsonl")
        << R"({"id":1,"feature":"Log","action":"logLevel","args":["info","a run"]})" "\n"
        << R"({"id":2,"feature":"Cache","action":"calculate","args":["size"],"await":"size"})" "\n"
        << R"({"id":3,"feature":"Cache","action":"clear","args":["clear"],"await":"clear"})" "\n"
        << R"({"system":"state","value":"background"})" "\n"
        << R"({"system":"state","value":"active"})" "\n"
        << R"({"system":"orientation","value":3})" "\n";
  }
  ~ProgramLifetimeTest() override { vor::Sandbox::restoreRootForTesting(previousSandbox_); }

  std::string appDir() const { return dir_ / "app"; }

  // One run of the program in its own sandbox, with a cache file of 1000 bytes.
  int runProgram(const std::string& sandbox, std::vector<vor::Json>& lines, RunObjects& made) {
    fs::create_directories(sandbox + "/Library/Caches");
    std::ofstream(sandbox + "/Library/Caches/old.bin") << std::string(1000, 'o');

    // Going to the background is the last moment everything the run made is alive
    // and reachable from outside.
    auto& center = vor::NotificationCenter::defaultCenter();
    center.addObserver(this, UIApplicationWillResignActiveNotification, nullptr, [&made](const vor::Notification&) {
      rt::Ref<rt::Object> delegate = UIApplication::sharedApplication()->delegate();
      made.add("the application delegate", delegate.get());
      if (auto* d = rt::cast<AppDelegate>(delegate.get())) {
        made.add("the window", d->window());
        made.add("the navigation controller", d->rootViewController());
        made.add("the root view controller", d->h5ViewContoller());
      }
      rt::Ref<LMRCore> core = LMRCore::Instance();
      made.add("the core", core.get());
      if (rt::Ref<LMRAppContext> app = LMRAppContext::active()) {
        made.add("the application context", app.get());
        made.add("the main frame", app->mainFrame().get());
        for (auto& p : app->feature()->allPlugins()) made.add(std::string("plugin ") + rt::className(p.get()), p.get());
      }
    });

    char arg0[] = "vorland";
    char* argv[] = {arg0, nullptr};
    VorlandOptions options;
    options.appDir = appDir();
    options.sandboxDir = sandbox;
    CapturedStdout out(dir_ / "stdout.txt");
    int rc = VorlandProgram::run(1, argv, options, "");
    lines = out.take();
    center.removeObserver(this);
    return rc;
  }

  vor::TempDir dir_;
  std::string previousSandbox_;
};

TEST_F(ProgramLifetimeTest, RunsTwiceInOneProcessAndLeavesNothingBehind) {
  // ThreadSanitizer starts a thread of its own along with the process's first other
  // thread; one started here puts it in the baseline.
  std::thread([] {}).join();
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  const size_t baseline = nonPoolThreads();
  auto& center = vor::NotificationCenter::defaultCenter();
  const size_t observers = center.observerCountForTesting();
  const CGRect screen = UIScreen::mainScreen()->bounds();

  const std::vector<vor::Json> expected = {
      {{"webview", "LifetimeApp"}, {"callback", "size"}, {"status", 1}, {"message", 1000}, {"keepCallback", false}},
      {{"webview", "LifetimeApp"}, {"callback", "clear"}, {"status", 1}, {"message", "sucess"}, {"keepCallback", false}},
  };
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::string sandbox = dir_ / ("sandbox" + std::to_string(run));
    std::vector<vor::Json> lines;
    RunObjects made;
    EXPECT_EQ(runProgram(sandbox, lines, made), 0);

    std::vector<vor::Json> answers;
    for (const auto& l : lines) {
      EXPECT_FALSE(l.is_discarded() || l.contains("error")) << l.dump();
      if (l.contains("callback")) answers.push_back(l);
    }
    EXPECT_EQ(answers, expected);

    // The program's threads are joined; the work it queued has finished.
    EXPECT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
    EXPECT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound));
    // The run's files are in its own sandbox, not in the one before it.
    EXPECT_TRUE(fs::is_empty(sandbox + "/Library/Caches"));
    EXPECT_EQ(readFile(sandbox + "/log/tq.log"), "[info] : a run\r\n");
    EXPECT_EQ(settledNonPoolThreads(baseline), baseline);
    EXPECT_EQ(vor::RunLoop::main().pendingCountForTesting(), 0u);
    EXPECT_EQ(center.observerCountForTesting(), observers);
    // The next launch finds the application as the first one did.
    rt::Ref<UIApplication> ui = UIApplication::sharedApplication();
    EXPECT_FALSE(ui->keyWindow());
    EXPECT_TRUE(ui->windows().empty());
    EXPECT_EQ(ui->statusBarOrientation(), UIInterfaceOrientationPortrait);
    EXPECT_EQ(UIScreen::mainScreen()->bounds(), screen);

    ASSERT_FALSE(made.refs.empty()) << "the run never went to the background";
    for (const auto& [what, ref] : made.refs) EXPECT_TRUE(ref.expired()) << what << " outlived the run";
    EXPECT_FALSE(LMRCore::Instance());
    EXPECT_FALSE(LMRAppContext::active());
  }
}

}  // namespace
