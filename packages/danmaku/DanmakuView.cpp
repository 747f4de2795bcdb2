/*
 * Runs timed text items from right to left across rows of a view. Sent items wait in a list sorted
 * by time; each tick reads the play time from the data source, starts the due items, places the
 * running ones and recycles those that have finished. Positions are computed from the play time,
 * not accumulated per tick, so items freeze when it pauses. Playing needs a finished preparation
 * first.
 */
#include "packages/danmaku/DanmakuView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UIScreen.h"

RT_DEFINE(DanmakuBaseModel, rt::Object)
RT_DEFINE(DanmakuCell, UIView)
RT_DEFINE(DanmakuView, UIView)

namespace {
constexpr double kRowGap = 4;
constexpr double kItemGap = 12;  // a row is free once its last item is this far in
}  // namespace

DanmakuCell::DanmakuCell() {
  textLabel_ = rt::make<UILabel>();
  addSubview(textLabel_.get());
}

void DanmakuCell::layoutSubviews() { textLabel_->setFrame(bounds()); }

DanmakuView::DanmakuView(CGRect frame, DanmakuConfiguration configuration)
    : UIView(frame), configuration_(configuration) {}

DanmakuView::~DanmakuView() {
  if (tick_) vor::RunLoop::main().cancel(tick_);
}

void DanmakuView::registerClass(std::function<rt::Ref<DanmakuCell>()> make, const std::string& identifier) {
  makers_[identifier] = std::move(make);
}

rt::Ref<DanmakuCell> DanmakuView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
  auto& pool = pool_[identifier];
  if (!pool.empty()) {
    rt::Ref<DanmakuCell> cell = pool.back();
    pool.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  auto maker = makers_.find(identifier);
  if (maker == makers_.end() || !maker->second) return nullptr;
  rt::Ref<DanmakuCell> cell = maker->second();
  // Stamped here because recycle files a cell under this identifier; a cell with an empty one is
  // not pooled.
  if (cell) cell->reuseIdentifier = identifier;
  return cell;
}

void DanmakuView::prepareDanmakus(std::vector<rt::Ref<DanmakuBaseModel>> danmakus) {
  for (auto& d : danmakus)
    if (d) sendDanmaku(d, false);
  // Set before the delegate is told, so that it can call play from the callback.
  prepared_ = true;
  rt::Ref<rt::Object> keep = delegate_.lock();
  if (auto* delegate = dynamic_cast<DanmakuViewDelegate*>(keep.get())) delegate->prepareCompletedWithDanmakuView(this);
}

void DanmakuView::play() {
  if (!prepared_) return;
  playing_ = true;
  if (!tick_) {
    // The repeating timer holds the view weakly, so it does not keep the view alive.
    rt::WeakRef<DanmakuView> weak(this);
    tick_ = vor::RunLoop::main().timer(vor::seconds(kTickSeconds), true, [weak] {
      if (auto self = weak.lock()) self->tick();
    });
  }
  tick();
}

// Items still waiting and the prepared state survive, so play can resume; items cut off while
// running are not queued again.
void DanmakuView::stop() {
  playing_ = false;
  if (tick_) vor::RunLoop::main().cancel(tick_);
  tick_ = 0;
  for (auto& r : running_) recycle(r);
  running_.clear();
}

void DanmakuView::sendDanmaku(rt::Ref<DanmakuBaseModel> danmaku, bool forceRender) {
  if (!danmaku) return;
  if (waiting_.size() >= kMaxWaiting) return;
  // Equal times keep their sending order: a new item at 2 goes behind both 2s in 1, 2, 2, 3.
  auto at = std::upper_bound(waiting_.begin(), waiting_.end(), danmaku->time,
                             [](double t, const Waiting& w) { return t < w.danmaku->time; });
  waiting_.insert(at, Waiting{std::move(danmaku), forceRender});
  if (playing_) tick();
}

void DanmakuView::tick() {
  if (!playing_) return;
  rt::Ref<rt::Object> keep = dataSource_.lock();
  auto* source = dynamic_cast<DanmakuViewDataSource*>(keep.get());
  if (!source) return;
  double now = source->playTimeWithDanmakuView(this);
  // Items due now start in time order; one that finds no row waits for the next tick.
  for (size_t i = 0; i < waiting_.size() && waiting_[i].danmaku->time <= now && running_.size() < kMaxRunning;) {
    Waiting w = waiting_[i];
    if (start(source, w.danmaku, now, w.force))
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
  // Placed before the test below, which reads the frames. An item already kRunSeconds late is
  // started and recycled within this same tick.
  for (auto& r : running_) place(r, now);
  auto done = std::stable_partition(running_.begin(), running_.end(), [&](const Running& r) {
    return now - r.danmaku->time < kRunSeconds && r.cell->frame().origin.x + r.width > 0;
  });
  for (auto it = done; it != running_.end(); ++it) recycle(*it);
  running_.erase(done, running_.end());
}

bool DanmakuView::start(DanmakuViewDataSource* source, const rt::Ref<DanmakuBaseModel>& danmaku, double now,
                        bool force) {
  rt::Ref<DanmakuCell> cell = source->cellForDanmaku(this, danmaku.get());
  if (!cell) return true;  // nothing to show it with: dropped
  double width = source->widthForDanmaku(this, danmaku.get());
  double height = std::ceil(cell->textLabel()->sizeThatFits({0, 0}).height);
  // The first item measured fixes the row height for all later ones.
  if (rowHeight_ <= 0) rowHeight_ = height + kRowGap;
  // Rows lie where they can be seen: a view taller than the screen (a page sets its
  // player's height) shows no more of them.
  const CGRect screen = UIScreen::mainScreen()->bounds();
  const double seen = std::min(bounds().size.height, std::max(screen.size.width, screen.size.height));
  // A visible height of 100 with rows of 24 gives 4 rows; there is at least one, however low the
  // view.
  int rows = std::max(1, static_cast<int>(std::isfinite(seen) ? seen / rowHeight_ : 1));
  // A row is free when its last item has fully come in.
  std::vector<double> lastStart(static_cast<size_t>(rows), -1e300);
  std::vector<bool> busy(static_cast<size_t>(rows), false);
  for (auto& r : running_) {
    // The view may have become lower since this item started, leaving its row outside the arrays.
    if (r.row >= rows) continue;
    double x = r.cell->frame().origin.x;
    // In a view 300 wide, an item 60 wide blocks its row while x is above 228, which is its first
    // second.
    if (x + r.width + kItemGap > bounds().size.width) busy[static_cast<size_t>(r.row)] = true;
    lastStart[static_cast<size_t>(r.row)] = std::max(lastStart[static_cast<size_t>(r.row)], r.danmaku->time);
  }
  int row = -1;
  for (int i = 0; i < rows && row < 0; ++i)
    if (!busy[static_cast<size_t>(i)]) row = i;
  if (row < 0) {
    if (!force) {
      // The next tick asks the data source for a cell again, so this unused one goes back to the
      // pool.
      if (cell->reuseIdentifier.size()) pool_[cell->reuseIdentifier].push_back(cell);
      return false;
    }
    // With last starts of 4.0, 3.2 and 3.9 the forced item shares row 1.
    row = static_cast<int>(std::min_element(lastStart.begin(), lastStart.end()) - lastStart.begin());
  }
  Running r{danmaku, cell, width, height, row};
  place(r, now);
  // Higher z-index above; equal ones in the order they started.
  size_t index = 0;
  for (auto& other : running_)
    if (other.cell->zIndex <= cell->zIndex) ++index;
  insertSubviewAtIndex(cell.get(), static_cast<int64_t>(index));
  running_.push_back(r);
  // Keeps the list in the same order as the subviews; stable, so equal z-indexes stay in starting
  // order.
  std::stable_sort(running_.begin(), running_.end(),
                   [](const Running& a, const Running& b) { return a.cell->zIndex < b.cell->zIndex; });
  if (shown_.size() >= kShownKept) shown_.erase(shown_.begin());
  shown_.push_back({danmaku, now, cell});
  return true;
}

void DanmakuView::place(Running& r, double now) {
  double w = bounds().size.width;
  // The path is the view plus the item's own width, so wider items move faster: 300 plus 60 in 5
  // seconds is 72 points a second, ending at x = -60.
  double speed = (w + r.width) / kRunSeconds;
  // Clamped so that an item waits at the right edge if the play time jumps back before its start.
  double x = w - std::max(0.0, now - r.danmaku->time) * speed;
  r.cell->setFrame(CGRectMake(x, r.row * rowHeight_, r.width, r.height));
}

void DanmakuView::recycle(Running& r) {
  r.cell->removeFromSuperview();
  if (!r.cell->reuseIdentifier.empty()) pool_[r.cell->reuseIdentifier].push_back(r.cell);
}
