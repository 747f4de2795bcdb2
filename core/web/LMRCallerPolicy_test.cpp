// Who may call, judged without a browser: by address, frame and origin, and the core's
// own HTML; and which files a page may have.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/engine/KWPathUtil.h"
#include "core/testing/LMRTestApplication.h"
#include "core/web/LMRCallerPolicy.h"

namespace {

TEST(LMRCallerPolicy, ADocumentIsJudgedByItsAddressFrameAndOrigin) {
  LMRCallerPolicy policy({"/app/www", {"https://app.example"}});
  struct Case {
    const char* url;
    bool mainFrame, opaque, coreHTML, may;
  } cases[] = {
      {"file:///app/www/index.html", true, false, false, true},
      {"file:///app/www/frame.html", false, false, false, true},
      {"file:///app/wwwx/index.html", true, false, false, false},
      {"https://app.example/x", false, false, false, true},
      // A sandboxed frame at the application's address has an opaque origin.
      {"https://app.example/x", false, true, false, false},
      {"file:///app/www/index.html", true, true, false, false},
      // The core's own HTML: the main frame's about:blank, opaque as it is.
      {"about:blank", true, true, true, true},
      {"about:blank", true, false, false, false},
      {"about:blank", false, true, true, false},
      {"about:blank", false, false, true, false},
      {"https://elsewhere.example/", true, false, true, false},
  };
  for (const Case& c : cases) {
    policy.setCoreHTML(c.coreHTML);
    EXPECT_EQ(policy.documentMayCall(c.url, c.mainFrame, c.opaque), c.may)
        << c.url << " main " << c.mainFrame << " opaque " << c.opaque << " core HTML " << c.coreHTML;
  }
}

TEST(LMRCallerPolicy, AVerdictRememberedIsTheSameVerdict) {
  // Past the remembered addresses the table starts again; no verdict changes with it.
  LMRCallerPolicy policy({"/app/www", {}});
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 600; ++i) {
      std::string mine = "file:///app/www/" + std::to_string(i) + ".html";
      std::string other = "file:///etc/" + std::to_string(i);
      ASSERT_TRUE(policy.urlMayCall(mine, i % 2 == 0)) << mine;
      ASSERT_FALSE(policy.urlMayCall(other, true)) << other;
    }
  }
}

// A page's file requests pass the features' read gate: the application's roots and the
// runtime's, links resolved; a host, a NUL, or any other application's place, never.
TEST(LMRCallerPolicy, APageHasAFileOnlyWhereTheApplicationMayRead) {
  LMRTestApplication t;
  vor::TempDir outside;
  std::ofstream(outside / "secret") << "secret";
  const std::string www = t.app()->appInfo()->wwwPath(), doc = t.app()->appInfo()->documentPath();
  std::filesystem::create_directory_symlink(outside.path(), doc + "/outlink");
  std::filesystem::create_symlink(www + "/index.html", doc + "/pagelink");
  // The outside folder by ".." from the pages folder, plainly and percent-encoded.
  std::string up = std::filesystem::path(outside.path()).lexically_relative(www).string(), encoded;
  for (char c : up) encoded += c == '.' ? "%2e" : std::string(1, c);
  // A descriptor of this process on a page of the application: in the process that opens
  // /proc/self/fd/N (the browser) the same number is another file. Nothing whose meaning
  // depends on the process that opens it is a page's, however it is reached.
  int fd = ::open((www + "/index.html").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string n = std::to_string(fd);
  std::filesystem::create_symlink("/proc/self/fd/" + n, doc + "/fdlink");
  std::filesystem::create_symlink("/dev/fd/" + n, doc + "/devfdlink");
  struct Case {
    std::string url;
    bool may;
  } cases[] = {
      {"file:///proc/self/fd/" + n, false},
      {"file:///dev/fd/" + n, false},
      {"file://" + doc + "/fdlink", false},
      {"file://" + doc + "/devfdlink", false},
      {"file:///proc/self/root" + www + "/index.html", false},
      {"file:///proc/" + std::to_string(::getpid()) + "/cwd/", false},
      {"file:///dev/stdin", false},
      {"file://" + www + "/index.html", true},
      {"file://" + www + "/", true},
      {"file://" + doc + "/not-yet-there.txt", true},
      {"file://" + t.sandbox() + "/tmp/x", true},
      {"file://localhost" + www + "/index.html", true},
      {"file://" + doc + "/pagelink", true},
      {"FILE://" + www + "/index.html", true},
      {"file://" + outside.path() + "/secret", false},
      {"file://" + outside.path() + "/", false},
      {"file:///etc/passwd", false},
      {"file:///etc/", false},
      {"file://" + www + "/" + up + "/secret", false},
      {"file://" + www + "/" + encoded + "/secret", false},
      {"file://" + doc + "/outlink/secret", false},
      {"file://" + doc + "/outlink/", false},
      // The sandbox's own files beside the roots (data, logs) are not a page's.
      {"file://" + t.sandbox() + "/data", false},
      {"file://" + t.sandbox() + "/", false},
      {"file://example.com" + www + "/index.html", false},
      {"file://" + www + "/index.html%00.png", false},
  };
  const std::vector<std::string> roots = KWPathUtil::readRoots(t.app().get());
  for (const Case& c : cases) {
    EXPECT_TRUE(LMRCallerPolicy::isFileAddress(c.url)) << c.url;
    EXPECT_EQ(LMRCallerPolicy::mayReadFile(c.url, roots), c.may) << c.url;
  }
  ::close(fd);
  // Without an application only the runtime's own roots are readable.
  EXPECT_FALSE(LMRCallerPolicy::mayReadFile("file://" + www + "/index.html", KWPathUtil::readRoots(nullptr)));
  EXPECT_FALSE(LMRCallerPolicy::isFileAddress("https://example.com/file:///etc/passwd"));
}

}  // namespace
