/*
 * Tests the cache plugin through page calls in a hosted application, against a real caches folder
 * and the shared cookie and response stores. Most cases go through the fixture's helper, which
 * makes a call, turns the main loop until the answer is in and returns what the page would see.
 * The last test replaces the cookie store with a jar that can be blocked, to check that a slow
 * store delays only the clear call and that the answer comes before the reply.
 */
#include "plugins/cache/KXCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/engine/LMRCallDispatcher.h"
#include "core/net/LMRURLCache.h"
#include "core/net/QXYonCookieManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/testing/HangBound.h"

namespace fs = std::filesystem;

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

// The cookie and response stores are process-wide and outlive a test, so the constructor empties
// both before each one. The caches folder is not emptied here.
class KXCacheTest : public ::testing::Test {
 protected:
  KXCacheTest() : t_(vor::Json{{"features", {{"Cache", "KXCache"}}}}) {
    caches_ = vor::Sandbox::caches();
    QXYonCookieManager::sharedManager().deleteAllCookies();
    LMRURLCache::sharedURLCache().removeAllCachedResponses();
  }

  // Calls and waits (bounded) for `count` answers on `callback`.
  std::vector<LMRPageAnswer> call(const std::string& action, std::optional<vor::Json> args,
                                  const std::string& callback, size_t count = 1) {
    auto r = t_.call("Cache", action, std::move(args));
    EXPECT_TRUE(r.ok()) << r.error().message;
    // The wait's outcome is not checked here: after a time-out the returned list is short, and the
    // caller's check of its size fails.
    t_.loop().runUntil([&] { return t_.sink().countFor(callback) >= count; }, kHangBound);
    return t_.sink().answersFor(callback);
  }

  LMRTestApplication t_;
  std::string caches_;
};

TEST_F(KXCacheTest, ClearEmptiesCookiesResponsesAndTheCachesFolder) {
  QXYonCookieManager::sharedManager().setCookie({"sid", "1", "example.com", "/", false, true});
  LMRURLCache::sharedURLCache().storeCachedResponse("https://example.com/", "<html></html>");
  fs::create_directories(caches_ + "/images");
  std::ofstream(caches_ + "/images/a.png") << "png";

  auto answers = call("clear", vor::Json::array({"c1"}), "c1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].text, R"({"status":1,"message":"sucess","keepCallback":false})");
  EXPECT_TRUE(QXYonCookieManager::sharedManager().cookies().empty());
  EXPECT_EQ(LMRURLCache::sharedURLCache().count(), 0u);
  // The folder itself must survive; only its contents go.
  EXPECT_TRUE(fs::is_directory(caches_));
  EXPECT_TRUE(fs::is_empty(caches_));
}

TEST_F(KXCacheTest, ClearAnswersSucessEvenWhenTheFolderCannotBeRemade) {
  // "Library" as a plain file: the caches folder can be neither removed nor made.
  fs::remove_all(vor::Sandbox::library());
  std::ofstream(vor::Sandbox::library()) << "in the way";
  auto answers = call("clear", vor::Json::array({"c1"}), "c1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message, "sucess");
  // Takes the plain file away again, so that later tests can make the library folder at this path.
  fs::remove(vor::Sandbox::library());
}

TEST_F(KXCacheTest, CalculateAfterClearMeasuresTheEmptyFolder) {
  std::ofstream(caches_ + "/blob") << std::string(5000, 'x');
  call("clear", vor::Json::array({"c1"}), "c1");
  auto answers = call("calculate", vor::Json::array({"c2"}), "c2");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].text, R"({"status":1,"message":0,"keepCallback":false})");
  // A default id belongs to no thread, so this checks that the answer's thread was recorded.
  EXPECT_NE(answers[0].thread, std::thread::id());
}

TEST_F(KXCacheTest, CalculateAnswersTheWholeSizeBeyondThirtyTwoBits) {
  // The total with the 3-byte file is 5368709130. Cut to 32 bits it would be 1073741834, so a
  // narrowed size cannot pass.
  const uint64_t size = (uint64_t{5} << 30) + 7;  // 5 GiB, sparse
  int fd = ::open((caches_ + "/big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data, so the test needs almost no disk space, and the measure
  // has to go by file length rather than by blocks in use.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  std::ofstream(caches_ + "/small") << "abc";
  auto answers = call("calculate", vor::Json::array({"c3"}), "c3");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message.get<uint64_t>(), size + 3);
}

TEST_F(KXCacheTest, CallsWithoutArgumentsAreIgnored) {
  fs::create_directories(caches_);
  std::ofstream(caches_ + "/keep") << "k";
  ASSERT_TRUE(t_.call("Cache", "clear", std::nullopt).ok());
  ASSERT_TRUE(t_.call("Cache", "calculate", std::nullopt).ok());
  // No answer is expected, so there is none to wait for. Background work is drained first, then
  // the main loop, so that a wrongly sent answer would be in the sink before the check.
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  t_.loop().runUntilIdle();
  EXPECT_TRUE(t_.sink().answers().empty());
  EXPECT_TRUE(fs::exists(caches_ + "/keep"));
}

// The browser's jar as the store: every call waits while it is held (a busy browser),
// then answers, or fails when its browser ended.
class HeldJar : public QXYonCookieStore {
 public:
  std::optional<std::vector<QXYonCookie>> all() override {
    auto g = pass();
    if (ended_) return std::nullopt;
    return cookies_;
  }
  bool set(const QXYonCookie& cookie) override {
    auto g = pass();
    if (ended_) return false;
    erase(cookie);
    cookies_.push_back(cookie);
    return true;
  }
  bool remove(const QXYonCookie& cookie) override {
    auto g = pass();
    if (ended_) return false;
    erase(cookie);
    return true;
  }
  bool clear() override {
    auto g = pass();
    if (ended_) return false;
    cookies_.clear();
    return true;
  }
  void hold() {
    std::lock_guard<std::mutex> g(m_);
    held_ = true;
  }
  void release(bool ended) {
    std::lock_guard<std::mutex> g(m_);
    held_ = false;
    ended_ = ended;
    cv_.notify_all();
  }
  // Does not go through pass(), so a test can look at the jar while it is held without blocking.
  size_t count() {
    std::lock_guard<std::mutex> g(m_);
    return cookies_.size();
  }

 private:
  // Waits until the jar is let go and returns the lock still held, so the caller reads ended_ and
  // changes the cookies under the same lock. Waiting gives up the mutex, which lets hold(),
  // release() and count() in meanwhile.
  std::unique_lock<std::mutex> pass() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return !held_; });
    return g;
  }
  void erase(const QXYonCookie& c) {
    // Name, domain and path together identify a cookie. set() erases by them before adding, so
    // storing the same cookie twice leaves one, with the later value.
    std::erase_if(cookies_, [&](const QXYonCookie& k) { return k.name == c.name && k.domain == c.domain && k.path == c.path; });
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, ended_ = false;
  std::vector<QXYonCookie> cookies_;
};

// While the jar is slow, `clear:` returns at once and other calls are answered; its
// answer and then its reply (a synchronous call's result) come once the cookies are gone.
TEST_F(KXCacheTest, ClearNeverHoldsTheMainThreadOnTheJar) {
  struct Case {
    const char* name;
    bool ended;
    std::string clearId, sizeId;
  };
  // Both cases share one application and its sink, so each has its own callback ids; otherwise the
  // second would count the first one's answers.
  for (const Case& c : {Case{"the jar answers", false, "c1", "s1"}, Case{"the jar's browser ends", true, "c2", "s2"}}) {
    SCOPED_TRACE(c.name);
    QXYonCookieManager& store = QXYonCookieManager::sharedManager();
    store.deleteAllCookies();
    store.setCookie({"sid", "1", "example.com", "/", false, true});
    auto jar = std::make_shared<HeldJar>();
    store.attachStore(jar);
    // Detaches the jar on every way out, including a failed ASSERT. It is declared before the
    // watchdog and so destroyed after it: the watchdog's destructor first stops and joins the
    // thread, which lets the jar go, and only then is the store detached.
    struct Detach {
      ~Detach() { QXYonCookieManager::sharedManager().detachStore(); }
    } detach;
    // The cookie was set before the jar was attached, so this shows that attaching carried it over
    // and the clear has something to delete there.
    ASSERT_EQ(jar->count(), 1u);
    fs::create_directories(caches_);
    std::ofstream(caches_ + "/blob") << "x";
    jar->hold();
    // The jar is let go once the main thread has visibly moved on (below), or after
    // minutes, so that a clear that waits on the jar fails rather than hangs.
    std::jthread watchdog([&c, jar](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      // The predicate is never true, so the wait ends on a stop request or after two minutes, and
      // the jar is released in both cases.
      cv.wait_for(l, stop, std::chrono::minutes(2), [] { return false; });
      jar->release(c.ended);
    });

    struct Replied {
      std::optional<LMRCallResult> result;
      size_t answersBefore = 0;
    };
    // Shared with the reply callback, which may run after a failed ASSERT has already left this
    // scope.
    auto replied = std::make_shared<Replied>();
    t_.app()->mainFrame();
    LMRCallDispatcher::dispatch(t_.app(), {"Cache", "clear", vor::Json::array({c.clearId}), t_.mainFrameID(), LMRCallMode::Sync, "a test"},
                                [replied, sink = &t_.sink(), id = c.clearId](LMRCallResult r) {
                                  // Counts the answers already delivered when the reply arrives: 1
                                  // means the answer came first, 0 that the reply overtook it.
                                  replied->answersBefore = sink->answersFor(id).size();
                                  replied->result = std::move(r);
                                });
    // Made while the jar is still held. Its answer proves that the main loop keeps turning, and
    // the size of 1 is the single byte in blob, so the files have not been touched yet.
    auto size = call("calculate", vor::Json::array({c.sizeId}), c.sizeId);
    ASSERT_EQ(size.size(), 1u) << "another page call meanwhile";
    EXPECT_EQ(size[0].message, 1) << "nothing was removed before the cookies";
    EXPECT_FALSE(replied->result.has_value()) << (replied->result && !replied->result->ok() ? replied->result->error().message : "");
    EXPECT_TRUE(t_.sink().answersFor(c.clearId).empty());

    watchdog.request_stop();
    // Once joined, the thread has released the jar, so the wait below is for the clear alone.
    watchdog.join();
    ASSERT_TRUE(t_.loop().runUntil([&] { return replied->result.has_value(); }, vor::kTestHangBound));
    EXPECT_TRUE(replied->result->ok()) << replied->result->error().message;
    EXPECT_EQ(replied->answersBefore, 1u) << "the reply came before the answer";
    auto answers = t_.sink().answersFor(c.clearId);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].message, "sucess");
    EXPECT_TRUE(store.cookies().empty());
    // A jar whose browser ended refuses the removal before erasing, so it keeps its cookie and its
    // count says nothing about the clear. The store's own list must be empty in both cases.
    if (!c.ended) {
      EXPECT_EQ(jar->count(), 0u);
    }
    EXPECT_TRUE(fs::is_empty(caches_));
  }
}

}  // namespace
