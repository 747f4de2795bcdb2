/*
 * Turns a page's style dictionary into a native view's colour, opacity and frame, keeps the
 * records it draws, and reports finished touches as page events. setOptions applies colour and
 * opacity at once, but the frame follows only from layoutInContainer, so updateFromHtml stores the
 * merged styles before it asks the owner for a layout. New records pass through appendElement,
 * which keeps the ordered list, its id index and the held images in step. resetDraw and restore
 * exchange that list with one set aside. Touches pass pointInside, then touchesEnded, then
 * fireEvent, which needs a living context plugin.
 */
#include "core/views/KXNativeView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/base/LMRLOG.h"
#include "core/engine/KXPlugin.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/engine/LMRHostApp.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIGraphics.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITouch.h"

RT_DEFINE(KXNativeView, UIView, [](auto&) {})
RT_DEFINE(KXNativeNavigationbar, KXNativeView, [](auto&) {})

namespace {

// Null both for absent styles and for styles that are not an object; callers hand the result
// straight to the param helper without testing it.
const vor::Json* styleOf(const std::optional<vor::Json>& options, const char* key) {
  if (!options || !options->is_object()) return nullptr;
  return KXPluginParamHelper::valueInDict(&*options, key);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be. 'F'
  // becomes 'f' and gives 15.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

KXNativeView::KXNativeView() = default;

CGSize KXNativeView::cappedSize(CGSize size) {
  // Finiteness is tested before the clamp because NaN would pass through std::clamp unchanged.
  auto side = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, kMaxSide) : 0.0; };
  double w = side(size.width);
  double h = side(size.height);
  double scale = UIScreen::mainScreen()->scale();
  // The bound counts device pixels, so it is divided by the scale squared: at scale 2, 100,000,000
  // pixels are 25,000,000 points.
  double maxPoints = kMaxPixels / (scale * scale);
  // Only the height gives way. At scale 2 a square of 32767 points keeps its width and becomes 762
  // high; rounding down keeps the area within the bound.
  if (w * h > maxPoints && w > 0) h = std::floor(maxPoints / w);
  return {w, h};
}

KXNativeView::KXNativeView(std::string viewUUID, std::optional<std::string> viewName,
                           std::optional<std::string> identity)
    : viewUUID_(std::move(viewUUID)), viewName_(std::move(viewName)), identity_(std::move(identity)) {}

// Null when no plugin was set or it is gone. The strong reference returned keeps the plugin alive
// while fireEvent answers its listeners.
rt::Ref<KXPlugin> KXNativeView::context() const { return context_.lock(); }
void KXNativeView::setContext(KXPlugin* plugin) { context_ = rt::Ref<KXPlugin>(plugin); }

rt::Ref<UIColor> KXNativeView::colorFromCSS(const std::string& raw) {
  std::string text;
  for (char c : raw) {
    // Spaces go and letters are lowered before matching, so "RGB(255, 0, 255)" fits the space-free
    // patterns and lower-case names below.
    if (!std::isspace(static_cast<unsigned char>(c))) text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (text.starts_with("#")) {
    std::string h = text.substr(1);
    std::vector<int> d;
    for (char c : h) {
      int v = hexDigit(c);
      if (v < 0) return nullptr;
      d.push_back(v);
    }
    // A single digit stands for itself doubled: f is 15 * 17 = 255, the same as ff.
    if (d.size() == 3) return UIColor::colorWithRed(d[0] * 17 / 255.0, d[1] * 17 / 255.0, d[2] * 17 / 255.0, 1);
    if (d.size() == 6 || d.size() == 8) {
      // Two digits make one channel: "80" is 8 * 16 + 0 = 128, about 0.502. Six digits leave alpha
      // at 1.
      auto byte = [&](size_t i) { return (d[i] * 16 + d[i + 1]) / 255.0; };
      return UIColor::colorWithRed(byte(0), byte(2), byte(4), d.size() == 8 ? byte(6) : 1);
    }
    return nullptr;
  }
  double r = 0, g = 0, b = 0, a = 1;
  // A failed first pattern does no harm to the second: "rgb(" differs from "rgba(" before any
  // number is read, so alpha stays 1. Colour channels run to 255, alpha is taken as it is.
  if (std::sscanf(text.c_str(), "rgba(%lf,%lf,%lf,%lf)", &r, &g, &b, &a) == 4 ||
      std::sscanf(text.c_str(), "rgb(%lf,%lf,%lf)", &r, &g, &b) == 3) {
    return UIColor::colorWithRed(r / 255, g / 255, b / 255, a);
  }
  // Text is compared after lowering and space removal, so a new name here must be lower case
  // without spaces.
  static const std::pair<const char*, rt::Ref<UIColor> (*)()> kNames[] = {
      {"black", &UIColor::blackColor}, {"white", &UIColor::whiteColor}, {"red", &UIColor::redColor},
      {"green", &UIColor::greenColor}, {"blue", &UIColor::blueColor},   {"gray", &UIColor::grayColor},
      {"yellow", &UIColor::yellowColor}, {"transparent", &UIColor::clearColor},
  };
  for (const auto& [name, make] : kNames) {
    if (text == name) return make();
  }
  return nullptr;
}

// Replaces the whole dictionary. To change a few keys, start from a copy of the present styles, as
// updateFromHtml does.
void KXNativeView::setOptions(std::optional<vor::Json> options) {
  options_ = std::move(options);
  rt::Ref<UIColor> background;
  if (auto text = KXPluginParamHelper::getStringValue(styleOf(options_, "backgroundColor"))) {
    background = colorFromCSS(*text);
  }
  // Set even when null, so new styles without a readable colour do not keep the previous one; a
  // missing opacity likewise returns to 1.
  setBackgroundColor(background);
  setAlpha(KXPluginParamHelper::getFloatValue(styleOf(options_, "opacity"), 1));
  setNeedsDisplay();
}

void KXNativeView::layoutInContainer(CGRect container) {
  CGSize ref = container.size;
  // Each percentage is measured against its own side: "50%" for left in a container 320 wide is
  // 160. A length that cannot be read takes the fallback.
  auto length = [&](const char* key, double reference, double fallback) {
    return KXPluginParamHelper::getLengthValue(styleOf(options_, key), reference).value_or(fallback);
  };
  double left = length("left", ref.width, 0);
  double top = length("top", ref.height, 0);
  // Only the size is capped, so a negative width becomes 0 while a negative left or top still
  // moves the view outside its container.
  CGSize size = cappedSize({length("width", ref.width, ref.width), length("height", ref.height, ref.height)});
  setFrame(CGRectMake(left, top, size.width, size.height));
}

// Does nothing without an active host, or for a frame's view with no parent id; the view then
// keeps its present frame.
void KXNativeView::relayoutByOwner() {
  rt::Ref<LMRHostApp> app = LMRHostApp::activeHost();
  if (!app) return;
  if (belongTo_ == kBelongToFrame && parent_) {
    app->layoutNativeView(this, *parent_);
  } else if (belongTo_ == kBelongToAppWindow) {
    app->layoutNativeView(this, std::nullopt);
  }
}

std::vector<vor::Json> KXNativeView::draws() const {
  std::vector<vor::Json> records;
  records.reserve(draws_.elements.size());
  for (const Element& e : draws_.elements) records.push_back(e.record);
  return records;
}

void KXNativeView::appendDraw(vor::Json record) { appendElement(std::move(record), nullptr); }

void KXNativeView::appendElement(vor::Json record, rt::Ref<UIImage> image, ImageLoad load) {
  std::optional<std::string> id;
  // Only a text id identifies an element. A record with a numeric id is appended as if it had
  // none.
  if (const vor::Json* v = KXPluginParamHelper::valueInDict(&record, "id"); v && v->is_string()) {
    id = v->get<std::string>();
  }
  auto same = id ? draws_.byID.find(*id) : draws_.byID.end();
  // The limit is tested for new elements only: replacing a known id does not lengthen the list, so
  // it works on a full view too.
  if (same == draws_.byID.end()) {
    if (draws_.elements.size() < kMaxDrawElements) {
      fullSaid_ = false;
    } else {
      // These calls have no answer: the log is the only place to say it.
      if (!fullSaid_) {
        LMRLOG::NSLog("native view \"" + viewName_.value_or(viewUUID_) + "\": an element is not drawn: the view holds " +
                      std::to_string(kMaxDrawElements) +
                      " drawn elements, the most a view may; clear some (or the whole view) first");
        fullSaid_ = true;
      }
      return;
    }
  }
  // Held before the replaced element lets go, so an image both name is kept.
  std::string key = holdImage(record, image, load);
  // The record is moved only now, since holdImage above still reads it.
  Element element{std::move(record), std::move(key)};
  if (same != draws_.byID.end()) {
    // The old image key is taken out before the assignment overwrites it. Assigning in place keeps
    // the element's position, and so its painting order.
    std::string old = std::move(same->second->image);
    *same->second = std::move(element);
    releaseImage(old);
  } else {
    draws_.elements.push_back(std::move(element));
    // A list iterator stays valid while other elements come and go, so the index can keep it. It
    // must leave the index when its own element is erased.
    if (id) draws_.byID.emplace(*id, std::prev(draws_.elements.end()));
  }
  setNeedsDisplay();
}

// Images are released first because their keys live in the elements. The index is cleared with
// them, or its iterators would dangle.
void KXNativeView::releaseAll(DrawList& list) {
  for (const Element& e : list.elements) releaseImage(e.image);
  list.elements.clear();
  list.byID.clear();
}

// Keeps one step back. Draw A, reset, draw B, reset: A is released and B is set aside. A reset
// with nothing drawn leaves the set-aside list as it was.
void KXNativeView::resetDraw() {
  if (!draws_.elements.empty()) {
    // Swapped, never moved: the ids' places stay valid.
    draws_.elements.swap(setAside_.elements);
    draws_.byID.swap(setAside_.byID);
    releaseAll(draws_);
  }
  setNeedsDisplay();
}

// What was drawn since the reset is let go, not kept for another exchange, so a second restore in
// a row changes nothing.
void KXNativeView::restore() {
  if (setAside_.elements.empty()) return;
  draws_.elements.swap(setAside_.elements);
  draws_.byID.swap(setAside_.byID);
  releaseAll(setAside_);
  setNeedsDisplay();
}

namespace {
// A view's listeners are a page's handful of handlers; each is answered on every event,
// so a page adding them in a loop made every event cost more.
constexpr size_t kMaxViewListeners = 64;
}  // namespace

void KXNativeView::addEvent(const std::string& event, const std::string& callbackId, const std::string& webviewId) {
  Listener l{event, callbackId, webviewId};
  // Looked up before the limit, so adding a known triple to a full list is silently accepted and
  // not logged.
  if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) return;
  if (listeners_.size() >= kMaxViewListeners) {
    LMRLOG::NSLog("native view: at most " + std::to_string(kMaxViewListeners) + " listeners; \"" + event +
                  "\" with callback \"" + callbackId + "\" is not added");
    return;
  }
  listeners_.push_back(std::move(l));
}

void KXNativeView::setEvent(const std::string& event, const std::string& callbackId, const std::string& webviewId) {
  // Removes every listener of this event first; those of other events keep their order and the new
  // one goes last.
  std::erase_if(listeners_, [&](const Listener& l) { return l.event == event; });
  listeners_.push_back({event, callbackId, webviewId});
}

// True means at least one callback was sent, not that the page handled it.
bool KXNativeView::fireEvent(const std::string& event, const vor::Json& payload) {
  rt::Ref<KXPlugin> plugin = context();
  if (!plugin) return false;
  bool sent = false;
  // A listener may change the list while it is answered.
  std::vector<Listener> copy = listeners_;
  // Going through the copy, a listener removed during the round is still answered, and one added
  // waits for the next event.
  for (const Listener& l : copy) {
    if (l.event != event) continue;
    plugin->toSucessCallbackInWebview(l.callbackId, l.webviewId, payload, true);
    sent = true;
  }
  return sent;
}

void KXNativeView::setTouchEventRect(const vor::Json* rect) {
  bool error = false;
  // Percentages are resolved against the bounds of this moment; a later resize does not move the
  // touch rectangle.
  CGRect r = KXPluginParamHelper::getValueFromJSRect(rect, bounds().size, &error);
  if (error) {
    touchRect_.reset();
  } else {
    touchRect_ = r;
  }
}

void KXNativeView::updateFromHtml(const vor::Json* rect) {
  if (!rect || !rect->is_object()) return;
  // Works on a copy so colour, title and other styles survive, as do place keys the rectangle
  // lacks.
  vor::Json styles = options_ && options_->is_object() ? *options_ : vor::Json::object();
  for (const char* key : {"left", "top", "width", "height"}) {
    if (const vor::Json* v = KXPluginParamHelper::valueInDict(rect, key)) styles[key] = *v;
  }
  setOptions(std::move(styles));
  relayoutByOwner();
}

bool KXNativeView::pointInside(CGPoint point, UIEvent* event) const {
  if (!intercept_) return false;
  if (touchRect_) {
    // Right and bottom edges are outside: a rectangle at 10 with width 20 takes x from 10 to just
    // under 30. It can only narrow the touch area, since the UIView test still follows.
    const CGRect& r = *touchRect_;
    if (point.x < r.origin.x || point.y < r.origin.y || point.x >= r.origin.x + r.size.width ||
        point.y >= r.origin.y + r.size.height) {
      return false;
    }
  }
  return UIView::pointInside(point, event);
}

void KXNativeView::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (touches.empty()) return UIView::touchesEnded(touches, event);
  // Only the first touch of the set is reported, so several fingers lifted together send one
  // click.
  const UITouch* t = touches.front().get();
  CGPoint local = t->locationInView(this);
  rt::Ref<UIView> sup = superview();
  // Page coordinates are those of the superview; without one they equal the view's own.
  CGPoint page = sup ? t->locationInView(sup.get()) : local;
  CGPoint screen = t->locationInView(nullptr);
  vor::Json e = {{"clientX", local.x}, {"clientY", local.y}, {"pageX", page.x},
                 {"pageY", page.y},    {"screenX", screen.x}, {"screenY", screen.y},
                 {"target", viewName_ ? vor::Json(*viewName_) : vor::Json(viewUUID_)}};
  fireEvent("click", e);
}

// --- navigation bar -----------------------------------------------------------------

void KXNativeNavigationbar::layoutInContainer(CGRect container) {
  CGSize ref = container.size;
  auto length = [&](const char* key, double reference, double fallback) {
    return KXPluginParamHelper::getLengthValue(styleOf(options(), key), reference).value_or(fallback);
  };
  // The height fallback is 44 points instead of the container's height; a percentage height is
  // still measured against the container.
  CGSize size = cappedSize({length("width", ref.width, ref.width), length("height", ref.height, kDefaultHeight)});
  setFrame(CGRectMake(length("left", ref.width, 0), length("top", ref.height, 0), size.width, size.height));
}

void KXNativeNavigationbar::drawRect(CGRect rect) {
  (void)rect;
  auto title = KXPluginParamHelper::getStringValue(styleOf(options(), "titleText"));
  if (!title || title->empty()) return;
  CGContextRef c = UIGraphicsGetCurrentContext();
  if (!c) return;
  rt::Ref<UIColor> color;
  if (auto text = KXPluginParamHelper::getStringValue(styleOf(options(), "titleColor"))) color = colorFromCSS(*text);
  // A missing title colour and an unreadable one both end as black.
  if (!color) color = UIColor::blackColor();
  // The first 17 is what a percentage refers to, the second the fallback: "200%" gives 34 points.
  // The clamp below then holds the font between 1 and 200.
  double size = KXPluginParamHelper::getLengthValue(styleOf(options(), "titleSize"), 17).value_or(17);
  rt::Ref<UIFont> font = UIFont::boldSystemFontOfSize(std::clamp(size, 1.0, 200.0));
  vor::TextStyle style;
  style.font = font.get();
  style.numberOfLines = 1;
  style.lineBreakMode = NSLineBreakByTruncatingTail;
  style.alignment = NSTextAlignmentCenter;
  CGRect b = bounds();
  vor::TextMetrics m = vor::measureText(*title, style);
  // The measured height centres the line: 20 points of text in a bar of 44 start 12 below its top.
  // The box spans the full width, so the text style does the horizontal centring.
  CGRect box = CGRectMake(b.origin.x, b.origin.y + (b.size.height - m.size.height) / 2, b.size.width, m.size.height);
  const UIColor::Components rgba = color->components();
  cairo_t* cr = c->cairo();
  // Paired with the restore below, so the title's colour does not stay set for whatever is drawn
  // next in this context.
  cairo_save(cr);
  cairo_set_source_rgba(cr, rgba.red, rgba.green, rgba.blue, rgba.alpha);
  vor::drawText(cr, *title, style, box);
  cairo_restore(cr);
}
