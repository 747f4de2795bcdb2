// The animation actions of the native view plugin (see KXNativeObj.h, KXNVAnimation.h).
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppWindow.h"
#include "plugins/nativeobj/KXNativeObj.h"

namespace {

using P = KXPluginParamHelper;

}  // namespace

// Resolves one animation side from page JSON, for startAnimation. An existing view named by
// "viewId" wins, looked up by native id first and by JS id second. A "viewId" that matches neither
// falls through to building a new view from "uuid" and "texts". The result is null when there is
// neither a known bitmap nor a non-empty text.
rt::Ref<KXNativeView> KXNativeObj::genViewWithJSON(const vor::Json* d) {
  if (!d || !d->is_object()) return nullptr;
  if (auto viewId = P::getStringValueInDict(d, "viewId")) {
    rt::Ref<KXNativeView> view = nativeViewById(*viewId);
    if (!view) view = nativeViewByJSId(*viewId);
    if (view) return view;
  }
  rt::Ref<KXBitmapObj> bitmap;
  if (auto uuid = P::getStringValueInDict(d, "uuid")) bitmap = bitmapById(*uuid);
  const vor::Json* texts = P::valueInDict(d, "texts");
  // A "texts" that is no object is treated as absent, so a bitmap alone can still make a view.
  if (texts && !texts->is_object()) texts = nullptr;
  const vor::Json* value = P::valueInDict(texts, "value");
  if (!bitmap && P::isEmptyString(value)) return nullptr;
  rt::Ref<KXNativeView> view =
      createNativeViewById(KXObject::genUUID("N__nativeView"), std::nullopt, nullptr, nullptr, nullptr, vor::Json::object());
  if (!view) return nullptr;
  // The bitmap is drawn before the text, so the two drawings reach the view in that order.
  if (bitmap) drawBitmapImage(view.get(), bitmap, nullptr, nullptr, std::nullopt, vor::Json::object());
  if (auto text = P::getStringValue(value)) {
    const vor::Json* styles = P::valueInDict(texts, "textStyles");
    view->drawText(*text, false, P::valueInDict(texts, "textRect"),
                   styles && styles->is_object() ? *styles : vor::Json::object(), std::nullopt);
  }
  return view;
}

void KXNativeObj::startAnimation(KXMethod* method) {
  LMRAppWindow* w = appWindow();
  rt::Ref<KXNativeView> bottom = genViewWithJSON(method->getArgumentAtIndex(1));
  if (!w || !bottom) return;
  rt::Ref<KXNVAnimationOptions> options = KXNVAnimationOptions::optionsWithJSON(method->getArgumentAtIndex(0));
  rt::Ref<KXNativeView> top;
  // The two slide types move a single view, so argument 2 is not even read for them.
  if (options->type != KXNVAnimationOptions::kSlideInRight && options->type != KXNVAnimationOptions::kSlideOutRight) {
    top = genViewWithJSON(method->getArgumentAtIndex(2));
    if (!top) {
      // Without a usable top view the animation falls back to a slide: kPopIn becomes
      // kSlideInRight, any other type reaching here becomes kSlideOutRight.
      options->type = options->type == KXNVAnimationOptions::kPopIn ? KXNVAnimationOptions::kSlideInRight
                                                                    : KXNVAnimationOptions::kSlideOutRight;
    }
  }
  // Recorded before the showNView calls below, which can change both facts. The animation is given
  // these earlier values further down.
  const bool bottomHidden = bottom->isHidden();
  const bool bottomInSuperview = bottom->superview() != nullptr;
  const bool topHidden = top && top->isHidden();
  const bool topInSuperview = top && top->superview() != nullptr;

  // The form that names both views is used just when the top is already attached and the bottom is
  // not.
  if (top && top->superview() && !bottom->superview()) {
    w->showNView(bottom.get(), top.get());
  } else {
    w->showNView(bottom.get());
  }
  if (top) w->showNView(top.get());

  std::string callbackId = P::getStringValue(method->getArgumentAtIndex(3)).value_or("");
  // The animation is stored in this object, so a strong reference here would let the two keep each
  // other alive while the animation holds its callback.
  rt::WeakRef<KXNativeObj> weak(this);
  rt::Ref<KXNVAnimation> animation = KXNVAnimation::beginAnimationView(
      top.get(), bottom.get(), options.get(), [weak, callbackId](KXNVAnimation*) {
        rt::Ref<KXNativeObj> self = weak.lock();
        if (self && !callbackId.empty()) self->toSucessCallbackWithInt(callbackId, 0);
      });
  if (!_NVAnimations) _NVAnimations.emplace();
  _NVAnimations->push_back(animation);
  animation->bottomViewHidden = bottomHidden;
  animation->bottomViewInSuperview = bottomInSuperview;
  if (top) {
    animation->topViewHidden = topHidden;
    animation->topViewInSuperview = topInSuperview;
  }
}

void KXNativeObj::clearAnimation(KXMethod* method) {
  (void)method;
  if (!_NVAnimations) return;
  // Taken out first: clearing may end animations whose answers reach this object.
  std::vector<rt::Ref<KXNVAnimation>> all = std::move(*_NVAnimations);
  // A moved-from vector has unspecified contents; clear() makes it certainly empty before any
  // callback can add to it.
  _NVAnimations->clear();
  // The references in `all` keep each animation alive through its own clearAnimation.
  for (const auto& a : all) a->clearAnimation();
}

void KXNativeObj::view_animate(KXMethod* method) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  if (!view) return;
  std::string callbackId = P::getStringValue(method->getArgumentAtIndex(3)).value_or("");
  rt::WeakRef<KXNativeObj> weak(this);
  // The callback is weak as in startAnimation: if the plugin object is gone when the animation
  // ends, no answer is sent.
  view->animationWithOptins(method->getArgumentAtIndex(2), [weak, callbackId] {
    rt::Ref<KXNativeObj> self = weak.lock();
    if (self && !callbackId.empty()) self->toSucessCallbackWithInt(callbackId, 0);
  });
}
