#include "plugins/video/H5VideoPoster.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/net/KWNetConnection.h"
#include "core/net/LMRImageLoader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/ui/testing/UIFixture.h"
#include "platform/foundation/testing/HeldQueue.h"

namespace {

using vor::media::testing::LoopbackServer;

std::string png(int w, int h) {
  auto image = UIImage::imageWithBitmap(vor::RGBABitmap(w, h, {0, 0, 255, 255}));
  auto bytes = UIImagePNGRepresentation(image.get());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

class H5VideoPosterTest : public vor::UIFixture {
 protected:
  void settle() {
    loop().runUntil([] { return LMRImageLoader::shared().pendingForTesting() == 0; }, kHangBound);
    // The transfers are done with the loads before the test (or the process) ends.
    ASSERT_TRUE(KWNetConnection::waitIdleForTesting(kHangBound));
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
    loop().runUntilIdle();
  }
};

TEST_F(H5VideoPosterTest, WebAddressesDecodeIntoTheViewAndFailuresLeaveItAlone) {
  LoopbackServer server;
  std::string a = png(30, 10), b = png(8, 4);
  server.server().Get("/a.png", [a](const httplib::Request&, httplib::Response& res) { res.set_content(a, "image/png"); });
  server.server().Get("/b.png", [b](const httplib::Request&, httplib::Response& res) { res.set_content(b, "image/png"); });
  server.server().Get("/note", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  ASSERT_TRUE(server.start());

  auto view = rt::make<UIImageView>();
  h5Video_setImageUrl(view.get(), server.url("/a.png"));
  settle();
  ASSERT_TRUE(view->image());
  EXPECT_EQ(view->image()->pixelWidth(), 30);
  auto shown = view->image();
  for (const char* path : {"/note", "/gone"}) {
    h5Video_setImageUrl(view.get(), server.url(path));
    settle();
    EXPECT_EQ(view->image(), shown) << path;
  }
  // Two loads in flight: the later one wins whichever ends first.
  h5Video_setImageUrl(view.get(), server.url("/b.png"));
  h5Video_setImageUrl(view.get(), server.url("/a.png"));
  settle();
  EXPECT_EQ(view->image()->pixelWidth(), 30);
}

TEST_F(H5VideoPosterTest, LocalFilesAreReadInTheBackgroundAndSetOnMain) {
  vor::TempDir dir;
  std::string path = dir.path() + "/poster.png";
  std::ofstream(path, std::ios::binary) << png(12, 6);
  auto view = rt::make<UIImageView>();
  h5Video_setImageUrl(view.get(), path);
  EXPECT_FALSE(view->image());  // not before the main loop runs
  settle();
  ASSERT_TRUE(view->image());
  EXPECT_EQ(view->image()->pixelHeight(), 6);
  // A view gone before its image arrives is left alone.
  auto gone = rt::make<UIImageView>();
  h5Video_setImageUrl(gone.get(), path);
  gone = nullptr;
  settle();
}

// A burst of posters past their queue's bound: the next is not read nor decoded and the
// view stays as it was; once the queue has room, the same poster shows.
TEST_F(H5VideoPosterTest, PostersPastTheirQueuesBoundLeaveTheViewAlone) {
  vor::TempDir dir;
  std::string path = dir.path() + "/poster.png";
  std::ofstream(path, std::ios::binary) << png(12, 6);
  vor::HeldQueue held(h5VideoPosterQueue());
  ASSERT_EQ(held.held(), kMaxQueuedPosters);
  auto view = rt::make<UIImageView>();
  h5Video_setImageUrl(view.get(), path);
  held.open();
  settle();
  EXPECT_FALSE(view->image());
  h5Video_setImageUrl(view.get(), path);
  settle();
  ASSERT_TRUE(view->image());
  EXPECT_EQ(view->image()->pixelHeight(), 6);
}

}  // namespace
