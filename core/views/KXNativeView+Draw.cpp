// Drawing into native views: the elements are records on the view, painted by pango and
// cairo each time the view draws; input fields are subviews.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "core/views/KXNVInputControl.h"
#include "core/views/KXNVRichText.h"
#include "core/views/KXNativeImageSliderView.h"
#include "core/views/KXNativeView.h"
#include "core/engine/KXPlugin.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/engine/KWPathUtil.h"
#include "core/engine/LMRHostApp.h"
#include "core/base/LMRLOG.h"
#include "platform/foundation/NamedFile.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/PangoFonts.h"
#include "platform/ui/UIGraphics.h"
#include "platform/ui/UITouch.h"

RT_DEFINE(KXNVInputControl, UIView, [](auto&) {})
RT_DEFINE(KXNativeImageSliderView, KXNativeView, [](auto&) {})

namespace {

using P = KXPluginParamHelper;

constexpr double kDefaultFontSize = 16;
constexpr double kMaxAnimationSeconds = 60;

// Treats a JSON null like a missing key, so the records below can store null for an argument that
// was not given.
const vor::Json* field(const vor::Json& record, const char* key) {
  const vor::Json* v = P::valueInDict(&record, key);
  return v && !v->is_null() ? v : nullptr;
}

// Turns a page's rect into view coordinates. A missing, non-object or unparsable rect means the
// whole area of `size`, which is how an element without a rect comes to fill the view.
CGRect rectIn(const vor::Json* rect, CGSize size) {
  bool error = false;
  CGRect r = P::getValueFromJSRect(rect, size, &error);
  if (error || !rect || !rect->is_object()) return CGRectMake(0, 0, size.width, size.height);
  // Page numbers stay within what layout and the renderer take (pango counts in ints).
  auto held = [](double v) {
    // NaN and infinity become 0 rather than reaching clamp, which would pass a NaN through
    // unchanged.
    return std::isfinite(v) ? std::clamp(v, -KXNativeView::kMaxSide, KXNativeView::kMaxSide) : 0.0;
  };
  // The origin may be negative, so an element can start outside the view, but a negative width or
  // height collapses to 0.
  return CGRectMake(held(r.origin.x), held(r.origin.y), std::max(0.0, held(r.size.width)),
                    std::max(0.0, held(r.size.height)));
}

void setSource(cairo_t* cr, const UIColor* color) {
  UIColor::Components c = color->components();
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// Gives the fallback both when the value holds no string and when the string is no CSS colour.
// Callers that pass nullptr use the null result to mean "do not paint this part".
rt::Ref<UIColor> colorOr(const vor::Json* value, rt::Ref<UIColor> fallback) {
  if (auto text = P::getStringValue(value)) {
    if (auto c = KXNativeView::colorFromCSS(*text)) return c;
  }
  return fallback;
}

// A size that is missing, zero, negative or not finite gives the fallback, and the result is
// capped at kMaxFontSize. A size of -4 with a fallback of 16 gives 16.
double fontSize(const vor::Json* value, double fallback) {
  double size = P::getLengthValue(value, fallback).value_or(fallback);
  if (!std::isfinite(size) || size <= 0) size = fallback;
  return std::min(size, KXNativeView::kMaxFontSize);
}

// Bold starts at 600, whether the weight is a number or numeric text: "700" is bold and 500 is
// not. Other words, such as "lighter", read as 0 in atoi and so are not bold.
bool boldWeight(const vor::Json* value) {
  if (value && value->is_number()) return value->get<double>() >= 600;
  auto w = P::getStringValue(value);
  if (!w) return false;
  std::string lw = *w;
  std::transform(lw.begin(), lw.end(), lw.begin(), [](unsigned char c) { return std::tolower(c); });
  return lw == "bold" || lw == "bolder" || std::atoi(lw.c_str()) >= 600;
}

// Start and end are byte offsets into the UTF-8 text, as pango counts them, not character
// positions. The list takes ownership of the attribute, so callers must not free it.
void addAttribute(PangoAttrList* list, PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, a);
}

// Plain and rich text share one path: both become a list of runs, which are joined into one string
// with pango attributes over each run's byte range. Pango then wraps the whole as one paragraph
// flow, so a line can break inside or between runs.
void drawTextElement(cairo_t* cr, const vor::Json& record, CGSize size) {
  const vor::Json& styles = record.contains("styles") ? record["styles"] : vor::Json::object();
  std::string text = P::getStringValue(field(record, "text")).value_or("");
  bool rich = P::getBoolValue(field(record, "rich"), false);
  CGRect box = rectIn(field(record, "rect"), size);

  rt::Ref<UIColor> baseColor = colorOr(P::valueInDict(&styles, "color"), UIColor::blackColor());
  double baseSize = fontSize(P::valueInDict(&styles, "size"), kDefaultFontSize);
  std::string baseFamily = P::getStringValueInDict(&styles, "family").value_or("DejaVu Sans");
  bool baseBold = boldWeight(P::valueInDict(&styles, "weight"));
  bool baseItalic = P::getStringValueInDict(&styles, "style").value_or("") == "italic";

  std::vector<KXNVRichRun> runs;
  if (rich) {
    runs = KXNVParseRichText(text);
  } else if (!text.empty()) {
    KXNVRichRun run;
    run.text = text;
    runs.push_back(std::move(run));
  }
  std::string all;
  PangoAttrList* attrs = pango_attr_list_new();
  // Each run's range is the length of `all` before and after it is appended. Runs of 3 and 5 bytes
  // get the ranges 0 to 3 and 3 to 8. What a run does not set comes from the element's styles.
  for (const KXNVRichRun& run : runs) {
    size_t start = all.size();
    all += run.text;
    size_t end = all.size();
    rt::Ref<UIColor> color = baseColor;
    if (run.color) {
      if (auto c = KXNativeView::colorFromCSS(*run.color)) color = c;
    }
    UIColor::Components c = color->components();
    // Pango's colour channels are 16 bits wide, so 0.5 becomes 32767. The clamp comes first
    // because an out-of-range double would not fit the cast.
    auto channel = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535); };
    addAttribute(attrs, pango_attr_foreground_new(channel(c.red), channel(c.green), channel(c.blue)), start, end);
    // Pango takes an alpha of 0 as "not set" and would paint the text opaque, so fully transparent
    // text gets 1, the least visible value.
    addAttribute(attrs, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(c.alpha))), start, end);
    double runSize = run.size ? std::min(*run.size, KXNativeView::kMaxFontSize) : baseSize;
    // Absolute sizes are in device units times PANGO_SCALE (1024), so 16 becomes 16384 and the
    // font map's resolution plays no part.
    addAttribute(attrs, pango_attr_size_new_absolute(static_cast<int>(runSize * PANGO_SCALE)), start, end);
    addAttribute(attrs, pango_attr_family_new(run.family ? run.family->c_str() : baseFamily.c_str()), start, end);
    // Run and element styles add up: a run can turn bold or italic on, but it cannot turn off what
    // the element's styles ask for.
    addAttribute(attrs, pango_attr_weight_new(run.bold || baseBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL), start,
                 end);
    addAttribute(attrs, pango_attr_style_new(run.italic || baseItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL),
                 start, end);
    if (run.underline) addAttribute(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
  }
  // Nothing would be visible, so the layout work is skipped. The attribute list belongs to this
  // function until then and has to be released on this path too.
  if (all.empty() || box.size.width <= 0 || box.size.height <= 0) {
    pango_attr_list_unref(attrs);
    return;
  }

  PangoContext* ctx = pango_font_map_create_context(vor::detail::threadFontMap());
  vor::detail::configureContext(ctx);
  // Brings the cairo context's transformation and font options into the pango context. It comes
  // before the layout is made, so that measuring and painting agree.
  pango_cairo_update_context(cr, ctx);
  PangoLayout* layout = pango_layout_new(ctx);
  // The layout holds its own reference to the context, so this one can go at once. The same holds
  // for the attribute list once it is set on the layout.
  g_object_unref(ctx);
  PangoFontDescription* desc = pango_font_description_from_string(baseFamily.c_str());
  pango_font_description_set_absolute_size(desc, baseSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, all.c_str(), static_cast<int>(all.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  pango_layout_set_width(layout, static_cast<int>(box.size.width * PANGO_SCALE));
  // Breaks between words where it can and inside a word that is wider than the box on its own, so
  // a long unbroken string still wraps.
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  if (P::getStringValueInDict(&styles, "overflow").value_or("") == "ellipsis") {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // A negative height counts lines per paragraph instead of pango units: -1 keeps the first line
    // of each paragraph and ends it with an ellipsis if more text follows.
    pango_layout_set_height(layout, -1);
  }
  std::string align = P::getStringValueInDict(&styles, "align").value_or("left");
  pango_layout_set_alignment(layout, align == "center"  ? PANGO_ALIGN_CENTER
                                     : align == "right" ? PANGO_ALIGN_RIGHT
                                                        : PANGO_ALIGN_LEFT);
  int w = 0, h = 0;
  // Gives the logical size in pango units, hence the division by PANGO_SCALE. It must come after
  // text, attributes, width and wrapping are set, since each of them changes the height.
  pango_layout_get_size(layout, &w, &h);
  double textHeight = static_cast<double>(h) / PANGO_SCALE;
  std::string valign = P::getStringValueInDict(&styles, "verticalAlign").value_or("top");
  double y = box.origin.y;
  // A box at y 10 that is 100 high with text 20 high starts the text at 10 + 40 = 50. Text taller
  // than its box moves up past the top edge, and the clip below cuts off both ends.
  if (valign == "middle") y += (box.size.height - textHeight) / 2;
  if (valign == "bottom") y += box.size.height - textHeight;

  cairo_save(cr);
  cairo_rectangle(cr, box.origin.x, box.origin.y, box.size.width, box.size.height);
  cairo_clip(cr);
  cairo_move_to(cr, box.origin.x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// Only adds the outline to the current path; the caller fills or strokes it. The radius is limited
// to half the shorter side, so a 40 by 20 box with radius 50 gets 10 and its short ends become
// half circles.
void roundedRect(cairo_t* cr, CGRect r, double radius) {
  radius = std::clamp(radius, 0.0, std::min(r.size.width, r.size.height) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    return;
  }
  double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  // Starts without a current point, since cairo_arc would otherwise draw a line from the old point
  // to the first corner. Between the arcs that same joining line is wanted: it makes the straight
  // sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The fill is either a plain colour or an object with colour, border and radius. Without a usable
// colour the inside is left unpainted, and without a usable border colour no line is drawn,
// whatever the width says.
void drawRectElement(cairo_t* cr, const vor::Json& record, CGSize size) {
  CGRect r = rectIn(field(record, "rect"), size);
  const vor::Json* fill = field(record, "fill");
  rt::Ref<UIColor> color;
  rt::Ref<UIColor> border;
  double borderWidth = 0;
  double radius = 0;
  if (fill && fill->is_object()) {
    color = colorOr(P::valueInDict(fill, "color"), nullptr);
    border = colorOr(P::valueInDict(fill, "borderColor"), nullptr);
    borderWidth = std::clamp(P::getFloatValue(P::valueInDict(fill, "borderWidth"), border ? 1 : 0), 0.0, 1000.0);
    radius = P::getFloatValue(P::valueInDict(fill, "radius"), 0);
    if (!std::isfinite(radius)) radius = 0;
  } else {
    color = colorOr(fill, nullptr);
  }
  if (color) {
    roundedRect(cr, r, radius);
    setSource(cr, color.get());
    cairo_fill(cr);
  }
  if (border && borderWidth > 0) {
    // Cairo centres a stroke on its path, so the path moves in by half the line width and the
    // line's outer edge meets the rect. With a width of 4 and radius 10 the path is inset by 2
    // with radius 8, which leaves the outer corner at 10.
    double half = borderWidth / 2;
    roundedRect(cr, CGRectMake(r.origin.x + half, r.origin.y + half, r.size.width - borderWidth,
                               r.size.height - borderWidth), radius - half);
    setSource(cr, border.get());
    cairo_set_line_width(cr, borderWidth);
    cairo_stroke(cr);
  }
}

// The pixels all views' image elements hold, process-wide.
std::mutex gDrawnPixelsMutex;
int64_t gDrawnPixels = 0;                                     // guarded by gDrawnPixelsMutex
int64_t gMaxDrawnPixels = KXNativeView::kMaxDrawnPixels;      // guarded by gDrawnPixelsMutex

double scaleOfFile(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  if (stem.ends_with("@2x")) return 2;
  if (stem.ends_with("@3x")) return 3;
  return 1;
}

}  // namespace

// A share of kMaxDrawnPixels, given back when its last holder lets it go.
class KXNativeView::PixelCharge {
 public:
  // Null when it would pass the bound.
  static std::shared_ptr<const PixelCharge> take(int64_t pixels) {
    std::lock_guard<std::mutex> g(gDrawnPixelsMutex);
    // Compares with what is left instead of adding, so a huge count cannot overflow. With a bound
    // of 100 and 70 held, 30 passes and 31 is refused. If the bound is set below what is already
    // held, the remainder is negative and new charges are refused.
    if (pixels < 0 || pixels > gMaxDrawnPixels - gDrawnPixels) return nullptr;
    gDrawnPixels += pixels;
    return std::shared_ptr<const PixelCharge>(new PixelCharge(pixels));
  }
  // Runs on whichever thread drops the last holder, a decode worker or the main thread, hence the
  // lock.
  ~PixelCharge() {
    std::lock_guard<std::mutex> g(gDrawnPixelsMutex);
    gDrawnPixels -= pixels_;
  }
  // A copy would give the same pixels back twice, so sharing goes through the shared_ptr that take
  // returns.
  PixelCharge(const PixelCharge&) = delete;
  PixelCharge& operator=(const PixelCharge&) = delete;

 private:
  explicit PixelCharge(int64_t pixels) : pixels_(pixels) {}
  const int64_t pixels_;
};

namespace {

std::string tooManyPixels() {
  int64_t most = 0;
  {
    std::lock_guard<std::mutex> g(gDrawnPixelsMutex);
    most = gMaxDrawnPixels;
  }
  return "the drawn images would hold more than " + std::to_string(most) +
         " pixels, the most all native views may hold; clear some first";
}

}  // namespace

// Reads the file, checks its size from the header and takes the pixel charge before decoding.
// `charge` is set only when an image is returned, and the caller must keep it as long as the image
// for the count to stay true.
rt::Ref<UIImage> KXNativeView::readImageFile(const std::string& path, std::shared_ptr<const PixelCharge>& charge) {
  VOR_CHECK_OFF_MAIN_THREAD("a page-named image is decoded off the main thread");
  auto data = vor::readNamedFile(path, UIImage::kMaxFileBytes);
  if (!data) return nullptr;
  // The header gives the dimensions without decoding, so an image over the limit is refused before
  // memory for its pixels is needed.
  auto header = UIImage::headerOfData(*data);
  if (!header) return nullptr;
  const std::string refused = "native view: the image " + path + " is not drawn: ";
  if (header->pixels() > UIImage::kMaxPixels) {
    LMRLOG::NSLog(refused + "it is " + std::to_string(header->pixelWidth) + " by " +
                  std::to_string(header->pixelHeight) + " pixels, more than the " +
                  std::to_string(UIImage::kMaxPixels) + " an image may have");
    return nullptr;
  }
  // Taken before the decode so that several workers decoding at once cannot pass the shared bound
  // together.
  charge = PixelCharge::take(header->pixels());
  if (!charge) {
    LMRLOG::NSLog(refused + tooManyPixels());
    return nullptr;
  }
  rt::Ref<UIImage> image = UIImage::imageWithData(*data, scaleOfFile(path));
  // The header was readable but the pixels were not, so the share goes back at once.
  if (!image) charge.reset();
  return image;
}

// One queue for all native views, the slider's pages included. It is created on first use and
// never deleted, so no static destructor takes it away while a decode is still running at exit.
vor::BoundedQueue& KXNativeView::imageQueue() {
  static vor::BoundedQueue* const q =
      new vor::BoundedQueue("drawn image decodes", vor::processorCount(), kMaxQueuedImages);
  return *q;
}

int64_t KXNativeView::drawnPixelsHeld() {
  std::lock_guard<std::mutex> g(gDrawnPixelsMutex);
  return gDrawnPixels;
}

void KXNativeView::setMaxDrawnPixelsForTesting(int64_t pixels) {
  std::lock_guard<std::mutex> g(gDrawnPixelsMutex);
  gMaxDrawnPixels = pixels;
}

// Finds or makes the shared entry for an element's image and counts one more user of it. The
// returned key must later go to releaseImage once. An empty key means the element has no image.
// Two elements that name the same path share one decode and one pixel charge.
std::string KXNativeView::holdImage(const vor::Json& record, const rt::Ref<UIImage>& image, ImageLoad& load) {
  VOR_CHECK_MAIN_THREAD("native view drawing");
  std::string key;
  std::string what;
  if (image) {
    // The entry holds the image, so no other image takes its address while it is there.
    key = "image:" + std::to_string(reinterpret_cast<uintptr_t>(image.get()));
  } else if (load) {
    // What it makes is known once made: shared with no other element.
    key = "load:" + std::to_string(nextTicket_);
    what = "an image";
  } else if (P::getStringValueInDict(&record, "kind") == "image") {
    std::optional<std::string> path = P::getStringValue(field(record, "path"));
    if (!path) return {};
    key = "file:" + *path;
    what = "the image " + *path;
    load = [path = *path](std::shared_ptr<const PixelCharge>& charge) { return readImageFile(path, charge); };
  } else {
    return {};
  }
  HeldImage& held = images_[key];
  ++held.users;
  // Shared while held or decoding; one that came to nothing is tried again.
  if (held.image || held.ticket != 0) return key;
  if (load) {
    // The entry may stay without an image after this, when the queue refuses or the decode fails.
    // The key is still returned, so the user count stays balanced.
    decodeImage(key, what, std::move(load), held);
  } else if (auto charge = PixelCharge::take(int64_t{image->pixelWidth()} * image->pixelHeight())) {
    held.image = image;
    held.charge = std::move(charge);
  } else {
    LMRLOG::NSLog("native view \"" + viewName_.value_or(viewUUID_) + "\": an image is not drawn: " + tooManyPixels());
  }
  return key;
}

// Erasing the entry frees its share of the image and the pixel charge. A decode still running for
// it is not stopped; imageDecoded drops the result when it finds no entry or another ticket.
void KXNativeView::releaseImage(const std::string& key) {
  if (key.empty()) return;
  auto it = images_.find(key);
  if (it != images_.end() && --it->second.users == 0) images_.erase(it);
}

// Work goes from the main thread to the image queue and comes back through the main queue to
// imageDecoded. The ticket ties the answer to this request, since the key may have been released
// and asked for again in between.
void KXNativeView::decodeImage(const std::string& key, const std::string& what, ImageLoad load, HeldImage& held) {
  uint64_t ticket = nextTicket_++;
  // A waiting decode does not keep the view alive. If the view is gone when the result arrives,
  // the image and its charge are freed along with the closure.
  rt::WeakRef<KXNativeView> weak(this);
  // A page-named file: read and decoded here would hold the main thread for seconds.
  bool taken = imageQueue().tryAsync([weak, key, ticket, load = std::move(load)] {
    std::shared_ptr<const PixelCharge> charge;
    rt::Ref<UIImage> image = load(charge);
    vor::mainQueue().async([weak, key, ticket, image = std::move(image), charge = std::move(charge)] {
      if (rt::Ref<KXNativeView> view = weak.lock()) view->imageDecoded(key, ticket, image, charge);
    });
  });
  // The ticket in the entry stays 0, so a later element with this key asks again instead of
  // waiting for an answer that will not come.
  if (!taken) {
    LMRLOG::NSLog("native view \"" + viewName_.value_or(viewUUID_) + "\": " + what + " is not drawn: " +
                  imageQueue().refusal());
    return;
  }
  // Set after the queue accepts. The answer cannot overtake this line, because it is posted to the
  // main queue and this code is running on the main thread.
  held.ticket = ticket;
}

void KXNativeView::imageDecoded(const std::string& key, uint64_t ticket, rt::Ref<UIImage> image,
                                std::shared_ptr<const PixelCharge> charge) {
  VOR_CHECK_MAIN_THREAD("native view drawing");
  auto it = images_.find(key);
  // Its elements went while it decoded: it is let go here.
  if (it == images_.end() || it->second.ticket != ticket) return;
  // Cleared on failure too, which is what lets holdImage start a new attempt for this key.
  it->second.ticket = 0;
  if (!image) return;
  it->second.image = std::move(image);
  it->second.charge = std::move(charge);
  setNeedsDisplay();
}

// --- the view's elements --------------------------------------------------------------

void KXNativeView::drawText(const std::string& text, bool isRichText, const vor::Json* rect,
                            const vor::Json& textStyles, const std::optional<std::string>& drawID,
                            const vor::Json& extra) {
  // The extra fields are copied first and the method's own keys written over them, so extra data
  // cannot change the kind or the content. An "id" in the extra data does stay when no drawID is
  // given.
  vor::Json record = extra.is_object() ? extra : vor::Json::object();
  record["kind"] = "text";
  record["text"] = text;
  record["rich"] = isRichText;
  // Anything but an object is stored as null, which rectIn later reads as the whole view.
  record["rect"] = rect && rect->is_object() ? *rect : vor::Json();
  record["styles"] = textStyles.is_object() ? textStyles : vor::Json::object();
  if (drawID) record["id"] = *drawID;
  appendDraw(std::move(record));
}

void KXNativeView::drawRect(const vor::Json* rect, const vor::Json* fill, const std::optional<std::string>& drawID,
                            const vor::Json& extra) {
  vor::Json record = extra.is_object() ? extra : vor::Json::object();
  record["kind"] = "rect";
  record["rect"] = rect && rect->is_object() ? *rect : vor::Json();
  record["fill"] = fill ? *fill : vor::Json();
  if (drawID) record["id"] = *drawID;
  appendDraw(std::move(record));
}

void KXNativeView::drawImage(const std::string& path, const vor::Json* clip, const vor::Json* rect,
                             const std::optional<std::string>& drawID, const vor::Json& extra) {
  vor::Json record = extra.is_object() ? extra : vor::Json::object();
  record["kind"] = "image";
  record["path"] = path;
  record["clip"] = clip && clip->is_object() ? *clip : vor::Json();
  // Unlike text and rects, an image without a rect is drawn at its own size from the view's
  // origin, not stretched over the view.
  record["rect"] = rect && rect->is_object() ? *rect : vor::Json();
  if (drawID) record["id"] = *drawID;
  appendElement(std::move(record), nullptr);
}

void KXNativeView::drawImage(std::function<rt::Ref<UIImage>()> load, const vor::Json* clip, const vor::Json* rect,
                             const std::optional<std::string>& drawID, const vor::Json& extra) {
  vor::Json record = extra.is_object() ? extra : vor::Json::object();
  record["kind"] = "image";
  // holdImage falls back to the record's path when there is neither an image nor a loader, so a
  // path from the extra data would bring in an unrelated file.
  record.erase("path");
  record["clip"] = clip && clip->is_object() ? *clip : vor::Json();
  record["rect"] = rect && rect->is_object() ? *rect : vor::Json();
  if (drawID) record["id"] = *drawID;
  ImageLoad charged;
  if (load) {
    std::string name = viewName_.value_or(viewUUID_);
    // Wraps the caller's loader in the form decodeImage expects. The view's name is captured as a
    // copy because the closure runs on another thread, where the view may already be gone.
    charged = [load = std::move(load), name](std::shared_ptr<const PixelCharge>& charge) -> rt::Ref<UIImage> {
      VOR_CHECK_OFF_MAIN_THREAD("a page-named image is decoded off the main thread");
      rt::Ref<UIImage> image = load();
      if (!image) return nullptr;
      // The size is known only once the loader has made the image, so here the charge follows the
      // decode. If it is refused, the image is dropped.
      charge = PixelCharge::take(int64_t{image->pixelWidth()} * image->pixelHeight());
      if (!charge) {
        LMRLOG::NSLog("native view \"" + name + "\": an image is not drawn: " + tooManyPixels());
        return nullptr;
      }
      return image;
    };
  }
  appendElement(std::move(record), nullptr, std::move(charged));
}

void KXNativeView::drawImage(rt::Ref<UIImage> image, const vor::Json* clip, const vor::Json* rect,
                             const std::optional<std::string>& drawID, const vor::Json& extra) {
  vor::Json record = extra.is_object() ? extra : vor::Json::object();
  record["kind"] = "image";
  record.erase("path");
  record["clip"] = clip && clip->is_object() ? *clip : vor::Json();
  record["rect"] = rect && rect->is_object() ? *rect : vor::Json();
  if (drawID) record["id"] = *drawID;
  appendElement(std::move(record), std::move(image));
}

// The field is a real subview that takes input, while its record only lists it among the elements;
// drawElement paints nothing for the kind "input".
rt::Ref<KXNVInputControl> KXNativeView::newInputControl(const vor::Json* rect, const vor::Json& style,
                                                        const std::optional<std::string>& controlID) {
  std::string id = controlID.value_or("");
  if (controlID) {
    // The old field goes before the new one is added, since getDrawByID returns the first match
    // among the subviews and would keep finding the old one.
    if (rt::Ref<KXNVInputControl> old = getDrawByID(id)) old->removeFromSuperview();
  }
  auto control = rt::make<KXNVInputControl>(id, style.is_object() ? style : vor::Json::object());
  control->setFrame(rectIn(rect, bounds().size));
  addSubview(control.get());
  vor::Json record = {{"kind", "input"}, {"rect", rect && rect->is_object() ? *rect : vor::Json()},
                      {"styles", control->style()}};
  if (controlID) record["id"] = id;
  appendDraw(std::move(record));
  return control;
}

// Works in three ways: with an ID it removes that element and any input field of the same ID,
// without ID and rect it empties the whole view, and with a rect it adds an element that erases
// the area. An ID takes precedence over a rect.
void KXNativeView::clearRect(const vor::Json* rect, const std::optional<std::string>& drawID) {
  if (drawID) {
    if (auto gone = draws_.byID.find(*drawID); gone != draws_.byID.end()) {
      // Taken out before the erase, which destroys the element that owns the string. The image is
      // released afterwards.
      std::string key = std::move(gone->second->image);
      draws_.elements.erase(gone->second);
      draws_.byID.erase(gone);
      releaseImage(key);
    }
    if (rt::Ref<KXNVInputControl> control = getDrawByID(*drawID)) control->removeFromSuperview();
    setNeedsDisplay();
    return;
  }
  if (!rect || !rect->is_object()) {
    // The whole view: nothing drawn before can show again, and a page that clears and
    // redraws each frame would otherwise fill the view.
    releaseAll(draws_);
    setNeedsDisplay();
    return;
  }
  // Kept as an element because the view is repainted from its list: the erasing has to happen
  // again at the same place in the order, after older elements and before newer ones.
  appendDraw({{"kind", "clear"}, {"rect", *rect}});
}

// Goes by the input fields among the subviews, not by the draw records, so the ID of a text or an
// image gives null.
rt::Ref<KXNVInputControl> KXNativeView::getDrawByID(const std::string& drawID) const {
  for (const auto& sub : subviews()) {
    auto* control = rt::cast<KXNVInputControl>(sub.get());
    if (control && control->controlID() == drawID) return rt::Ref<KXNVInputControl>(control);
  }
  return nullptr;
}

// Paints one record. Geometry is worked out from the current bounds at each painting, so elements
// with relative rects follow a change of the view's size.
void KXNativeView::drawElement(cairo_t* cr, const Element& element) {
  const vor::Json& record = element.record;
  CGSize size = bounds().size;
  std::string kind = P::getStringValueInDict(&record, "kind").value_or("");
  if (kind == "text") {
    drawTextElement(cr, record, size);
  } else if (kind == "rect") {
    drawRectElement(cr, record, size);
  } else if (kind == "clear") {
    CGRect r = rectIn(field(record, "rect"), size);
    cairo_save(cr);
    // Makes the pixels transparent instead of painting a colour. The save and restore around it
    // keep the operator from reaching the elements that follow.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cr);
    cairo_restore(cr);
  } else if (kind == "image") {
    rt::Ref<UIImage> image;
    // Only what is held: a file is decoded in the images' queue, never while drawing.
    if (auto it = images_.find(element.image); it != images_.end()) image = it->second.image;
    // Nothing is painted while the decode runs or after it failed. imageDecoded asks for another
    // drawing when the image arrives.
    if (!image || image->empty()) return;
    if (const vor::Json* clip = field(record, "clip")) {
      // The clip is measured in the image's pixels, whereas the target rect is in the view's
      // units. It is applied to a new image, so the shared one stays whole for other elements.
      CGRect c = rectIn(clip, CGSizeMake(image->pixelWidth(), image->pixelHeight()));
      image = image->imageCroppedToRect(c);
      if (!image) return;
    }
    CGRect r;
    if (field(record, "rect")) {
      r = rectIn(field(record, "rect"), size);
    } else {
      // Uses the size after cropping, so a clipped image without a rect is as large as its clipped
      // part.
      r = CGRectMake(0, 0, image->size().width, image->size().height);
    }
    image->drawInRect(r);
  }
}

void KXNativeView::drawRect(CGRect rect) {
  (void)rect;
  if (draws_.elements.empty()) return;
  CGContextRef c = UIGraphicsGetCurrentContext();
  if (!c) return;
  cairo_t* cr = c->cairo();
  // A group, so that clearing erases this view's own elements and not what lies below.
  cairo_push_group(cr);
  // List order is painting order: later elements cover earlier ones, and a "clear" erases just
  // what came before it.
  for (const Element& e : draws_.elements) drawElement(cr, e);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
}

// Moves, resizes and fades the view to the given values. A key that is missing keeps the current
// value, so passing only "opacity" leaves the frame alone.
void KXNativeView::animationWithOptins(const vor::Json* options, std::function<void()> complete) {
  double ms = P::getFloatValue(P::valueInDict(options, "duration"), 300);
  // The option is in milliseconds: 300 gives 0.3 seconds, 90000 is held at 60 and a negative value
  // becomes 0.
  double seconds = std::isfinite(ms) ? std::clamp(ms / 1000, 0.0, kMaxAnimationSeconds) : 0.3;
  CGRect target = frame();
  // Relative lengths need the superview's size. Without a superview the frame options are ignored
  // and just the opacity changes.
  if (rt::Ref<UIView> sup = superview()) {
    CGSize ref = sup->bounds().size;
    auto length = [&](const char* key, double reference, double current) {
      double v = P::getLengthValue(P::valueInDict(options, key), reference).value_or(current);
      return std::isfinite(v) ? std::clamp(v, -kMaxSide, kMaxSide) : current;
    };
    target = CGRectMake(length("left", ref.width, target.origin.x), length("top", ref.height, target.origin.y),
                        std::max(0.0, length("width", ref.width, target.size.width)),
                        std::max(0.0, length("height", ref.height, target.size.height)));
  }
  double alpha = std::clamp(P::getFloatValue(P::valueInDict(options, "opacity"), this->alpha()), 0.0, 1.0);
  rt::Ref<KXNativeView> self(this);
  UIView::animateWithDuration(
      seconds, 0, UIViewAnimationOptionCurveEaseOut,
      [&] {
        self->setFrame(target);
        self->setAlpha(alpha);
      },
      [complete = std::move(complete)](bool) {
        if (complete) complete();
      });
}

// --- input fields ---------------------------------------------------------------------

KXNVInputControl::KXNVInputControl(std::string controlID, vor::Json style)
    : controlID_(std::move(controlID)), style_(std::move(style)) {
  field_ = rt::make<UITextField>();
  // Touches pass the text field by and land on the control, whose touchesEnded sets the focus and
  // so reports it to the page.
  field_->setUserInteractionEnabled(false);
  // Set on the field directly and not through setText, so the initial value fires no "input"
  // event.
  if (auto v = P::getStringValueInDict(&style_, "value")) field_->setText(*v);
  if (auto v = P::getStringValueInDict(&style_, "placeholder")) field_->setPlaceholder(*v);
  if (auto bg = colorOr(P::valueInDict(&style_, "backgroundColor"), nullptr)) setBackgroundColor(bg);
  if (auto border = colorOr(P::valueInDict(&style_, "borderColor"), nullptr)) {
    layer().setBorderColor(border);
    layer().setBorderWidth(std::clamp(P::getFloatValue(P::valueInDict(&style_, "borderWidth"), 1), 0.0, 100.0));
  }
  addSubview(field_.get());
}

void KXNVInputControl::layoutSubviews() {
  UIView::layoutSubviews();
  field_->setFrame(bounds());
}

// Events go out through the native view that holds the control. While it has no superview, or one
// of another type, the event is dropped. The style's "wid" is handed back as the page gave it.
void KXNVInputControl::notify(const char* event) {
  UIView* v = superview().get();
  auto* owner = rt::cast<KXNativeView>(v);
  if (!owner) return;
  vor::Json payload = {{"type", event}, {"id", controlID_}, {"value", field_->text()}};
  if (const vor::Json* wid = P::valueInDict(&style_, "wid")) payload["wid"] = *wid;
  owner->fireEvent(event, payload);
}

bool KXNVInputControl::becomeFirstResponder() {
  // The earlier state is read before the change so that focusing a field that already has the
  // focus does not fire "focus" again. resignFirstResponder does the same for "blur".
  bool had = isFirstResponder();
  if (!UIView::becomeFirstResponder()) return false;
  if (!had) notify("focus");
  return true;
}

bool KXNVInputControl::resignFirstResponder() {
  bool had = isFirstResponder();
  if (!UIView::resignFirstResponder()) return false;
  if (had) notify("blur");
  return true;
}

void KXNVInputControl::setFocus(bool focus) {
  if (focus) {
    becomeFirstResponder();
  } else if (isFirstResponder()) {
    resignFirstResponder();
  }
}

void KXNVInputControl::setText(const std::string& text) {
  field_->setText(text);
  // Fires on each call, even when the text is the same as before. The field is updated first
  // because notify reads the value from it.
  notify("input");
}

void KXNVInputControl::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  (void)touches;
  (void)event;
  setFocus(true);
}

// --- image slider -----------------------------------------------------------------------

void KXNativeImageSliderView::setContentImages(const vor::Json& images, const std::string& baseURL, bool append) {
  if (!images.is_array()) return;
  if (!append) {
    paths_.clear();
    // Drops the held image and its pixels and sets the ticket to 0, so a decode still under way
    // for the old list is ignored when it arrives.
    shown_ = Shown{};
    index_ = 0;
  }
  rt::Ref<LMRHostApp> app = LMRHostApp::activeHost();
  for (const vor::Json& item : images) {
    // Counts the pages already there: with 995 held, appending 10 takes the first 5.
    if (paths_.size() >= kMaxImages) break;
    std::optional<std::string> page = P::getStringValue(&item);
    if (!page && item.is_object()) page = P::getStringValueInDict(&item, "src");
    if (!page) continue;
    // A source that does not resolve still takes a page, with an empty path, so the pages after it
    // keep their positions.
    paths_.push_back(KWPathUtil::h5Path2SysPath(*page, baseURL, app.get()).value_or(""));
  }
  setNeedsDisplay();
}

void KXNativeImageSliderView::setCurrentImageIndex(int64_t index) {
  if (paths_.empty()) return;
  // Stops at both ends without wrapping round. With 3 pages, asking for 5 gives 2, and a swipe
  // onward from the last page ends at the same index and fires no event.
  index = std::clamp<int64_t>(index, 0, static_cast<int64_t>(paths_.size()) - 1);
  if (index == index_) return;
  index_ = index;
  setNeedsDisplay();
  // Comes last, so a listener that asks for the current index already gets the new one.
  fireEvent("change", {{"index", index_}});
}

// Called at each drawing, it starts at most one decode for a page and returns at once while that
// page is held, under way or already failed.
void KXNativeImageSliderView::showCurrentImage() {
  VOR_CHECK_MAIN_THREAD("native view drawing");
  if (index_ < 0 || static_cast<size_t>(index_) >= paths_.size() || paths_[index_].empty()) return;
  if (shown_.index == index_ && (shown_.image || shown_.ticket != 0 || shown_.tried)) return;
  // The page it held goes (with its pixels) as another is asked for.
  shown_ = Shown{};
  shown_.index = index_;
  // Tickets start at 1, so a number given here cannot be mistaken for the 0 that means no decode
  // is running.
  const uint64_t ticket = nextTicket_++;
  rt::WeakRef<KXNativeImageSliderView> weak(this);
  bool taken = imageQueue().tryAsync([weak, ticket, path = paths_[index_]] {
    std::shared_ptr<const PixelCharge> charge;
    rt::Ref<UIImage> image = readImageFile(path, charge);
    vor::mainQueue().async([weak, ticket, image = std::move(image), charge = std::move(charge)] {
      rt::Ref<KXNativeImageSliderView> view = weak.lock();
      if (!view || view->shown_.ticket != ticket) return;  // another page asked meanwhile
      view->shown_.ticket = 0;
      // Remembered so that a redraw does not read a broken file again. Turning to another page and
      // back resets it and gives the file a new try.
      view->shown_.tried = !image;
      view->shown_.image = image;
      view->shown_.charge = charge;
      view->setNeedsDisplay();
    });
  });
  if (!taken) {
    // Without this each redraw would queue the page again and log the refusal again.
    shown_.tried = true;
    LMRLOG::NSLog("image slider \"" + viewName().value_or(viewUUID()) + "\": the image " + paths_[index_] +
                  " is not shown: " + imageQueue().refusal());
    return;
  }
  shown_.ticket = ticket;
}

void KXNativeImageSliderView::drawRect(CGRect rect) {
  // The image is checked against index_ afterwards, so a page still decoding shows the background
  // and not the previous page's image. Elements drawn by the page come last and lie on top.
  showCurrentImage();
  if (shown_.index == index_ && shown_.image) shown_.image->drawInRect(bounds());
  KXNativeView::drawRect(rect);
}

void KXNativeImageSliderView::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  (void)event;
  if (!touches.empty()) start_ = touches.front()->locationInView(this);
}

void KXNativeImageSliderView::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (touches.empty()) return;
  CGPoint end = touches.front()->locationInView(this);
  // Measured from where the touch began: in a view 400 wide, ending 100 or more to the left turns
  // to the next page and 100 or more to the right to the previous one. Shorter movements go to the
  // base class as ordinary touches.
  double dx = end.x - start_.x;
  double quarter = bounds().size.width / 4;
  if (dx <= -quarter) {
    setCurrentImageIndex(index_ + 1);
  } else if (dx >= quarter) {
    setCurrentImageIndex(index_ - 1);
  } else {
    KXNativeView::touchesEnded(touches, event);
  }
}
