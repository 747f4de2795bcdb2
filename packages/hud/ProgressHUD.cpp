/*
 * Draws and steps a busy ring, and manages one shared instance for the class-level calls. The
 * timer id doubles as the animating flag: starting sets it, stopping cancels and zeroes it, and a
 * tick advances the step and asks for a redraw. The class-level setters only write to a stored
 * look; show() copies it onto the shared view, then sizes, attaches and starts the view. dismiss()
 * stops and detaches that view but keeps it for reuse.
 */
#include "packages/hud/ProgressHUD.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIGraphics.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(ProgressHUD, UIView)

namespace {

constexpr double kPi = 3.14159265358979323846;
// The rounded square around the ring, in points.
constexpr double kDefaultSide = 40;
constexpr double kCornerRadius = 6;

// Null colours stand for the built-in ones, filled in when the look is applied. The container is
// weak, so one that has gone away falls back to the key window.
struct SharedLook {
  rt::WeakRef<UIView> container;
  CGSize minimumSize{kDefaultSide, kDefaultSide};
  double ringThickness = 2;
  rt::Ref<UIColor> background;
  rt::Ref<UIColor> foreground;
};

SharedLook& look() {
  static SharedLook l;
  return l;
}

// Never destroyed: a view let go during the process's exit would reach the main run
// loop after it is gone.
rt::Ref<ProgressHUD>& shared() {
  static auto* view = new rt::Ref<ProgressHUD>();
  return *view;
}

}  // namespace

ProgressHUD::ProgressHUD(CGRect frame) : UIView(frame) {
  foregroundColor_ = UIColor::whiteColor();
  setBackgroundColor(UIColor::colorWithWhite(0, 0.7));
  layer().setCornerRadius(kCornerRadius);
  setUserInteractionEnabled(false);
  setHidden(true);
}

ProgressHUD::~ProgressHUD() {
  // The timer repeats, so it would go on firing after the view is gone unless cancelled here.
  if (timer_) vor::RunLoop::main().cancel(timer_);
}

void ProgressHUD::startAnimating() {
  VOR_CHECK_MAIN_THREAD("progress indicator");
  setHidden(false);
  // A second start keeps the running timer; a new one would overwrite the only id by which the
  // first can be cancelled.
  if (timer_) return;
  rt::WeakRef<ProgressHUD> weak(this);
  timer_ = vor::RunLoop::main().timer(vor::seconds(kTurnSeconds / kStepsPerTurn), true, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

void ProgressHUD::stopAnimating() {
  VOR_CHECK_MAIN_THREAD("progress indicator");
  if (timer_) vor::RunLoop::main().cancel(timer_);
  // Zero is what isAnimating() and the next start test, so a cancelled id must not stay here.
  timer_ = 0;
  if (hidesWhenStopped_) setHidden(true);
}

void ProgressHUD::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  // A stopped view hides at once; a running one stays until stopAnimating().
  if (hides && !timer_) setHidden(true);
}

void ProgressHUD::setRingThickness(double thickness) {
  // Negative values become 0, at which drawRect() draws nothing.
  ringThickness_ = std::max(0.0, thickness);
  setNeedsDisplay();
}

void ProgressHUD::setForegroundColor(rt::Ref<UIColor> color) {
  foregroundColor_ = color ? std::move(color) : UIColor::whiteColor();
  setNeedsDisplay();
}

void ProgressHUD::tick() {
  // Wraps from 11 to 0.
  step_ = (step_ + 1) % kStepsPerTurn;
  setNeedsDisplay();
}

void ProgressHUD::drawRect(CGRect rect) {
  (void)rect;
  CGContextRef context = UIGraphicsGetCurrentContext();
  if (!context || ringThickness_ <= 0) return;
  CGRect b = bounds();
  // Half the thickness is taken off because a stroke straddles its path. A 40-point square with a
  // 2-point ring gives 20 - 1 - 6 = 13.
  double radius = std::min(b.size.width, b.size.height) / 2 - ringThickness_ / 2 - 6;
  if (radius <= 0) return;
  cairo_t* cr = context->cairo();
  const auto& c = foregroundColor_->components();
  cairo_save(cr);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_set_line_width(cr, ringThickness_);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Three quarters of a ring, its gap turned by the step.
  double start = 2 * kPi * step_ / kStepsPerTurn;
  cairo_new_path(cr);
  // At step 3 the arc starts at 2 * pi * 3 / 12 = pi / 2 and ends at 2 * pi, leaving the quarter
  // between them open.
  cairo_arc(cr, b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2, radius, start,
            start + 1.5 * kPi);
  cairo_stroke(cr);
  cairo_restore(cr);
}

ProgressHUD* ProgressHUD::sharedView() {
  VOR_CHECK_MAIN_THREAD("progress indicator");
  if (!shared()) shared() = rt::make<ProgressHUD>(CGRectMake(0, 0, kDefaultSide, kDefaultSide));
  return shared().get();
}

void ProgressHUD::setContainerView(UIView* container) { look().container = rt::WeakRef<UIView>(container); }
void ProgressHUD::setMinimumSize(CGSize size) { look().minimumSize = size; }
void ProgressHUD::setDefaultRingThickness(double thickness) { look().ringThickness = thickness; }
void ProgressHUD::setDefaultBackgroundColor(rt::Ref<UIColor> color) { look().background = std::move(color); }
void ProgressHUD::setDefaultForegroundColor(rt::Ref<UIColor> color) { look().foreground = std::move(color); }

void ProgressHUD::show() {
  ProgressHUD* hud = sharedView();
  const SharedLook& l = look();
  rt::Ref<UIView> container = l.container.lock();
  if (!container) container = UIApplication::sharedApplication()->keyWindow();
  if (!container) return;
  hud->setRingThickness(l.ringThickness);
  hud->setForegroundColor(l.foreground);
  hud->setBackgroundColor(l.background ? l.background : UIColor::colorWithWhite(0, 0.7));
  // The minimum can enlarge the square but not shrink it below the default: 100 x 20 gives 100 x
  // 40.
  double w = std::max(kDefaultSide, l.minimumSize.width), h = std::max(kDefaultSide, l.minimumSize.height);
  CGRect cb = container->bounds();
  // Rounding keeps the offset whole: a 40-point square in a container 375 wide gets 167.5, rounded
  // to 168.
  hud->setFrame(CGRectMake(cb.origin.x + std::round((cb.size.width - w) / 2),
                           cb.origin.y + std::round((cb.size.height - h) / 2), w, h));
  // Flexible margins on all four sides keep the square centred when the container is resized.
  hud->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                           UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
  // Re-adding is skipped when the view is already there; otherwise addSubview() also takes it out
  // of its former container.
  if (hud->superview().get() != container.get()) container->addSubview(hud);
  container->bringSubviewToFront(hud);
  hud->startAnimating();
}

void ProgressHUD::dismiss() {
  // Tests the slot directly, because sharedView() would create a view just to dismiss it.
  if (!shared()) return;
  shared()->stopAnimating();
  shared()->removeFromSuperview();
}

bool ProgressHUD::isVisible() {
  return shared() && shared()->superview() && shared()->isAnimating() && !shared()->isHidden();
}

void ProgressHUD::resetForTesting() {
  // Comes first so that the timer is stopped and the view detached while the slot still refers to
  // it.
  dismiss();
  shared() = nullptr;
  look() = SharedLook{};
}
