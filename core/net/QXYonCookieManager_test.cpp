// The cookie store's bounds, and changes made while a jar is being attached.
#include "core/net/QXYonCookieManager.h"
#include "platform/foundation/testing/HangBound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Builds a session-only, non-secure cookie with path "/". Since the path is fixed, two calls give
// the same store key exactly when name and domain agree.
QXYonCookie cookie(std::string name, std::string value = "1", std::string domain = "example.com") {
  return {std::move(name), std::move(value), std::move(domain), "/", false, true};
}

// Sorted, so a comparison checks which cookies are held and not the order in which the store or
// the jar keeps them.
std::vector<std::string> names(const std::vector<QXYonCookie>& cookies) {
  std::vector<std::string> out;
  for (const QXYonCookie& c : cookies) out.push_back(c.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(QXYonCookieManager, ACookieAndADomainAreBoundedAsBrowsersBoundThem) {
  QXYonCookieManager m;
  // Name and value are counted together: "n" with 4095 bytes of value makes exactly 4096 and is
  // stored, while "m" with 4096 makes 4097 and is refused. Likewise the path case is "/" plus 1024
  // bytes, one past its bound.
  const size_t max = QXYonCookieManager::kMaxCookieBytes;
  struct Case {
    const char* what;
    QXYonCookie cookie;
    std::string refusal;  // empty: stored
  } cases[] = {
      {"name and value at the bound", cookie("n", std::string(max - 1, 'v')), ""},
      {"one byte past it", cookie("m", std::string(max, 'v')),
       "the cookie \"m\" for example.com is not stored: its name and value are 4097 bytes, more than the 4096 a "
       "cookie may hold"},
      {"a path past its bound", {"p", "1", "example.com", "/" + std::string(1024, 'p'), false, true},
       "the cookie \"p\" for example.com is not stored: its domain or path is longer than 1024 bytes"},
      {"a long name and domain are cut in the refusal",
       {std::string(65, 'a'), "1", std::string(1030, 'd') + ".com", "/", false, true},
       "the cookie \"" + std::string(64, 'a') + "...\" for " + std::string(256, 'd') +
           "... is not stored: its domain or path is longer than 1024 bytes"},
  };
  // The cases share one manager, so the list read after the loop shows that no refused cookie was
  // kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stored = m.storeCookie(c.cookie);
    EXPECT_EQ(stored.ok(), c.refusal.empty());
    // The message is read only from a real refusal. A cookie stored by mistake has already failed
    // the check above and has no error to look at.
    if (!c.refusal.empty() && !stored) {
      EXPECT_EQ(stored.error().message, c.refusal);
    }
  }
  EXPECT_EQ(names(m.cookies()), std::vector<std::string>{"n"});

  // A domain: the bound's worth, then one more is refused; a lapsed one does not count,
  // replacing one is no new one, and a host under the same name counts with it.
  m.deleteAllCookies();
  // The date counts only once the cookie is not session-only, so both fields are set; second 1 of
  // 1970 is long past.
  QXYonCookie lapsed = cookie("lapsed");
  lapsed.sessionOnly = false;
  lapsed.expiresDate = 1;
  ASSERT_TRUE(m.storeCookie(lapsed).ok());
  // Stores 179 cookies, k0 to k178. The domain cookie after them is the 180th, and it fits only if
  // the lapsed one is left out of the count.
  for (size_t i = 0; i + 1 < QXYonCookieManager::kMaxCookiesPerDomain; ++i)
    ASSERT_TRUE(m.storeCookie(cookie("k" + std::to_string(i))).ok()) << i;
  ASSERT_TRUE(m.storeCookie(cookie("last", "1", ".example.com")).ok());
  // The domain is counted without regard to case: the refusal repeats "EXAMPLE.com" as given, but
  // names "example.com" as the full domain.
  auto past = m.storeCookie(cookie("one-more", "1", "EXAMPLE.com"));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().message,
            "the cookie \"one-more\" for EXAMPLE.com is not stored: example.com has 180 cookies, the most a domain may "
            "have");
  // The domain is still full here. The new value for k0 is accepted because its key exists
  // already, and the cookie after it because another domain has its own count.
  EXPECT_TRUE(m.storeCookie(cookie("k0", "changed")).ok());
  EXPECT_TRUE(m.storeCookie(cookie("elsewhere", "1", "other.test")).ok());
  EXPECT_EQ(m.getCookieString("http://example.com/").find("one-more"), std::string::npos);
}

TEST(QXYonCookieManager, TheStoreIsBoundedAcrossDomains) {
  QXYonCookieManager m;
  // A hundred cookies go to each domain, d0.test to d32.test. That stays under the 180 a domain
  // may have, so the store's own bound is the one reached.
  for (size_t i = 0; i < QXYonCookieManager::kMaxCookies; ++i) {
    std::string domain = "d" + std::to_string(i / 100) + ".test";
    ASSERT_TRUE(m.storeCookie(cookie("c" + std::to_string(i), "1", domain)).ok()) << i;
  }
  // This domain has no cookies yet, so the refusal can come only from the total.
  auto past = m.storeCookie(cookie("more", "1", "new.test"));
  ASSERT_FALSE(past.ok());
  EXPECT_NE(past.error().message.find("the store holds 3300 cookies, the most it keeps"), std::string::npos);
}

// A jar whose first write waits until the test opens it: the attach is then under way.
class GatedJar : public QXYonCookieStore {
 public:
  std::optional<std::vector<QXYonCookie>> all() override {
    std::lock_guard<std::mutex> g(m_);
    return cookies_;
  }
  // The gate is passed before the lock is taken: waitAtGate locks the same non-recursive mutex, so
  // calling it with the lock held would deadlock.
  bool set(const QXYonCookie& c) override {
    waitAtGate();
    std::lock_guard<std::mutex> g(m_);
    // Matching by name is enough here, as the test's cookies share one domain and path.
    std::erase_if(cookies_, [&](const QXYonCookie& o) { return o.name == c.name; });
    cookies_.push_back(c);
    return true;
  }
  // Waits even for an empty list. Each set below passes the gate again without stopping, since the
  // gate stays open once opened.
  bool setAll(const std::vector<QXYonCookie>& cookies) override {
    waitAtGate();
    for (const QXYonCookie& c : cookies) set(c);
    return true;
  }
  bool remove(const QXYonCookie& c) override {
    std::lock_guard<std::mutex> g(m_);
    std::erase_if(cookies_, [&](const QXYonCookie& o) { return o.name == c.name; });
    return true;
  }
  bool clear() override {
    std::lock_guard<std::mutex> g(m_);
    cookies_.clear();
    return true;
  }

  // Returns once a write has reached the gate. The wait is bounded, so an attach that writes
  // nothing fails the test instead of hanging it.
  void awaitWriter() {
    std::unique_lock<std::mutex> g(m_);
    ASSERT_TRUE(cv_.wait_for(g, vor::kTestHangBound, [&] { return writerWaiting_; }));
  }
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  // The flag is set under the lock before the wait, so awaitWriter sees it even when it starts
  // later. Waiting releases the mutex, which lets open take it.
  void waitAtGate() {
    std::unique_lock<std::mutex> g(m_);
    writerWaiting_ = true;
    cv_.notify_all();
    cv_.wait(g, [&] { return open_; });
  }

  // Guards both flags and the list, which the attaching, changing and test threads all touch.
  std::mutex m_;
  std::condition_variable cv_;
  bool writerWaiting_ = false, open_ = false;
  std::vector<QXYonCookie> cookies_;
};

TEST(QXYonCookieManager, ChangesAskedWhileAJarIsAttachedReachItInOrder) {
  QXYonCookieManager m;
  m.setCookie(cookie("a"));
  m.setCookie(cookie("b"));
  auto jar = std::make_shared<GatedJar>();
  // The attach copies a and b, and stops at the gate with the copy unfinished.
  std::thread attach([&] { m.attachStore(jar); });
  jar->awaitWriter();
  // Asked while the jar is being filled: a new cookie, and a removal of one being copied.
  std::thread change([&] {
    m.setCookie(cookie("c"));
    m.deleteCookie(cookie("a"));
  });
  // The changes may start before or after this; the result must be the same. If the removal of a
  // reached the jar ahead of the copy, the copy would bring a back.
  jar->open();
  attach.join();
  change.join();
  // Read after both joins, so the copy and both changes are finished.
  EXPECT_EQ(names(*jar->all()), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(names(m.cookies()), (std::vector<std::string>{"b", "c"}));
  // The list kept here follows: what the jar held survives its going.
  m.detachStore();
  EXPECT_EQ(names(m.cookies()), (std::vector<std::string>{"b", "c"}));
}

}  // namespace
