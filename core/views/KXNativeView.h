// The core's native drawable views: plain views a page places above or inside its web
// views, styled by a dictionary, drawn by the platform's cairo renderer, and answering
// touches with page events.
//
// A view is registered with its application window (LMRAppWindow) by native id
// (`viewUUID`) and page id (`viewName`); the window owns it until it is closed. Its
// owner kind `belongTo` says who lays it out: 2 the application window (in its content
// view), 3 the frame whose id is `parent` (the view is one of that frame's subviews).
//
// Styles (`options`), all optional: "left", "top", "width", "height" (numbers are
// points, texts "12px" or "50%" of the container), "backgroundColor" (CSS "#rgb",
// "#rrggbb", "#rrggbbaa", "rgb(...)", "rgba(...)" or a few names), "opacity" (0-1).
// A navigation bar also reads "titleText", "titleColor", "titleSize" and defaults to
// the full width and 44 points at the top. Sizes are capped (32767 points a side,
// `kMaxPixels` in all at the screen's scale), so no style makes the renderer allocate
// more than an image decode may.
//
// Events: listeners are (event name, callback id, web view id) triples; an event goes
// to each listener of its name through the view's context plugin
// (`toSucessCallbackInWebview`, kept callback). A finished touch sends "click" with
// {"clientX", "clientY", "pageX", "pageY", "screenX", "screenY", "target"}; touches are
// taken only while `interceptTouchEvent` is on and, with a touch rectangle set, only
// inside it (elsewhere they fall through to what is below).
//
// Draw operations are recorded as JSON (`appendDraw`, by draw id) for the drawing code;
// `resetDraw` puts them aside and `restore` brings them back. A view holds at most
// kMaxDrawElements records drawn (and at most one such list set aside): past it a new
// element is not drawn and the system log says why, once until the view has room again.
// An image element's file is read and decoded off the main thread, in the drawn images'
// bounded queue (`imageQueue`), and shown once decoded; elements of a view naming one
// file share one image. What all views' image elements hold is bounded by
// kMaxDrawnPixels; past either bound the element shows no image and the system log
// says why.
//
// Threads: main thread only, like every view; the identity (`viewUUID`, `viewName`,
// `identity`) is fixed at creation and may be read from any thread.
#pragma once

#include <cairo.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXPlugin;
class KXNVInputControl;

class KXNativeView : public UIView {
  RT_DECLARE(KXNativeView)

  static constexpr int kBelongToAppWindow = 2;
  static constexpr int kBelongToFrame = 3;
  static constexpr double kMaxSide = 32767;
  static constexpr double kMaxPixels = 100'000'000;
  // A page-given size as every view a page sizes takes it (native views, players,
  // elements of natively rendered pages): each side within 0..kMaxSide (a side that is
  // not a finite number is 0), at most kMaxPixels in all at the screen's scale. Any
  // thread.
  static CGSize cappedSize(CGSize size);

  KXNativeView();
  KXNativeView(std::string viewUUID, std::optional<std::string> viewName, std::optional<std::string> identity);

  const std::string& viewUUID() const { return viewUUID_; }
  const std::optional<std::string>& viewName() const { return viewName_; }
  const std::optional<std::string>& identity() const { return identity_; }

  // The style dictionary; nothing until styles were given. A value that is not an
  // object is kept as given but styles nothing.
  const std::optional<vor::Json>& options() const { return options_; }
  // Applies the styles at once (colour, opacity, title); the place changes at the next
  // layout by its owner.
  virtual void setOptions(std::optional<vor::Json> options);

  int belongTo() const { return belongTo_; }
  void setBelongTo(int kind) { belongTo_ = kind; }
  const std::optional<std::string>& parent() const { return parent_; }
  void setParent(std::optional<std::string> frameID) { parent_ = std::move(frameID); }

  // The plugin that answers for the view's events (held weakly).
  rt::Ref<KXPlugin> context() const;
  void setContext(KXPlugin* plugin);
  uint64_t featureMask() const { return featureMask_; }
  void addFeatureMask(uint64_t mask) { featureMask_ |= mask; }

  // Places the view inside a container of `container` bounds by its styles.
  virtual void layoutInContainer(CGRect container);

  // --- draw records ----------------------------------------------------------------
  // A page redrawing a screen in a loop never clears: each record is painted on every
  // draw, and 200 000 of them left page calls unanswered for 10 s. A screen of drawn
  // elements is some hundreds.
  static constexpr size_t kMaxDrawElements = 4096;
  // Decoded, an image costs four bytes a pixel: 64 million are 256 MB (as all bitmaps
  // may hold), process-wide, measured from each file's header before it is decoded.
  static constexpr int64_t kMaxDrawnPixels = 64'000'000;
  static constexpr size_t kMaxQueuedImages = 16;
  // Where image elements' files are read and decoded; it lives for the process, as a
  // decode may outlive its view.
  static vor::BoundedQueue& imageQueue();
  // The pixels all views' image elements hold now (decoding ones included).
  static int64_t drawnPixelsHeld();
  // Another bound, so a test need not decode 256 MB; 0 < pixels.
  static void setMaxDrawnPixelsForTesting(int64_t pixels);
  // The records drawn, in order (a copy).
  std::vector<vor::Json> draws() const;
  // The images the view's elements hold or wait for, each once.
  size_t heldImagesForTesting() const { return images_.size(); }
  // A record with the same "id" as an earlier one replaces it. A record of kind "image"
  // with a "path" shows that file's image once decoded. Past kMaxDrawElements a record
  // with a new id, or none, is not kept.
  void appendDraw(vor::Json record);
  void resetDraw();
  void restore();

  // --- drawing (KXNativeView+Draw.cpp) --------------------------------------------------
  // Each element is drawn in `drawRect` in the order drawn; one with a draw id replaces
  // the earlier element of that id. Rectangles are {"left", "top", "width", "height"}
  // against the view's size; anything else is the whole view. `record` extras (such as
  // the exec options) are kept on the element's record.
  //
  // Text styles: "color", "size" (points, capped to kMaxFontSize), "family", "weight"
  // ("bold"/"normal"/100-900), "style" ("italic"), "align" ("left"/"center"/"right"),
  // "verticalAlign" ("top"/"middle"/"bottom"), "overflow" ("ellipsis": one line). Rich
  // text is markup (KXNVRichText.h) over those styles.
  static constexpr double kMaxFontSize = 512;
  void drawText(const std::string& text, bool isRichText, const vor::Json* rect, const vor::Json& textStyles,
                const std::optional<std::string>& drawID, const vor::Json& extra = vor::Json::object());
  // `fill`: a CSS colour text, or {"color", "borderColor", "borderWidth", "radius"}.
  void drawRect(const vor::Json* rect, const vor::Json* fill, const std::optional<std::string>& drawID,
                const vor::Json& extra = vor::Json::object());
  // The image is a file path (read and decoded off the main thread, shown once decoded)
  // or an image; null draws nothing but keeps the element. `clip`: the part of the
  // image shown, in image pixels.
  void drawImage(const std::string& path, const vor::Json* clip, const vor::Json* rect,
                 const std::optional<std::string>& drawID, const vor::Json& extra = vor::Json::object());
  void drawImage(rt::Ref<UIImage> image, const vor::Json* clip, const vor::Json* rect,
                 const std::optional<std::string>& drawID, const vor::Json& extra = vor::Json::object());
  // The image `load` makes (reading a file), run off the main thread in the drawn images'
  // queue as a file path is, and shown once made.
  void drawImage(std::function<rt::Ref<UIImage>()> load, const vor::Json* clip, const vor::Json* rect,
                 const std::optional<std::string>& drawID, const vor::Json& extra = vor::Json::object());
  // An input field (KXNVInputControl.h) over the rectangle, replacing one of that id.
  rt::Ref<KXNVInputControl> newInputControl(const vor::Json* rect, const vor::Json& style,
                                            const std::optional<std::string>& controlID);
  // With a draw id: removes that element (and its input field). Without: clears the
  // rectangle of everything drawn before; without a rectangle too, the whole view, and
  // the records before it are let go (they can never show again).
  void clearRect(const vor::Json* rect, const std::optional<std::string>& drawID);
  // The input field with the draw id, or null (other elements are not objects).
  rt::Ref<KXNVInputControl> getDrawByID(const std::string& drawID) const;
  // The view that holds the drawn elements and input fields: the view itself.
  KXNativeView* contentView() { return this; }
  void drawRect(CGRect rect) override;

  // --- animation --------------------------------------------------------------------
  // `animationWithOptins:withComplete:`: {"duration" (ms, capped), "left", "top",
  // "width", "height", "opacity"}; the view moves there on the run loop's clock and
  // `complete` runs when it ends (also when it is stopped early).
  void animationWithOptins(const vor::Json* options, std::function<void()> complete);

  // --- events ----------------------------------------------------------------------
  struct Listener {
    std::string event;
    std::string callbackId;
    std::string webviewId;
    friend bool operator==(const Listener&, const Listener&) = default;
  };
  const std::vector<Listener>& listeners() const { return listeners_; }
  // Adds a listener (the same triple twice is kept once).
  void addEvent(const std::string& event, const std::string& callbackId, const std::string& webviewId);
  // Makes it the only listener of the event.
  void setEvent(const std::string& event, const std::string& callbackId, const std::string& webviewId);
  // Sends `payload` to every listener of `event`; false when none listens or the view
  // has no context plugin.
  bool fireEvent(const std::string& event, const vor::Json& payload);

  bool interceptsTouches() const { return intercept_; }
  void interceptTouchEvent(bool intercept) { intercept_ = intercept; }
  // A rectangle dictionary measured against the view's size; anything else clears it.
  void setTouchEventRect(const vor::Json* rect);
  const std::optional<CGRect>& touchEventRect() const { return touchRect_; }
  // The element's place in the page, {"left", "top", "width", "height"}, merged into
  // the styles; the owner lays the view out again.
  void updateFromHtml(const vor::Json* rect);

  // A CSS colour text, or nothing when it names none.
  static rt::Ref<UIColor> colorFromCSS(const std::string& text);

  bool pointInside(CGPoint point, UIEvent* event) const override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

 protected:
  // Asks the owner (frame or window) to place the view again.
  void relayoutByOwner();
  class PixelCharge;
  // Off the main thread: the file's image, its pixels charged from its header before
  // anything is decoded. Null (and said) past a bound; null for what is no image.
  static rt::Ref<UIImage> readImageFile(const std::string& path, std::shared_ptr<const PixelCharge>& charge);

 private:
  std::string viewUUID_;
  std::optional<std::string> viewName_;
  std::optional<std::string> identity_;
  std::optional<vor::Json> options_;
  int belongTo_ = kBelongToAppWindow;
  std::optional<std::string> parent_;
  rt::WeakRef<KXPlugin> context_;
  uint64_t featureMask_ = 0;
  struct Element {
    vor::Json record;
    // Its image in images_; empty for none.
    std::string image;
  };
  // Records in drawing order, found by draw id in constant time.
  struct DrawList {
    std::list<Element> elements;
    std::unordered_map<std::string, std::list<Element>::iterator> byID;
  };
  DrawList draws_;
  DrawList setAside_;
  // Said that the view is full; said again once it had room.
  bool fullSaid_ = false;
  // An image of elements, shared by every element naming its file (or image).
  struct HeldImage {
    rt::Ref<UIImage> image;
    // Its pixels' share of kMaxDrawnPixels, given back when the image goes.
    std::shared_ptr<const PixelCharge> charge;
    // The decode whose image it waits for; 0 when none runs.
    uint64_t ticket = 0;
    // Elements drawn or set aside that name it; it goes with the last.
    size_t users = 0;
  };
  std::unordered_map<std::string, HeldImage> images_;
  uint64_t nextTicket_ = 1;
  // Off the main thread: an image, and its pixels' charge taken before it is decoded.
  using ImageLoad = std::function<rt::Ref<UIImage>(std::shared_ptr<const PixelCharge>& charge)>;
  void appendElement(vor::Json record, rt::Ref<UIImage> image, ImageLoad load = nullptr);
  // The key of the record's image, held for one more element; empty for none.
  std::string holdImage(const vor::Json& record, const rt::Ref<UIImage>& image, ImageLoad& load);
  void releaseImage(const std::string& key);
  void releaseAll(DrawList& list);
  // `what` names the image in the system log.
  void decodeImage(const std::string& key, const std::string& what, ImageLoad load, HeldImage& held);
  void imageDecoded(const std::string& key, uint64_t ticket, rt::Ref<UIImage> image, std::shared_ptr<const PixelCharge> charge);
  void drawElement(cairo_t* cr, const Element& element);
  std::vector<Listener> listeners_;
  bool intercept_ = true;
  std::optional<CGRect> touchRect_;
};

// A navigation bar: a native view with a centred title, laid out at the top of its frame.
class KXNativeNavigationbar : public KXNativeView {
  RT_DECLARE(KXNativeNavigationbar)

  static constexpr double kDefaultHeight = 44;

  KXNativeNavigationbar() = default;
  KXNativeNavigationbar(std::string viewUUID, std::optional<std::string> viewName)
      : KXNativeView(std::move(viewUUID), std::move(viewName), std::string("NavigationBar")) {}

  void layoutInContainer(CGRect container) override;
  void drawRect(CGRect rect) override;
};
