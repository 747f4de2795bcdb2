#include "platform/ui/Vips.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/foundation/LibraryStart.h"
#include "platform/ui/UIImage.h"

namespace {

// A 1x1 PNG: decoding it needs libvips started.
constexpr std::string_view kPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
    "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01\x00\xc9"
    "\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);

// Starts work that decodes an image only once the exit has begun, waits for it there and
// exits: 0 when the late work got no image, 3 when it started the image library, 4 when
// it never ended.
[[noreturn]] void exitWithLateImageWork() {
  struct Late {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    bool done = false;
    bool decoded = false;
  };
  // Read by the exit; held by a static, so the leak check at exit sees it held.
  static Late* late = new Late();
  std::thread([] {
    std::unique_lock l(late->m);
    late->cv.wait(l, [] { return late->go; });
    l.unlock();
    bool decoded = UIImage::imageWithData(kPNG) != nullptr;
    l.lock();
    late->decoded = decoded;
    late->done = true;
    late->cv.notify_all();
  }).detach();
  // The exit has begun: the late work runs now, and the exit waits for it.
  vor::setExitHookForTesting([] {
    std::unique_lock l(late->m);
    late->go = true;
    late->cv.notify_all();
    if (!late->cv.wait_for(l, std::chrono::minutes(2), [] { return late->done; })) _exit(4);
    if (late->decoded) {
      std::fputs("the image library was started at exit\n", stderr);
      _exit(3);
    }
  });
  std::exit(0);
}

// A decode still on its way when the process exits (a late cover's, a late download's)
// must not start libvips: its modules would start GLib and libgomp a second time once
// the loader has finalised them, and both abort. The late work gets no image and the
// process ends normally.
TEST(VipsAtExit, LateImageWorkStartsNoLibrary) {
  // The child runs the test again from the start: libvips is not started there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithLateImageWork(), ::testing::ExitedWithCode(0), "");
}

// Before the exit, the first image work starts libvips as ever.
TEST(VipsAtExit, ImageWorkBeforeTheExitStartsIt) {
  EXPECT_FALSE(vor::processIsExiting());
  EXPECT_TRUE(vor::ensureVips());
  EXPECT_NE(UIImage::imageWithData(kPNG), nullptr);
}

}  // namespace
