// The core's turn of the interface: at once, only to what the settings allow now.
#include "core/app/KWDevice.h"

#include <gtest/gtest.h>

#include "core/testing/LMRTestApplication.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

TEST(KWDevice, TurnsAtOnceOnlyToAnAllowedOrientation) {
  struct Case {
    vor::Json orientations;
    UIInterfaceOrientationMask temporary;
    int64_t request;
    int64_t after;  // the status bar's orientation after the call, from portrait
  } cases[] = {
      {{"portrait", "landscape-left", "landscape-right"}, 0, 4, 4},
      {{"portrait", "landscape-left", "landscape-right"}, 0, 3, 3},
      {{"portrait", "landscape-left", "landscape-right"}, UIInterfaceOrientationMaskLandscapeLeft, 4, 4},
      // The temporary mask narrows: the other landscape is refused while it is set.
      {{"portrait", "landscape-left", "landscape-right"}, UIInterfaceOrientationMaskLandscapeLeft, 3, 1},
      // ... and never widens: a portrait-only application stays portrait.
      {{"portrait"}, UIInterfaceOrientationMaskLandscapeLeft, 4, 1},
      {{"portrait"}, 0, 2, 1},
      // Not an orientation.
      {{"portrait", "landscape-left"}, 0, 0, 1},
      {{"portrait", "landscape-left"}, 0, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.orientations.dump() << " temporary " << c.temporary << " → " << c.request);
    vor::resetUIForTesting();
    LMRTestApplication t(vor::Json{{"settings", {{"orientations", c.orientations}}}});
    ASSERT_TRUE(t.loaded());
    auto window = rt::make<UIWindow>();
    window->makeKeyAndVisible();
    t.core()->settings()->setTempOrientation(c.temporary);
    EXPECT_EQ(KWDevice::setDeviceInterfaceOrientation(c.request), c.after == c.request);
    UIApplication* app = UIApplication::sharedApplication().get();
    EXPECT_EQ(app->statusBarOrientation(), c.after);
    // Inside the call: the screen and the window that filled it are turned too.
    const CGSize size = c.after >= 3 ? CGSizeMake(844, 390) : CGSizeMake(390, 844);
    EXPECT_EQ(UIScreen::mainScreen()->bounds().size, size);
    EXPECT_EQ(window->frame().size, size);
  }
  vor::resetUIForTesting();
  // Without an engine nothing turns.
  EXPECT_FALSE(KWDevice::setDeviceInterfaceOrientation(3));
  EXPECT_EQ(UIApplication::sharedApplication()->statusBarOrientation(), 1);
}

}  // namespace
