// Who may call, judged without a browser: by address, frame and origin, and the core's
// own HTML.
#include <gtest/gtest.h>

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

}  // namespace
