// The danmaku (bullet comment) view package: items that run across a view from right
// to left, each starting when the data source's play time reaches the item's time.
//
// The view asks its data source for the play time (on every display tick while
// playing), for an item's width and for its cell; it tells its delegate when
// preparation has finished. Preparation is synchronous: `prepareDanmakus` reports
// completion before it returns, so a `play` right after it plays.
//
// While stopped nothing is shown and nothing starts; items sent meanwhile wait and
// start once playing reaches their time. An item runs for `kRunSeconds` across the
// view on one of the rows its height allows, counting only the part of it a screen
// can show; cells with a higher z-index lie above. At most `kMaxRunning` items run at
// once (later ones wait, forced or not) and `kMaxWaiting` wait (later ones are dropped).
// Cells come from a reuse pool per identifier; a reused cell hears `prepareForReuse`.
//
// Ownership: data source and delegate are weak (runtime objects that also derive from
// the interfaces below). Threads: main thread only; the display tick is a main-loop
// timer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class DanmakuView;

// An item: its kind (0 scrolls across) and the play time it starts at, in seconds.
class DanmakuBaseModel : public rt::Object {
  RT_DECLARE(DanmakuBaseModel)
  int64_t danmakuType = 0;
  double time = 0;
};

class DanmakuCell : public UIView {
  RT_DECLARE(DanmakuCell)
  DanmakuCell();
  UILabel* textLabel() const { return textLabel_.get(); }
  int64_t zIndex = 0;
  std::string reuseIdentifier;
  virtual void prepareForReuse() {}
  void layoutSubviews() override;

 private:
  rt::Ref<UILabel> textLabel_;
};

struct DanmakuConfiguration {
  int64_t danmakuMode = 0;  // 0: items carry a time and start when the play time reaches it
};

class DanmakuViewDataSource {
 public:
  virtual ~DanmakuViewDataSource() = default;
  virtual float playTimeWithDanmakuView(DanmakuView* view) = 0;
  virtual double widthForDanmaku(DanmakuView* view, DanmakuBaseModel* danmaku) = 0;
  virtual rt::Ref<DanmakuCell> cellForDanmaku(DanmakuView* view, DanmakuBaseModel* danmaku) = 0;
};

class DanmakuViewDelegate {
 public:
  virtual ~DanmakuViewDelegate() = default;
  virtual void prepareCompletedWithDanmakuView(DanmakuView*) {}
};

class DanmakuView : public UIView {
  RT_DECLARE(DanmakuView)

  static constexpr double kRunSeconds = 5;
  static constexpr double kTickSeconds = 1.0 / 30;
  // Each running item is a cell placed on every tick of the main loop; a screenful of
  // rows holds a few dozen readable items, and a page's burst must not stall the loop.
  static constexpr size_t kMaxRunning = 256;
  // Items a page sends ahead of their time; each holds its text until it runs.
  static constexpr size_t kMaxWaiting = 4096;
  // `shownForTesting` keeps the latest items only.
  static constexpr size_t kShownKept = 64;

  DanmakuView(CGRect frame, DanmakuConfiguration configuration);
  ~DanmakuView() override;

  const DanmakuConfiguration& configuration() const { return configuration_; }
  void setDataSource(rt::Object* source) { dataSource_ = source; }
  void setDelegate(rt::Object* delegate) { delegate_ = delegate; }

  void registerClass(std::function<rt::Ref<DanmakuCell>()> make, const std::string& identifier);
  // A pooled cell (after prepareForReuse) or a new one; null for an unknown identifier.
  rt::Ref<DanmakuCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

  void prepareDanmakus(std::vector<rt::Ref<DanmakuBaseModel>> danmakus);
  bool isPrepared() const { return prepared_; }
  bool isPlaying() const { return playing_; }
  void play();
  // Stops and clears what is on screen.
  void stop();
  // `forceRender`: shown even where every row is busy (it then shares the row whose
  // last item started first); without it such an item waits for a free row.
  void sendDanmaku(rt::Ref<DanmakuBaseModel> danmaku, bool forceRender);

  // The latest `kShownKept` items as they started: model, play time then and cell.
  struct Shown {
    rt::Ref<DanmakuBaseModel> danmaku;
    double playTime;
    rt::Ref<DanmakuCell> cell;
  };
  const std::vector<Shown>& shownForTesting() const { return shown_; }
  size_t waitingCountForTesting() const { return waiting_.size(); }
  size_t runningCountForTesting() const { return running_.size(); }

 private:
  struct Running {
    rt::Ref<DanmakuBaseModel> danmaku;
    rt::Ref<DanmakuCell> cell;
    double width;
    double height;
    int row;
  };
  void tick();
  // False when no row is free and `force` is off.
  bool start(DanmakuViewDataSource* source, const rt::Ref<DanmakuBaseModel>& danmaku, double now, bool force);
  void place(Running& r, double now);
  void recycle(Running& r);

  DanmakuConfiguration configuration_;
  rt::WeakRef<rt::Object> dataSource_, delegate_;
  std::map<std::string, std::function<rt::Ref<DanmakuCell>()>> makers_;
  std::map<std::string, std::vector<rt::Ref<DanmakuCell>>> pool_;
  struct Waiting {
    rt::Ref<DanmakuBaseModel> danmaku;
    bool force;
  };
  std::vector<Waiting> waiting_;  // by time
  std::vector<Running> running_;
  std::vector<Shown> shown_;
  bool prepared_ = false, playing_ = false;
  vor::WorkId tick_ = 0;
  double rowHeight_ = 0;
};
