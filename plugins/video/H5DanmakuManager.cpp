/*
 * Lays a danmaku view over a host view and supplies it with timed, measured and styled comments.
 * prepareDanmakus has to come first, since play and sendDanmaku do nothing without the view. play
 * also starts a repeating timer whose ticks, ten to the second, are the play time against which
 * sent comments are stamped. Width and cell are then worked out from the model that sendDanmaku
 * filled in.
 */
#include "plugins/video/H5DanmakuManager.h"

RT_DEFINE(DemoDanmakuModel, DanmakuBaseModel)
RT_DEFINE(DemoDanmakuCell, DanmakuCell)
RT_DEFINE(H5DanmakuManager, rt::Object)

void DemoDanmakuCell::prepareForReuse() { layer().setBorderWidth(0); }

H5DanmakuManager::H5DanmakuManager(UIView* hostedView) : hostedView_(hostedView) {}

H5DanmakuManager::~H5DanmakuManager() {
  if (timer_) vor::RunLoop::main().cancel(timer_);
}

void H5DanmakuManager::prepareDanmakus() {
  rt::Ref<UIView> host = hostedView_.lock();
  danmakuView_ = rt::make<DanmakuView>(host ? host->bounds() : CGRect{}, DanmakuConfiguration{0});
  danmakuView_->setDataSource(this);
  danmakuView_->setDelegate(this);
  // Touches pass through to the host's own content.
  danmakuView_->setUserInteractionEnabled(false);
  danmakuView_->registerClass([] { return rt::Ref<DanmakuCell>(rt::make<DemoDanmakuCell>()); }, "cell");
  danmakuView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  if (host) host->addSubview(danmakuView_.get());
  // Comes last because the data source, delegate and cell class must be in place before
  // preparation starts; its completion callback sets the view playing.
  danmakuView_->prepareDanmakus({});
}

void H5DanmakuManager::play() {
  if (!danmakuView_ || !danmakuView_->isPrepared()) return;
  danmakuView_->play();
  if (!timer_) {
    // A strong capture would let the timer keep the manager alive, and the destructor that cancels
    // it would never run.
    rt::WeakRef<H5DanmakuManager> weak(this);
    timer_ = vor::RunLoop::main().timer(vor::seconds(0.1), true, [weak] {
      if (auto self = weak.lock()) self->onTimeCount();
    });
  }
}

void H5DanmakuManager::pause() {
  if (danmakuView_) danmakuView_->stop();
}

void H5DanmakuManager::destroy() {
  if (danmakuView_) danmakuView_->stop();
  if (timer_) vor::RunLoop::main().cancel(timer_);
  // Zero means no timer, so a later play can start a new one.
  timer_ = 0;
}

void H5DanmakuManager::onTimeCount() {
  if (++ticks_ > kTicksPerWrap) ticks_ = 0;
}

void H5DanmakuManager::sendDanmaku(const std::string& text, rt::Ref<UIColor> color, float time) {
  if (!danmakuView_) return;
  auto model = rt::make<DemoDanmakuModel>();
  model->danmakuType = 0;
  model->selfFlag = true;
  // At tick 25 with a time of 1 the stamp is 2.5 + 0.5 + 1 = 4 seconds.
  model->time = playTimeWithDanmakuView(danmakuView_.get()) + 0.5 + time;
  model->text = text;
  model->textFont = UIFont::systemFontOfSize(20);
  model->textColor = std::move(color);
  danmakuView_->sendDanmaku(model, true);
}

float H5DanmakuManager::playTimeWithDanmakuView(DanmakuView*) {
  return static_cast<float>(static_cast<double>(ticks_) / 10.0);
}

double H5DanmakuManager::widthForDanmaku(DanmakuView*, DanmakuBaseModel* danmaku) {
  auto* model = dynamic_cast<DemoDanmakuModel*>(danmaku);
  if (!model) return 1;
  rt::Ref<UIFont> font = model->textFont ? model->textFont : UIFont::systemFontOfSize(20);
  return font->sizeWithText(model->text).width + 1;
}

rt::Ref<DanmakuCell> H5DanmakuManager::cellForDanmaku(DanmakuView* view, DanmakuBaseModel* danmaku) {
  rt::Ref<DanmakuCell> cell = view->dequeueReusableCellWithIdentifier("cell");
  auto* model = dynamic_cast<DemoDanmakuModel*>(danmaku);
  if (!cell || !model) return cell;
  if (model->selfFlag) cell->zIndex = 30;
  cell->textLabel()->setFont(model->textFont);
  cell->textLabel()->setTextColor(model->textColor);
  cell->textLabel()->setText(model->text);
  return cell;
}

void H5DanmakuManager::prepareCompletedWithDanmakuView(DanmakuView*) {
  if (danmakuView_) danmakuView_->play();
}
