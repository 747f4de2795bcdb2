// Web view options and styles, and the measures pages read (see KXUI.h).
#include <algorithm>

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRKeys.h"
#include "core/web/QXImageCategories.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"
#include "runtime/Boxing.h"

using kxui::at;
using kxui::stringAt;

namespace {

// A key that is present with JSON null counts as not given.
bool hasValue(const vor::Json& styles, const char* key) {
  auto it = styles.find(key);
  return it != styles.end() && !it->is_null();
}

// Rounds to single precision and widens again, so 0.1 comes out as about 0.10000000149.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

}  // namespace

void KXUI::JSWindow_setOption(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.empty()) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  const vor::Json* arg = at(at(&params, 1), 0);
  std::optional<vor::Json> styles;
  // Anything but an object leaves styles empty. The parent branch below still runs then, but no
  // options are set.
  if (arg && arg->is_object()) styles = *arg;
  bool layoutChanged = false;
  if (styles) {
    // Compares the new styles with the options the frame has now, so it must come before
    // setOptions.
    layoutChanged = LMRCoreAppFrame::styleHasLayoutChange(*styles, frame->options());
    frame->setOptions(*styles);
  }
  // A frame with a parent is placed by that parent and never gets to the animation below. If the
  // parent's id finds no frame, the code goes on as for a frame without one.
  if (std::optional<std::string> parentId = frame->parent()) {
    const vor::Json parentKey(*parentId);
    if (rt::Ref<LMRCoreAppFrame> parent = frameWithId(&parentKey)) {
      // Only a position or dock with a real value asks for a replacement; {"position": null} does
      // not.
      bool replace = styles && (hasValue(*styles, g_lmr_string_position) || hasValue(*styles, g_lmr_string_dock));
      parent->setNViewSuperView(frame.get(), replace);
      if (layoutChanged) parent->layoutChildren();
      return;
    }
  }
  // Only these keys start the animated change to a new rectangle. {"opacity": 0.5} does,
  // {"opacity": null} does not, and a style with none of them ends after setOptions.
  static const char* layoutKeys[] = {g_lmr_string_background, g_lmr_string_bottom, g_lmr_string_height,
                                     g_lmr_string_left,       g_lmr_string_margin, g_lmr_string_opacity,
                                     g_lmr_string_right,      g_lmr_string_top,    g_lmr_string_width};
  if (!styles || std::none_of(std::begin(layoutKeys), std::end(layoutKeys),
                              [&](const char* k) { return hasValue(*styles, k); })) {
    return;
  }
  LMRAppWindow* window = appWindow();
  if (!window) return;
  // The target area is the content view's bounds, or the window's own when it has no content view.
  frame->NWindowShowSetOptionAnimationDestLayoutRect(window->contentView() ? window->contentView()->bounds()
                                                                           : window->bounds());
}

void KXUI::JSWindow_setSoftinputTemporary(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  const vor::Json* args = at(&params, 1);
  const vor::Json* options = at(args, 0);
  // Without an options object the call is dropped whole, so the frame keeps the setting it has.
  if (!args || !args->is_array() || !options || !options->is_object()) return;
  if (rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0))) frame->setSoftinputTemporary(*options);
}

void KXUI::JSWindow_setCssText(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> css = stringAt(at(&params, 1), 0);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  // Needs both a string and a frame. The frame's result is dropped, so the page is not told
  // whether the text was taken; the three file setters below work the same way.
  if (css && frame) (void)frame->setCssText(*css);
}

void KXUI::JSWindow_setCssFile(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> path = stringAt(at(&params, 1), 0);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (path && frame) (void)frame->setCssFile(*path);
}

void KXUI::JSWindow_appendPreloadJsFile(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> path = stringAt(at(&params, 1), 0);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (path && frame) (void)frame->appendPreloadJsFile(*path);
}

void KXUI::JSWindow_setPreloadJsFile(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> path = stringAt(at(&params, 1), 0);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (path && frame) (void)frame->setPreloadJsFile(*path);
}

void KXUI::JSWindow_clear(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return;
  if (rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0))) frame->rebulidWebViewWithOptions(std::nullopt);
}

void KXUI::JSWindow_setContentVisible(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  // The frame may exist without a web view, and then there is no content to show or hide.
  if (!frame || !frame->webEngine()->webview()) return;
  const vor::Json* v = at(at(&params, 1), 0);
  // Only true or a non-zero number shows the content. A missing value, null or a string hides it,
  // even the string "true".
  bool visible = v && ((v->is_boolean() && v->get<bool>()) || (v->is_number() && v->get<double>() != 0));
  // Through the window's door: the players in the content pause with it.
  if (rt::Ref<LMRAppContext> ctx = appContext()) ctx->appWindow()->setFrameContentHidden(frame.get(), !visible);
}

void KXUI::JSWindow_setBounce(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  const vor::Json* style = at(at(&params, 1), 0);
  // A style that is no object still reaches the frame, as nullopt, so the call is not skipped.
  frame->setBounce(style && style->is_object() ? std::optional<vor::Json>(*style) : std::nullopt);
}

void KXUI::JSWindow_resetBounce(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0))) frame->resetBounce();
}

namespace {

// The frame of a streamed application's favourite / share call, or null.
rt::Ref<LMRCoreAppFrame> streamedFrame(const vor::Json& params, const rt::Ref<LMRAppContext>& ctx) {
  // Outside a streamed application this gives null, so the setters do nothing and the getters
  // answer null.
  if (!params.is_array() || params.empty() || !ctx || !ctx->isDriftApp()) return nullptr;
  std::optional<std::string> id = stringAt(&params, 0);
  return id ? ctx->appWindow()->getFrameByID(*id) : nullptr;
}

// A missing or non-object argument gives nullopt, which the setters hand on to the frame instead
// of ignoring the call.
std::optional<vor::Json> copiedOptions(const vor::Json& params) {
  const vor::Json* options = at(at(&params, 1), 0);
  if (!options || !options->is_object()) return std::nullopt;
  return vor::Json(*options);
}

}  // namespace

void KXUI::JSWindow_setFavoriteOptions(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (rt::Ref<LMRCoreAppFrame> frame = streamedFrame(params, appContext())) {
    frame->setMFavoriteOptions(copiedOptions(params));
  }
}

void KXUI::JSWindow_setShareOptions(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (rt::Ref<LMRCoreAppFrame> frame = streamedFrame(params, appContext())) {
    frame->setMShareOptions(copiedOptions(params));
  }
}

rt::Ref<rt::Object> KXUI::JSWindow_getFavoriteOptions(rt::Object* boxed) {
  rt::Ref<LMRCoreAppFrame> frame = streamedFrame(rt::unbox(boxed), appContext());
  // The page gets null both when there is no such frame and when the frame holds no options.
  std::optional<vor::Json> options = frame ? frame->mFavoriteOptions() : std::nullopt;
  return options ? LMRPluginResult::resultWithJSON(*options) : LMRPluginResult::resultWithNull();
}

rt::Ref<rt::Object> KXUI::JSWindow_getShareOptions(rt::Object* boxed) {
  rt::Ref<LMRCoreAppFrame> frame = streamedFrame(rt::unbox(boxed), appContext());
  std::optional<vor::Json> options = frame ? frame->mShareOptions() : std::nullopt;
  return options ? LMRPluginResult::resultWithJSON(*options) : LMRPluginResult::resultWithNull();
}

namespace {
// Pictures up to this many bytes are looked at on the main thread.
constexpr size_t kLookHereBytes = size_t{256} << 10;
}  // namespace

// Takes [id, [frame id, callback id, options]] and works in steps: a picture of the page is taken,
// tested for pure white, and the callback gets the opposite as "rendered". A page that really is
// all white therefore counts as not rendered.
void KXUI::JSWindow_checkRenderedContent(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  const vor::Json* args = at(&params, 1);
  std::optional<std::string> id = stringAt(args, 0);
  std::optional<std::string> cb = stringAt(args, 1);
  const vor::Json* options = at(args, 2);
  const vor::Json* type = options && options->is_object() && options->contains(g_lmr_string_type)
                              ? &(*options)[g_lmr_string_type]
                              : nullptr;
  // The check looks at the whole picture whatever the mode; the mode is read as pages
  // give it.
  (void)KXPluginParamHelper::getEnumValue(
      type, {{g_lmr_string_top, 0}, {g_lmr_string_bottom, 1}, {g_lmr_string_center, 2}}, 3);
  // With no callback there is nobody to answer, so no picture is taken.
  if (!cb) return;
  LMRAppWindow* window = appWindow();
  rt::Ref<LMRCoreAppFrame> frame = id && window ? window->getFrameByID(*id) : nullptr;
  if (!frame) {
    toErrorCallback(*cb, -99);
    return;
  }
  UIView* page = frame->webEngine()->webview();
  // A frame without a web view is no error: it succeeds with rendered false, unlike an unknown id.
  if (!page) return toSucessCallback(*cb, vor::Json{{"rendered", false}});
  // The picture and the worker finish after this method has returned; the reference keeps the
  // plugin alive until the last block is done.
  rt::Ref<KXUI> self(this);
  qx_screenshotWithPages(page, page->bounds(), [self, cb = *cb, id = *id](rt::Ref<UIImage> shot) {
    // Holds the id and not the frame, so the frame is looked up afresh when the answer is ready.
    // It reads the window and must run on the main thread.
    auto answer = [self, cb, id](bool rendered) {
      // A web view closed while its page was asked for its picture is gone.
      LMRAppWindow* w = self->appWindow();
      if (!w || !w->getFrameByID(id)) return self->toErrorCallback(cb, -99);
      self->toSucessCallback(cb, vor::Json{{"rendered", rendered}});
    };
    // No picture (an empty view) has rendered nothing.
    if (!shot) return answer(false);
    // A web view's picture is megabytes to look at, and pages ask for many at once: a
    // worker looks. A small one costs less than the way there and back.
    if (shot->bitmap().pixels.size() < kLookHereBytes) return answer(!qx_checkImageIsPureWhite(shot.get()));
    // Only the pixel test runs on the worker. The captured shot keeps the picture alive for it,
    // and the result goes back to the main thread before answer is called.
    LMRCore::runInBackgroud([answer, shot] {
      bool white = qx_checkImageIsPureWhite(shot.get());
      LMRCore::runInMainThread([answer, white] { answer(!white); });
    });
  });
}

// Works from its arguments alone. The device values are the screen's insets; the other four say
// how far the rectangle reaches past the safe area on each side. For a 390 by 844 screen upright
// with insets 47 top and 34 bottom, and a rectangle filling it, the safe height is 763, the
// shifted y is -47, and the answer is top 47, bottom 34, left and right 0.
vor::Json KXUI::safeAreaAnswer(int64_t orientation, UIEdgeInsets window, bool padWithStatusbarInTitle,
                               const std::optional<CGRect>& rectInWindow, CGRect screen) {
  UIEdgeInsets device;
  UIEdgeInsets result;
  bool known = true;
  if (orientation == 1 || orientation == 2) {
    // The bottom inset decides whether the window's insets are used at all. With a bottom of 0 the
    // device insets are 20 at the top and nothing else, whatever the window reports.
    device = window.bottom > 0 ? window : UIEdgeInsets{20, 0, 0, 0};
  } else if (orientation == 3 || orientation == 4) {
    if (window.bottom > 0) {
      // On its side, the top inset counts only with padWithStatusbarInTitle; left, bottom and
      // right are kept either way.
      device = padWithStatusbarInTitle ? window : UIEdgeInsets{0, window.left, window.bottom, window.right};
    } else {
      device = padWithStatusbarInTitle ? UIEdgeInsets{20, 0, 0, 0} : UIEdgeInsets{};
    }
  } else {
    // Any other orientation, such as 0, answers zero for all eight values.
    known = false;
  }
  if (known) {
    double safeWidth = screen.size.width - device.left - device.right;
    double safeHeight = screen.size.height - device.top - device.bottom;
    // Without a rectangle this is an empty one at the origin and is not shifted, so top, left,
    // bottom and right come out 0 while the device values are still filled in.
    CGRect r = rectInWindow.value_or(CGRect{});
    if (rectInWindow) {
      // Moves the origin to the safe area's corner; a negative coordinate then means the rectangle
      // starts outside it.
      r.origin.x -= device.left;
      r.origin.y -= device.top;
    }
    result.top = r.origin.y < 0 ? -r.origin.y : 0;
    result.left = r.origin.x < 0 ? -r.origin.x : 0;
    // A rectangle that ends inside the safe area gives a negative number here. With y 100, height
    // 200 and the insets above, 53 + 200 - 763 is -510, which becomes 0.
    result.bottom = std::max(0.0, r.origin.y + r.size.height - safeHeight);
    result.right = std::max(0.0, r.origin.x + r.size.width - safeWidth);
  }
  return vor::Json{{"top", f32(result.top)},          {"left", f32(result.left)},
                   {"bottom", f32(result.bottom)},    {"right", f32(result.right)},
                   {"deviceTop", f32(device.top)},    {"deviceLeft", f32(device.left)},
                   {"deviceBottom", f32(device.bottom)}, {"deviceRight", f32(device.right)}};
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getSafeAreaInsets(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> id = stringAt(&params, 0);
  LMRAppWindow* window = appWindow();
  rt::Ref<LMRCoreAppFrame> frame = id && window ? window->getFrameByID(*id) : nullptr;
  // The calling page's frame, used only for the title bar flag. The rectangle comes from the frame
  // named by the id, which may be another one.
  rt::Ref<LMRCoreAppFrame> own = JSFrameContext();
  // The block below fills this by reference, which relies on syncRunInMainThread returning only
  // when the block has run.
  vor::Json answer;
  // Views and the window's insets are the main thread's.
  LMRCore::syncRunInMainThread([&] {
    std::optional<CGRect> rect;
    if (frame) {
      UIView* page = frame->webEngine()->webview();
      // The rectangle has to be in the frame's own coordinates for the conversion. The page's
      // frame is so only while the page is a direct child; otherwise the frame's bounds stand in.
      CGRect inFrame = page && page->superview() == frame.get() ? page->frame() : frame->bounds();
      // A null view means the coordinates of the window in UIKit.
      rect = frame->convertRectToView(inFrame, nullptr);
    }
    // Without a core the answer is that of orientation 1 with no insets, so deviceTop is 20.
    int64_t orientation = 1;
    UIEdgeInsets insets;
    if (rt::Ref<LMRCore> core = LMRCore::Instance()) {
      // Has to come before windowSafeAreaInsets is read, so that the insets are current.
      core->updateSafeArea();
      orientation = core->statusBarOrientation();
      insets = core->windowSafeAreaInsets();
    }
    // Makes a difference only in orientations 3 and 4, as safeAreaAnswer does not look at it
    // upright.
    bool pad = UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad && own &&
               own->isTitleNViewAppendStatusbarHeight();
    answer = safeAreaAnswer(orientation, insets, pad, rect, UIScreen::mainScreen()->bounds());
  });
  return answer.is_object() ? LMRPluginResult::resultWithJSON(answer) : LMRPluginResult::resultWithNull();
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_isFullScreen(rt::Object*) {
  bool hidden = false;
  LMRCore::syncRunInMainThread([&] {
    // Full screen is judged by the status bar alone. Without an application object the answer is
    // false.
    if (rt::Ref<UIApplication> ui = UIApplication::sharedApplication()) hidden = ui->isStatusBarHidden();
  });
  return LMRPluginResult::resultWithBool(hidden);
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_needTouchEvent(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  // The frame's own result is dropped: the page gets false whether or not the frame was found.
  if (rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0))) (void)frame->needTouchEvent();
  return LMRPluginResult::resultWithBool(false);
}
