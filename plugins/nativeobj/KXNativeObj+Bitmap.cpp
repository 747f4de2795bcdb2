// The bitmap actions of the native view plugin (see KXNativeObj.h).
#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRLOG.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/QXImageCategories.h"
#include "plugins/nativeobj/KXNativeObj.h"
#include "platform/ui/UIScreen.h"

namespace {

using P = KXPluginParamHelper;

// Compares ignoring case. The size test comes first, since strncasecmp over the length of `a`
// alone would accept a longer `b`: "a1" matches "A1" but not "a10".
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An absent text matches nothing, not even an empty one.
bool sameText(const std::optional<std::string>& a, const std::string& b) { return a && sameText(*a, b); }

std::string tooLarge() {
  return "the area is larger than " + std::to_string(UIImage::kMaxPixels) + " pixels";
}

// A page-given area at `scale`, capped like image decoding.
bool withinPixelCap(CGSize points, double scale) {
  // Points become pixels on both axes: 100 x 50 points at scale 2 are 200 x 100, or 20000 pixels.
  // The product is taken in double, so huge page-given sizes do not wrap around as integers would.
  return points.width * scale * points.height * scale <= static_cast<double>(UIImage::kMaxPixels);
}

}  // namespace

// Finds the first bitmap whose uuid matches, ignoring case. It locks bitmapsMutex_, which is not
// recursive, so a caller must not already hold it. The returned reference keeps the bitmap usable
// after the lock is released, even if clear() removes it from the list meanwhile.
rt::Ref<KXBitmapObj> KXNativeObj::bitmapById(const std::string& id) const {
  std::lock_guard<std::mutex> g(bitmapsMutex_);
  if (!_bitmapObjs) return nullptr;
  for (const auto& b : *_bitmapObjs) {
    if (sameText(b->uuid, id)) return b;
  }
  return nullptr;
}

std::vector<rt::Ref<KXBitmapObj>> KXNativeObj::bitmapsForTesting() const {
  std::lock_guard<std::mutex> g(bitmapsMutex_);
  return _bitmapObjs.value_or(std::vector<rt::Ref<KXBitmapObj>>{});
}

// Adds a bitmap under the uuid in argument 0, with a createId from argument 1 and an optional file
// path from argument 2. Ids are not checked for duplicates: a second bitmap with the same id is
// appended, and bitmapById goes on finding the earlier one.
void KXNativeObj::Bitmap(KXMethod* method) {
  // Every lookup compares ids as text: a bitmap without one could never be named.
  auto id = P::getStringValue(method->getArgumentAtIndex(0));
  if (!id) return;
  std::string pagePath = P::getStringValue(method->getArgumentAtIndex(2), std::string());
  std::optional<std::string> path;
  if (!pagePath.empty()) path = KWPathUtil::h5Path2SysPath(pagePath, baseURL(), appContext().get());
  rt::Ref<KXBitmapObj> bitmap = KXBitmapObj::initWithPath(path);
  bitmap->uuid = *id;
  bitmap->createId = P::getStringValue(method->getArgumentAtIndex(1));
  // Locked only once the bitmap is complete, so path resolving runs outside the mutex. The size
  // test and the push share this one lock; otherwise two calls could both pass the test at
  // kMaxBitmaps - 1.
  std::lock_guard<std::mutex> g(bitmapsMutex_);
  if (!_bitmapObjs) _bitmapObjs.emplace();
  if (_bitmapObjs->size() >= kMaxBitmaps) {
    LMRLOG::NSLog("vorland: the bitmap \"" + *id + "\" is not made: a web view keeps at most " +
                  std::to_string(kMaxBitmaps) + " bitmaps; clear one first");
    return;
  }
  _bitmapObjs->push_back(std::move(bitmap));
}

// Unlike clear(), this leaves the bitmap in the list, so its id still resolves afterwards.
void KXNativeObj::bitmapRecycle(KXMethod* method) {
  auto id = P::getStringValue(method->getArgumentAtIndex(0));
  if (!id) return;
  if (rt::Ref<KXBitmapObj> b = bitmapById(*id)) b->recycle();
}

void KXNativeObj::clear(KXMethod* method) {
  auto id = P::getStringValue(method->getArgumentAtIndex(0));
  if (!id) return;
  // Declared outside the locked block so that, if this is the last reference, the bitmap is
  // destroyed after the mutex is released.
  rt::Ref<KXBitmapObj> gone;
  {
    std::lock_guard<std::mutex> g(bitmapsMutex_);
    if (!_bitmapObjs) return;
    for (auto it = _bitmapObjs->begin(); it != _bitmapObjs->end(); ++it) {
      if (sameText((*it)->uuid, *id)) {
        gone = *it;
        _bitmapObjs->erase(it);
        // Erasing invalidates the iterator, so the loop has to stop here. With duplicate ids one
        // call therefore removes one bitmap, the earliest.
        break;
      }
    }
  }
  // Its temporary file goes with the last reference (a save in progress holds one).
}

// Shared start of load and loadBase64Data. A null result means the error callback has already been
// sent, so the caller must simply return. The callback id is filled in first because the failure
// paths need it: -1 for a missing id or a missing or empty text, 13 for an unknown bitmap.
rt::Ref<KXBitmapObj> KXNativeObj::bitmapForLoad(KXMethod* method, std::string& text, std::string& callbackId) {
  callbackId = callbackIdOf(method->getArgumentAtIndex(2));
  auto id = P::getStringValue(method->getArgumentAtIndex(0));
  auto given = P::getStringValue(method->getArgumentAtIndex(1));
  if (!id || !given || given->empty()) {
    toErrorCallback(callbackId, -1);
    return nullptr;
  }
  rt::Ref<KXBitmapObj> bitmap = bitmapById(*id);
  // Silence would leave the page waiting for ever.
  if (!bitmap) toErrorCallback(callbackId, 13);
  text = *given;
  return bitmap;
}

void KXNativeObj::load(KXMethod* method) {
  std::string pagePath, callbackId;
  rt::Ref<KXBitmapObj> bitmap = bitmapForLoad(method, pagePath, callbackId);
  if (!bitmap) return;
  rt::Ref<LMRAppContext> app = appContext();
  auto path = KWPathUtil::h5Path2SysPath(pagePath, baseURL(), app.get());
  if (!path) {
    toErrorCallback(callbackId, -1);
    return;
  }
  // The permission test takes the resolved system path, not the page's text, so it must follow the
  // resolving step. The message quotes only the path the page gave.
  if (!KWPathUtil::allowsReadPath(*path, app.get())) {
    toErrorCallback(callbackId, -5, "“" + pagePath + "” may not be read");
    return;
  }
  // A strong reference, unlike in the animation actions: it keeps the plugin object alive until
  // the load has been answered.
  rt::Ref<KXNativeObj> self(this);
  bitmap->load(*path, [self, callbackId](int code) {
    // A full queue gets its own branch so that the queue's refusal text can be added to the
    // standard message.
    if (code == KXBitmapObj::kQueueFull) {
      return self->toErrorCallback(callbackId, code, self->errorMsgWithCode(code) + ": " + KXBitmapObj::workQueue().refusal());
    }
    if (code != 0) {
      self->toErrorCallback(callbackId, code);
      return;
    }
    auto r = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, 0);
    self->toCallback(callbackId, r.get());
  });
}

void KXNativeObj::loadBase64Data(KXMethod* method) {
  std::string text, callbackId;
  rt::Ref<KXBitmapObj> bitmap = bitmapForLoad(method, text, callbackId);
  if (!bitmap) return;
  // The result code comes back directly, so the page is answered before this method returns.
  int code = bitmap->loadBase64Data(text);
  if (code != 0) {
    toErrorCallback(callbackId, code);
    return;
  }
  auto r = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, 0);
  toCallback(callbackId, r.get());
}

// Checks the arguments and both paths in the calling thread, then leaves measuring the clip and
// writing to the work queue. Each failure, early or late, is answered through the error callback.
void KXNativeObj::save(KXMethod* method) {
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(3));
  auto id = P::getStringValue(method->getArgumentAtIndex(0));
  auto pagePath = P::getStringValue(method->getArgumentAtIndex(1));
  if (!id || !pagePath || pagePath->empty()) return toErrorCallback(callbackId, -1);
  rt::Ref<KXBitmapObj> bitmap = bitmapById(*id);
  if (!bitmap) return toErrorCallback(callbackId, 13);

  bool overwrite = false;
  int format = KXBitmapObj::kFormatJPEG;
  double quality = 0.5;
  std::optional<vor::Json> clipAsked;
  const vor::Json* options = method->getArgumentAtIndex(2);
  if (options && options->is_object()) {
    overwrite = P::getBoolValue(P::valueInDict(options, "overwrite"), false);
    auto fmt = P::getStringValueInDict(options, "format");
    std::string ext = std::filesystem::path(*pagePath).extension().string();
    // Either sign is enough: a format of "jpg" with a path ending in ".PNG" still selects PNG.
    if ((fmt && sameText(*fmt, "png")) || sameText(ext, ".png")) format = KXBitmapObj::kFormatPNG;
    // The page gives quality as a percentage, limited to 20 to 100 before the division: 75 gives
    // 0.75, 5 is raised to 20 and gives 0.2, and a missing value gives 0.5, the same as the
    // default above.
    quality = static_cast<double>(std::clamp<int64_t>(P::getIntValue(P::valueInDict(options, "quality"), 50), 20, 100)) / 100;
    // Copied, not pointed to, because the queued work can run after this call and its arguments
    // are gone.
    if (const vor::Json* c = P::valueInDict(options, "clip")) clipAsked = *c;
  }
  rt::Ref<LMRAppContext> app = appContext();
  auto path = KWPathUtil::h5Path2SysPath(*pagePath, baseURL(), app.get());
  if (!path) return toErrorCallback(callbackId, -1);
  if (!KWPathUtil::allowsWritePath(*path, app.get())) {
    return toErrorCallback(callbackId, -5, "“" + *pagePath + "” may not be written");
  }
  rt::Ref<KXNativeObj> self(this);
  std::string target = *path;
  // Everything is captured by value. The references to the plugin object and the bitmap keep both
  // alive until the work is done, even if the page clears the bitmap meanwhile.
  bool taken = KXBitmapObj::workQueue().tryAsync([self, bitmap, target, overwrite, format, quality, clipAsked, callbackId] {
    // The clip is measured against the image, which a bitmap made with a file reads back
    // from it: a page-named image, decoded here rather than on the main thread.
    bool hasClip = false;
    CGRect clip{};
    if (clipAsked) {
      rt::Ref<UIImage> image = bitmap->imgObj();
      bool error = false;
      clip = P::getValueFromJSRect(&*clipAsked, image ? image->size() : CGSize{}, &error);
      // A clip that cannot be read is dropped and the save goes on without one.
      hasClip = !error;
      // The clip is in points, so the image's own scale decides its pixel count: 1000 x 1000 at
      // scale 3 is 9 million pixels.
      if (hasClip && !withinPixelCap(clip.size, image ? image->scale() : 1)) {
        return LMRCore::runInMainThread(
            [self, callbackId] { self->toErrorCallback(callbackId, -1, "the clip: " + tooLarge()); });
      }
    }
    vor::Json meta;
    std::string why;
    int code = bitmap->saveToFile(target, overwrite, format, quality, hasClip, clip, &meta, &why);
    // This lambda runs on the work queue, so the answer is handed back to the main thread.
    LMRCore::runInMainThread([self, code, meta, callbackId, why] {
      if (code != 0 && !why.empty()) return self->toErrorCallback(callbackId, code, self->errorMsgWithCode(code) + ": " + why);
      if (code != 0) return self->toErrorCallback(callbackId, code);
      auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(
          LMRCommandStatusOK, meta.is_object() ? meta : vor::Json::object());
      self->toCallback(callbackId, r.get());
    });
  });
  // Refused work does not run and so cannot answer; this is the one answer for that case.
  if (!taken) toErrorCallback(callbackId, -99, errorMsgWithCode(-99) + ": " + KXBitmapObj::workQueue().refusal());
}

// Draws part of a web view into an existing bitmap. The picture arrives in a callback, and the
// bitmap is changed only after the later checks pass, so a failed check leaves its earlier image
// in place.
void KXNativeObj::captureWebview(KXMethod* method) {
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(2));
  auto id = P::getStringValue(method->getArgumentAtIndex(0));
  rt::Ref<KXBitmapObj> bitmap = id ? bitmapById(*id) : nullptr;
  if (!bitmap) return toErrorCallback(callbackId, 13);
  auto webviewId = P::getStringValue(method->getArgumentAtIndex(1));
  LMRAppWindow* w = appWindow();
  rt::Ref<LMRCoreAppFrame> frame = webviewId && w ? w->getFrameByID(*webviewId) : nullptr;
  if (!frame) return toErrorCallback(callbackId, -99);
  const vor::Json* options = method->getArgumentAtIndex(3);
  if (options && !options->is_object()) options = nullptr;

  CGRect content = frame->getContentRect();
  // Starts as true so that a call without options takes the whole content area below.
  bool error = true;
  // The clip is relative to the content, whose top offset is then added. With content starting at
  // y 44, a clip at y 10 starts at 54 in the frame; without a clip, a frame 800 high gives an area
  // from 44 with height 756.
  CGRect clip = options ? P::getValueFromJSRect(P::valueInDict(options, "clip"), content.size, &error) : CGRect{};
  // The frame's own space: its picture is drawn from its bounds.
  CGRect area = !error ? CGRectMake(clip.origin.x, content.origin.y + clip.origin.y, clip.size.width, clip.size.height)
                       : CGRectMake(0, content.origin.y, frame->bounds().size.width,
                                    frame->bounds().size.height - content.origin.y);
  // Tested before the screenshot is requested, at the screen's scale, so an oversized area costs
  // no drawing.
  if (!withinPixelCap(area.size, UIScreen::mainScreen()->scale())) {
    return toErrorCallback(callbackId, -1, "the capture: " + tooLarge());
  }
  bool check = P::getBoolValueInDict(options, "check", false);
  rt::Ref<KXNativeObj> self(this);
  // The web view's id is captured rather than the frame, so the callback can look it up again and
  // notice that it has closed.
  qx_screenshotWithPages(frame.get(), area, [self, bitmap, callbackId, check, id = *webviewId](rt::Ref<UIImage> image) {
    // A web view closed while its page was asked for its picture is gone.
    LMRAppWindow* w = self->appWindow();
    if (!w || !w->getFrameByID(id)) return self->toErrorCallback(callbackId, -99);
    if (!image) return self->toErrorCallback(callbackId, 12);
    if (check) {
      // The whiteness test runs on the work queue; storing the image and answering go back to the
      // main thread. A purely white picture is reported as 13 and not stored.
      bool taken = KXBitmapObj::workQueue().tryAsync([self, bitmap, image, callbackId] {
        bool white = qx_checkImageIsPureWhite(image.get());
        LMRCore::runInMainThread([self, bitmap, image, callbackId, white] {
          if (white) return self->toErrorCallback(callbackId, 13);
          if (!bitmap->setImgObj(image)) return self->toErrorCallback(callbackId, KXBitmapObj::kTooManyPixels);
          self->toSucessCallbackWithInt(callbackId, 0);
        });
      });
      if (!taken) {
        self->toErrorCallback(callbackId, -99, self->errorMsgWithCode(-99) + ": " + KXBitmapObj::workQueue().refusal());
      }
      return;
    }
    if (!bitmap->setImgObj(image)) return self->toErrorCallback(callbackId, KXBitmapObj::kTooManyPixels);
    self->toSucessCallbackWithInt(callbackId, 0);
  });
}

rt::Ref<rt::Object> KXNativeObj::toBase64Data(KXMethod* method) {
  auto id = P::getStringValue(method->getArgumentAtIndex(0));
  rt::Ref<KXBitmapObj> bitmap = id ? bitmapById(*id) : nullptr;
  if (!bitmap) return nullptr;
  auto text = bitmap->toBase64Data();
  if (!text) return nullptr;
  return LMRPluginResult::resultWithString(*text);
}

// The mutex stays held while each bitmap writes its JSON, so toJSON must not call back into a
// method here that locks it. Bitmaps that give no JSON are left out, so the array can be shorter
// than the list.
rt::Ref<rt::Object> KXNativeObj::getItems(KXMethod* method) {
  (void)method;
  vor::Json items = vor::Json::array();
  std::lock_guard<std::mutex> g(bitmapsMutex_);
  if (_bitmapObjs) {
    for (const auto& b : *_bitmapObjs) {
      if (auto j = b->toJSON()) items.push_back(std::move(*j));
    }
  }
  return LMRPluginResult::resultWithArray(items);
}

// Matches createId, not the uuid that bitmapById compares, hence its own loop. The first match
// decides: if it gives no JSON the result is null, and later bitmaps with the same createId are
// not tried.
rt::Ref<rt::Object> KXNativeObj::getBitmapById(KXMethod* method) {
  auto id = P::getStringValue(method->getArgumentAtIndex(0));
  if (!id) return nullptr;
  std::lock_guard<std::mutex> g(bitmapsMutex_);
  if (!_bitmapObjs) return nullptr;
  for (const auto& b : *_bitmapObjs) {
    if (sameText(b->createId, *id)) {
      auto j = b->toJSON();
      return j ? LMRPluginResult::resultWithJSON(*j) : nullptr;
    }
  }
  return nullptr;
}
