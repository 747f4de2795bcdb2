#include "plugins/cache/KXCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/net/LMRURLCache.h"
#include "core/net/QXYonCookieManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;

namespace {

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
    t_.loop().runUntil([&] { return t_.sink().answersFor(callback).size() >= count; }, vor::seconds(10));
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
  fs::remove(vor::Sandbox::library());
}

TEST_F(KXCacheTest, CalculateAfterClearMeasuresTheEmptyFolder) {
  std::ofstream(caches_ + "/blob") << std::string(5000, 'x');
  call("clear", vor::Json::array({"c1"}), "c1");
  auto answers = call("calculate", vor::Json::array({"c2"}), "c2");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].text, R"({"status":1,"message":0,"keepCallback":false})");
  EXPECT_NE(answers[0].thread, std::thread::id());
}

TEST_F(KXCacheTest, CalculateAnswersTheWholeSizeBeyondThirtyTwoBits) {
  const uint64_t size = (uint64_t{5} << 30) + 7;  // 5 GiB, sparse
  int fd = ::open((caches_ + "/big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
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
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::seconds(10)));
  t_.loop().runUntilIdle();
  EXPECT_TRUE(t_.sink().answers().empty());
  EXPECT_TRUE(fs::exists(caches_ + "/keep"));
}

}  // namespace
