/*
 * Exercises the danmaku manager on a 320 by 180 host view by advancing the test loop's time
 * instead of waiting, then reads the play time the manager reports and the lists its danmaku view
 * keeps. A case that needs the clock calls `prepareDanmakus` before `play`, since only a `play`
 * that finds the view prepared starts it. Expected start times all come from one sum: the clock's
 * reading at the send, plus 0.5 s, plus the item's own delay. The last case writes a picture to
 * disk and runs only when an environment variable names a directory.
 */
#include "plugins/video/H5DanmakuManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/media/testing/MediaFixtures.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

class H5DanmakuManagerTest : public vor::UIFixture {
 protected:
  H5DanmakuManagerTest() {
    // Kept as a member because the manager refers to its host only weakly; the fixture's reference
    // is what keeps the view alive.
    host_ = rt::make<UIView>(CGRectMake(0, 0, 320, 180));
    manager_ = rt::make<H5DanmakuManager>(host_.get());
  }
  void advance(double seconds) { loop().advance(vor::seconds(seconds)); }
  float playTime() { return manager_->playTimeWithDanmakuView(manager_->danmakuView().get()); }
  // The model of the newest entry in the shown list, or null when the list is empty or the model
  // is of another class. The pointer is borrowed from that list.
  const DemoDanmakuModel* lastSent() {
    auto& shown = manager_->danmakuView()->shownForTesting();
    return shown.empty() ? nullptr : dynamic_cast<const DemoDanmakuModel*>(shown.back().danmaku.get());
  }

  rt::Ref<UIView> host_;
  rt::Ref<H5DanmakuManager> manager_;
};

TEST_F(H5DanmakuManagerTest, AnItemStartsHalfASecondAfterTheClockPlusItsDelay) {
  manager_->prepareDanmakus();
  manager_->play();
  EXPECT_EQ(manager_->danmakuView()->superview().get(), host_.get());
  EXPECT_FALSE(manager_->danmakuView()->isUserInteractionEnabled());
  advance(10.0);
  EXPECT_NEAR(playTime(), 10.0, 1e-4);
  manager_->sendDanmaku("hello", UIColor::redColor(), 5);
  // The item is due at 10 + 0.5 + 5 = 15.5. After 5.45 s the clock, which counts whole ticks,
  // reads 15.4 and the item must still wait; the next 0.1 s brings the reading to 15.5.
  advance(5.45);
  EXPECT_TRUE(manager_->danmakuView()->shownForTesting().empty());
  advance(0.1);
  auto& shown = manager_->danmakuView()->shownForTesting();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NEAR(shown[0].danmaku->time, 15.5, 1e-4);
  EXPECT_EQ(shown[0].cell->zIndex, 30);
  EXPECT_EQ(shown[0].cell->textLabel()->text(), "hello");
  // The expected width is measured with the same font rather than written as a number, so the
  // check does not depend on the font's metrics.
  EXPECT_DOUBLE_EQ(shown[0].cell->frame().size.width,
                   UIFont::systemFontOfSize(20)->sizeWithText("hello").width + 1);
  EXPECT_EQ(shown[0].cell->superview().get(), manager_->danmakuView().get());
  // It runs across and is gone.
  advance(DanmakuView::kRunSeconds + 0.2);
  // The shown list still holds the item after its run; what shows the end is that the cell has no
  // superview.
  EXPECT_FALSE(shown[0].cell->superview());
}

TEST_F(H5DanmakuManagerTest, TheClockIsNeitherResetBySwitchingNorStartedBeforePreparation) {
  manager_->play();  // nothing prepared: no clock
  advance(1);
  EXPECT_FALSE(manager_->isClockRunning());
  manager_->prepareDanmakus();
  manager_->play();
  advance(2);
  manager_->pause();  // the switch turned off: the clock goes on
  advance(3);
  manager_->play();
  // 2 s of playing and 3 s of pause give 5.0: neither the pause nor the second `play` touches the
  // count.
  EXPECT_NEAR(playTime(), 5.0, 1e-4);
  // Items sent while stopped are kept and start once playing reaches them.
  manager_->pause();
  manager_->sendDanmaku("late", UIColor::whiteColor());
  EXPECT_EQ(manager_->danmakuView()->waitingCountForTesting(), 1u);
  advance(1);
  EXPECT_TRUE(manager_->danmakuView()->shownForTesting().empty());
  // No time passes between this `play` and the check. The item was sent at 5.0 and due at 5.5, and
  // the clock already reads 6.0, so `play` itself has to start it.
  manager_->play();
  ASSERT_TRUE(lastSent());
  EXPECT_EQ(lastSent()->text, "late");
}

TEST_F(H5DanmakuManagerTest, TheClockWrapsAfterFourHours) {
  manager_->prepareDanmakus();
  manager_->play();
  manager_->pause();  // the view's own display ticks are not needed here
  advance(14400.0);
  // 14400 s is exactly 144000 ticks, the last reading before the wrap; the next tick gives 0. The
  // tolerance is wider than elsewhere because neighbouring floats near 14400 are about 0.001
  // apart.
  EXPECT_NEAR(playTime(), 14400.0, 1e-2);
  advance(0.1);
  EXPECT_EQ(playTime(), 0);
  manager_->sendDanmaku("again", UIColor::whiteColor(), 1);
  manager_->play();
  advance(1.6);
  ASSERT_TRUE(lastSent());
  // Sent when the clock had just wrapped to 0, so the start is 0 + 0.5 + 1 = 1.5, with nothing
  // left over from the four hours before.
  EXPECT_NEAR(lastSent()->time, 1.5, 1e-4);
}

TEST_F(H5DanmakuManagerTest, DestroyStopsTheViewAndTheClock) {
  manager_->prepareDanmakus();
  manager_->play();
  manager_->destroy();
  EXPECT_FALSE(manager_->danmakuView()->isPlaying());
  EXPECT_FALSE(manager_->isClockRunning());
  advance(1);
  // `destroy` came before the first tick, so the reading was 0 then; a timer still running would
  // have made it 1.0 by now.
  EXPECT_EQ(playTime(), 0);
}

// A page sets its player's height: the rows are those a screen can show, and a burst
// of items waits for room rather than running all at once.
TEST_F(H5DanmakuManagerTest, ATallPlayerKeepsItsItemsWhereTheyCanBeSeen) {
  host_->setFrame(CGRectMake(0, 0, 320, 1e6));
  manager_->prepareDanmakus();
  manager_->play();
  for (int i = 0; i < 80; ++i) manager_->sendDanmaku("item " + std::to_string(i), UIColor::whiteColor());
  advance(0.6);
  const CGRect screen = UIScreen::mainScreen()->bounds();
  // The longer side of the screen, so that the limit holds in either orientation.
  const double seen = std::max(screen.size.width, screen.size.height);
  auto& shown = manager_->danmakuView()->shownForTesting();
  ASSERT_EQ(shown.size(), 64u);  // the latest DanmakuView::kShownKept
  for (const auto& s : shown) EXPECT_LE(CGRectGetMaxY(s.cell->frame()), seen) << s.cell->textLabel()->text();
}

TEST_F(H5DanmakuManagerTest, RunningAndWaitingItemsAreBounded) {
  manager_->prepareDanmakus();
  manager_->play();
  DanmakuView* view = manager_->danmakuView().get();
  // No item can start before 0.5 s, so both batches meet the waiting bound first: of the
  // kMaxRunning + 1 + kMaxWaiting items sent, kMaxWaiting are kept.
  for (size_t i = 0; i < DanmakuView::kMaxRunning + 1; ++i) manager_->sendDanmaku("now", UIColor::whiteColor());
  for (size_t i = 0; i < DanmakuView::kMaxWaiting; ++i) manager_->sendDanmaku("later", UIColor::whiteColor(), 60);
  // Full: one more is dropped; the one past the running bound still waits its turn.
  EXPECT_EQ(view->waitingCountForTesting(), DanmakuView::kMaxWaiting);
  advance(0.6);
  // At 0.6 s the whole first batch is due, but one item finds the running list full and stays
  // among the waiting ones.
  EXPECT_EQ(view->runningCountForTesting(), DanmakuView::kMaxRunning);
  EXPECT_EQ(view->waitingCountForTesting(), DanmakuView::kMaxWaiting - DanmakuView::kMaxRunning);
  // Once the first ones have run across, the one that waited has its turn (its time
  // has run out by then: it leaves at once).
  advance(DanmakuView::kRunSeconds + 0.2);
  EXPECT_EQ(view->runningCountForTesting(), 0u);
  EXPECT_EQ(view->waitingCountForTesting(), DanmakuView::kMaxWaiting - DanmakuView::kMaxRunning - 1);
}

TEST_F(H5DanmakuManagerTest, RendersOverAFrame) {
  const char* dir = std::getenv("VOR_RENDER_DIR");
  if (!dir) GTEST_SKIP() << "VOR_RENDER_DIR names where the picture goes";
  std::string frame = std::string(dir) + "/frame.png";
  // The backdrop is a single test-pattern frame of the host's size, made by ffmpeg; the case stops
  // here if that fails.
  ASSERT_TRUE(vor::media::testing::MediaFixtures::ffmpeg(
      "-f lavfi -i testsrc=size=320x180:rate=1:duration=1 -frames:v 1 '" + frame + "'"));
  auto picture = rt::make<UIImageView>(UIImage::imageWithContentsOfFile(frame));
  picture->setFrame(host_->bounds());
  host_->addSubview(picture.get());
  manager_->prepareDanmakus();
  manager_->play();
  manager_->sendDanmaku("first comment", UIColor::whiteColor());
  manager_->sendDanmaku("bullet comments run across", UIColor::colorWithRed(1, 0.85, 0, 1), 0.3);
  manager_->sendDanmaku("third", UIColor::colorWithRed(0.3, 1, 0.4, 1), 0.6);
  // The three items are due at 0.5, 0.8 and 1.1 s, so all have started by 3 s.
  advance(3.0);
  auto png = vor::renderView(host_.get());
  ASSERT_TRUE(vor::writePNG(png.get(), std::string(dir) + "/danmaku.png").ok());
  // Only the backdrop is deleted; danmaku.png stays for someone to look at.
  std::filesystem::remove(frame);
}

}  // namespace
