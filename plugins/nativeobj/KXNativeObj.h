// The native view plugin (feature "NativeObj"): a page creates native views above or
// inside its web views, styles, shows, hides and closes them and listens to their
// events; it keeps bitmaps (KXBitmapObj.h): makes them, fills them from files, Base64
// text or a web view's picture, saves them and encodes them as data URLs.
//
// Views belong to the application window (LMRAppWindow), which the plugin asks every
// time; the plugin keeps no table of views. Other plugins find views through the
// lookup `__getNativeViewById:` / `__getNativeViewByJSId:` and bitmaps through
// `__getBitmapById:` (ids compared without letter case).
//
// Threads: asynchronous actions on the main thread. The synchronous view queries read
// the views on the main thread (they wait for it); the bitmap list is locked, so the
// synchronous bitmap actions run on the page thread. Files are read and written, and
// pictures tested, on the core's background runner; every answer is sent on the main
// thread. Paths pass `KWPathUtil`'s gates: "load" reads only where pages may read,
// "save" writes only where pages may write.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/views/KXNativeView.h"
#include "core/engine/KXPlugin.h"
#include "plugins/nativeobj/KXBitmapObj.h"
#include "plugins/nativeobj/KXNVAnimation.h"
#include "runtime/NSString.h"

class LMRAppWindow;

class KXNativeObj : public KXPlugin {
  RT_DECLARE(KXNativeObj)

  KXNativeObj() = default;
  ~KXNativeObj() override;

  // --- views (none answers the page) -------------------------------------------------
  // [page id, native id, styles, draw items, type]
  void View(KXMethod* method);
  // [description...]: {"id", "uuid", "styles", "tags", "type"}; each becomes a view of
  // the calling frame.
  void crateSubNViews(KXMethod* method);
  // [description...]: restyles and redraws the views named by "id".
  void updateSubNViews(KXMethod* method);
  // [-, native id, styles, frame id]: a navigation bar in the frame, or new styles for
  // the bar already there.
  void Navigationbar(KXMethod* method);
  void setStyle(KXMethod* method);        // [-, native id, styles]
  void show(KXMethod* method);            // [-, native id]
  void hide(KXMethod* method);            // [-, native id]
  void view_close(KXMethod* method);      // [-, native id]
  void view_reset(KXMethod* method);      // [-, native id]
  void view_restore(KXMethod* method);    // [-, native id]
  void addEventListener(KXMethod* method);  // [-, native id, event, callback id]
  void setEventListener(KXMethod* method);  // [-, native id, event, callback id]
  void interceptTouchEvent(KXMethod* method);  // [-, native id, flag (default true)]
  void setTouchEventRect(KXMethod* method);    // [-, native id, rectangle]
  void updateFromHtml(KXMethod* method);       // [-, native id, rectangle]
  // Synchronous: true / false, null for an unknown native id.
  rt::Ref<rt::Object> isVisible(KXMethod* method);
  // Synchronous: {"id", "uuid", "type", "styles"} of the view with the page id, or null.
  rt::Ref<rt::Object> getViewById(KXMethod* method);

  // --- bitmaps -------------------------------------------------------------------------
  // [id, second id, page path]; with `kMaxBitmaps` already, none is made and the system
  // log says so.
  void Bitmap(KXMethod* method);
  // A page draws with a handful; each is found by id in a list, and what their images
  // hold together is bounded apart (KXBitmapObj::kMaxTotalPixels).
  static constexpr size_t kMaxBitmaps = 64;
  void bitmapRecycle(KXMethod* method);   // [id]
  void clear(KXMethod* method);           // [id]
  void load(KXMethod* method);            // [id, page path, callback id]
  void loadBase64Data(KXMethod* method);  // [id, text, callback id]
  // [id, page path, {"overwrite", "format", "quality", "clip"}, callback id]
  void save(KXMethod* method);
  // [id, web view id, callback id, {"clip", "check"}]
  void captureWebview(KXMethod* method);
  rt::Ref<rt::Object> toBase64Data(KXMethod* method);   // [id]: the data URL, or no value
  rt::Ref<rt::Object> getItems(KXMethod* method);       // the bitmaps' JSON forms
  rt::Ref<rt::Object> getBitmapById(KXMethod* method);  // [second id]: its JSON form, or no value

  // --- drawing (KXNativeObj+Draw.cpp; none answers the page) ---------------------------
  void drawText(KXMethod* method);        // [-, native id, text, rect, text styles, draw id]
  void drawRichText(KXMethod* method);    // as drawText, the text being markup
  void view_drawRect(KXMethod* method);   // [-, native id, fill, rect, draw id]
  void drawInput(KXMethod* method);       // [-, native id, rect, input styles, draw id]
  void drawBitmap(KXMethod* method);      // [-, native id, image source, sprite, position, draw id]
  void view_draw(KXMethod* method);       // [-, native id, draw items]
  void view_clearRect(KXMethod* method);  // [-, native id, rect, draw id]
  void setInputFocusById(KXMethod* method);  // [-, native id, draw id, focus (a number)]
  void setImages(KXMethod* method);       // [-, native id, image list]
  void addImages(KXMethod* method);       // [-, native id, image list]
  // Synchronous: true when the input field has the focus, else false.
  rt::Ref<rt::Object> getInputFocusById(KXMethod* method);  // [-, native id, draw id]
  // Synchronous: the input field's text, or null.
  rt::Ref<rt::Object> getInputValueById(KXMethod* method);  // [-, native id, draw id]
  // Synchronous: the image slider's page, or null.
  rt::Ref<rt::Object> currentImageIndex(KXMethod* method);  // [-, native id]

  // --- animation (KXNativeObj+Animation.cpp) ----------------------------------------------
  // [options, bottom view, top view, callback id]: a two-view transition (KXNVAnimation.h),
  // answered with 0 when it ends.
  void startAnimation(KXMethod* method);
  // Puts every view of this plugin object's transitions back as it was, earliest first.
  void clearAnimation(KXMethod* method);
  // [-, native id, options, callback id]: the view's own animation, answered with 0.
  void view_animate(KXMethod* method);
  // `genViewWithJSON:`: {"viewId"} names a view; else {"uuid": bitmap id, "texts":
  // {"value", "textStyles", "textRect"}} makes one (not shown). Null when neither gives
  // one.
  rt::Ref<KXNativeView> genViewWithJSON(const vor::Json* description);
  size_t animationCountForTesting() const { return _NVAnimations ? _NVAnimations->size() : 0; }

  // --- for the core and other plugins -----------------------------------------------
  // `__getNativeViewById:` / `__getNativeViewByJSId:` (any thread).
  rt::Ref<KXNativeView> nativeViewById(const std::string& viewUUID) const;
  rt::Ref<KXNativeView> nativeViewByJSId(const std::string& jsId) const;
  // `__getBitmapById:`: the first bitmap whose id matches without letter case (any
  // thread).
  rt::Ref<KXBitmapObj> bitmapById(const std::string& id) const;
  // `createNativeViewById:withJSId:withStyles:withViewDrawItem:NViewType:withOptions:`
  // (main thread). Null without an application window.
  rt::Ref<KXNativeView> createNativeViewById(const std::string& viewUUID, const std::optional<std::string>& jsId,
                                             const vor::Json* styles, const vor::Json* drawItems,
                                             const vor::Json* type, const vor::Json& options);
  // `optionsWithJSexecWebviewId:`: {"_A": web view id}, empty without one.
  static vor::Json optionsWithJSexecWebviewId(const std::optional<std::string>& webviewId);
  // `drag_view:doAction:`: 2 shows, 3 hides, 4 closes a native view; nothing else acts.
  void drag_view(rt::Object* view, int64_t action);

  void toSucessCallbackInWebview(std::string_view callbackId, std::string_view webviewId, const vor::Json& json,
                                 bool keepCallback) override;
  std::string errorMsgWithCode(int code) override;
  void onDestroy() override;

  // Bitmaps in list order (tests).
  std::vector<rt::Ref<KXBitmapObj>> bitmapsForTesting() const;

 private:
  // `__draw:inNativeView:withOptions:`: each item is drawn into the view by its tag; its
  // record keeps the exec options under "_options".
  void drawItems(const vor::Json* items, KXNativeView* view, const vor::Json& options);
  // Text drawing with the font source of the styles loaded once per sandbox path.
  void drawTextIn(KXNativeView* view, const std::string& text, bool rich, const vor::Json* rect,
                  const vor::Json* styles, const std::optional<std::string>& drawID, const vor::Json& extra);
  // A page path (resolved) or {"__id__": bitmap id}; anything else draws no image.
  // A bitmap's image as an element: one read back from its file is decoded off the main
  // thread, in the drawn images' queue.
  static void drawBitmapImage(KXNativeView* view, const rt::Ref<KXBitmapObj>& bitmap, const vor::Json* sprite,
                              const vor::Json* position, const std::optional<std::string>& drawID,
                              const vor::Json& extra);
  void drawBitmapIn(KXNativeView* view, const vor::Json* source, const vor::Json* sprite, const vor::Json* position,
                    const std::optional<std::string>& drawID, const vor::Json& extra);
  // `processInputStyle:withOptions:`.
  static vor::Json processInputStyle(const vor::Json* styles, const vor::Json& options);
  void drawTextAction(KXMethod* method, bool rich);
  void setImagesAction(KXMethod* method, bool append);
  void restyle(KXNativeView* view, const vor::Json* styles);
  LMRAppWindow* appWindow() const;
  std::string baseURL() const;
  // The arg 1 view of the call, or null.
  rt::Ref<KXNativeView> viewOfCall(KXMethod* method) const;
  // Shared by "load" and "loadBase64Data": checks and the silent cases; null when the
  // action is over.
  rt::Ref<KXBitmapObj> bitmapForLoad(KXMethod* method, std::string& text, std::string& callbackId);

  mutable std::mutex bitmapsMutex_;
  std::optional<std::vector<rt::Ref<KXBitmapObj>>> _bitmapObjs;
  std::optional<std::vector<rt::Ref<KXNVAnimation>>> _NVAnimations;
};
