// The player's danmaku: puts a danmaku view over the player view, feeds it the items
// the page sends, and keeps the play time the items are timed by.
//
// The play time is the manager's own clock, not the video position: once the first
// `play` finds the danmaku view prepared, it advances 0.1 s every 0.1 s (main-loop
// timer), whether the video or the danmaku view plays or not, and wraps to 0 after
// four hours. It counts whole ticks, so it neither drifts nor wraps a tick late. A
// sent item starts 0.5 s after the clock's current reading, plus its own delay.
//
// The danmaku view prepares synchronously, so `prepareDanmakus` then `play` shows
// items from the start.
//
// Ownership: the hosted view is weak; the timer holds the manager weakly and is
// cancelled by `destroy` and when the manager goes.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "packages/danmaku/DanmakuView.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

class DemoDanmakuModel : public DanmakuBaseModel {
  RT_DECLARE(DemoDanmakuModel)
  bool selfFlag = false;
  std::string text;
  rt::Ref<UIColor> textColor;
  rt::Ref<UIFont> textFont;
};

class DemoDanmakuCell : public DanmakuCell {
  RT_DECLARE(DemoDanmakuCell)
  void prepareForReuse() override;
};

class H5DanmakuManager : public rt::Object, public DanmakuViewDataSource, public DanmakuViewDelegate {
  RT_DECLARE(H5DanmakuManager)

  static constexpr int64_t kTicksPerWrap = 144000;  // 4 hours of 0.1 s

  // `initWithView:`
  explicit H5DanmakuManager(UIView* hostedView);
  ~H5DanmakuManager() override;

  void prepareDanmakus();
  void play();
  void pause();
  void destroy();
  void sendDanmaku(const std::string& text, rt::Ref<UIColor> color, float time = 0);

  const rt::Ref<DanmakuView>& danmakuView() const { return danmakuView_; }
  // The clock in units of 120 s.
  double progressValue() const { return static_cast<double>(ticks_) / 1200.0; }
  bool isClockRunning() const { return timer_ != 0; }
  void onTimeCount();

  float playTimeWithDanmakuView(DanmakuView* view) override;
  double widthForDanmaku(DanmakuView* view, DanmakuBaseModel* danmaku) override;
  rt::Ref<DanmakuCell> cellForDanmaku(DanmakuView* view, DanmakuBaseModel* danmaku) override;
  void prepareCompletedWithDanmakuView(DanmakuView* view) override;

 private:
  rt::WeakRef<UIView> hostedView_;
  rt::Ref<DanmakuView> danmakuView_;
  vor::WorkId timer_ = 0;
  int64_t ticks_ = 0;
};
