/*
 * Turns font names into family, weight and slant, measures text with them, and adds font files to
 * the process. Name lookups compare squashed spellings against the families of the calling
 * thread's font map. Sizes and line heights go through measure, while ascender and descender ask
 * Pango for the face's metrics. Registration changes fontconfig's process-wide state under one
 * mutex, then signals the change so that later lookups can find the new family.
 */
#include "platform/ui/UIFont.h"


#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/NamedFile.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/FontFiles.h"
#include "platform/ui/PangoFonts.h"

RT_DEFINE(UIFont, rt::Object)

namespace {

constexpr const char* kSystemFamily = "DejaVu Sans";

// NaN fails the comparison and infinity fails isfinite, so both end up as kDefaultSize, like zero
// and negative sizes.
double sanitizeSize(double size) { return size > 0 && std::isfinite(size) ? size : UIFont::kDefaultSize; }

// Lower case without spaces, hyphens or underscores: "DejaVu Sans" ~ "DejaVuSans".
std::string squash(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '-' || c == '_') continue;
    // The cast to unsigned char matters for bytes above 127 in non-ASCII family names: passing a
    // negative value to tolower is undefined.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// The installed family whose squashed name is `key`, or "".
std::string findFamily(const std::string& key) {
  PangoFontFamily** families = nullptr;
  int n = 0;
  pango_font_map_list_families(vor::detail::threadFontMap(), &families, &n);
  std::string found;
  for (int i = 0; i < n && found.empty(); ++i) {
    const char* name = pango_font_family_get_name(families[i]);
    if (squash(name) == key) found = name;
  }
  // Only the array belongs to the caller. The families and their names stay with the font map,
  // which is why the match was copied into a string.
  g_free(families);
  return found;
}

struct Face {
  const char* suffix;
  double weight;
  bool italic;
};
// Suffixes are in squashed form because they are compared with a squashed key. Longer ones stand
// before those they end with: "dejavuserifbolditalic" is tried as "dejavuserif" plus bold italic
// before "dejavuserifbold" plus italic.
constexpr Face kFaces[] = {
    {"bolditalic", UIFontWeightBold, true}, {"boldoblique", UIFontWeightBold, true},
    {"bold", UIFontWeightBold, false},       {"italic", UIFontWeightRegular, true},
    {"oblique", UIFontWeightRegular, true}, {"extralight", UIFontWeightUltraLight, false},
    {"light", UIFontWeightLight, false},     {"regular", UIFontWeightRegular, false},
    {"book", UIFontWeightRegular, false},
};

// The caller owns the returned metrics and must unref them. The description is needed only for the
// query and is freed here.
PangoFontMetrics* metricsOf(const UIFont& font) {
  PangoFontDescription* desc = vor::detail::fontDescription(font);
  PangoFontMetrics* m = pango_context_get_metrics(vor::detail::measureContext(), desc, nullptr);
  pango_font_description_free(desc);
  return m;
}

}  // namespace

UIFont::UIFont() : UIFont(kSystemFamily, kDefaultSize, UIFontWeightRegular, false) {}

// A weight that is not finite becomes 0 before clamping: std::clamp would let a NaN through, and
// isEqual would then be false even for a font compared with itself.
UIFont::UIFont(std::string familyName, double pointSize, double weight, bool italic,
               bool monospacedDigits)
    : family_(std::move(familyName)),
      size_(sanitizeSize(pointSize)),
      weight_(std::clamp(std::isfinite(weight) ? weight : 0.0, -1.0, 1.0)),
      italic_(italic),
      monoDigits_(monospacedDigits) {}

rt::Ref<UIFont> UIFont::systemFontOfSize(double size) {
  return rt::make<UIFont>(kSystemFamily, size, UIFontWeightRegular, false);
}

rt::Ref<UIFont> UIFont::systemFontOfSize(double size, double weight) {
  return rt::make<UIFont>(kSystemFamily, size, weight, false);
}

rt::Ref<UIFont> UIFont::boldSystemFontOfSize(double size) {
  return rt::make<UIFont>(kSystemFamily, size, UIFontWeightBold, false);
}

rt::Ref<UIFont> UIFont::monospacedDigitSystemFontOfSize(double size, double weight) {
  return rt::make<UIFont>(kSystemFamily, size, weight, false, true);
}

// Whole family names are tried before face names. "DejaVuSans-Bold" squashes to "dejavusansbold",
// which is no family, so the loop strips "bold", finds "dejavusans" and returns DejaVu Sans with
// weight 0.4.
rt::Ref<UIFont> UIFont::fontWithName(std::string_view name, double size) {
  std::string key = squash(name);
  if (key.empty()) return nullptr;
  std::string family = findFamily(key);
  if (!family.empty()) return rt::make<UIFont>(family, size, UIFontWeightRegular, false);
  // A face name: the family followed by the face's style.
  for (const Face& face : kFaces) {
    std::string_view suffix = face.suffix;
    // The key must be longer than the suffix, so that something is left to look up as the family:
    // "Bold" alone is skipped.
    if (key.size() <= suffix.size() || !key.ends_with(suffix)) continue;
    family = findFamily(key.substr(0, key.size() - suffix.size()));
    if (!family.empty()) return rt::make<UIFont>(family, size, face.weight, face.italic);
  }
  return nullptr;
}

rt::Ref<UIFont> UIFont::fontWithSize(double size) const {
  return rt::make<UIFont>(family_, size, weight_, italic_, monoDigits_);
}

// The thresholds fold the weight scale into three names. Semibold (0.3) is under 0.35 and gets no
// suffix, bold (0.4) and heavier give "Bold", and light (-0.4), thin and ultra light all give
// "Light". Fonts of different weights can therefore share a name.
std::string UIFont::fontName() const {
  std::string name;
  for (char c : family_) {
    if (c != ' ') name += c;
  }
  const bool bold = weight_ >= 0.35;
  const bool light = weight_ <= -0.2;
  if (bold || light || italic_) {
    name += '-';
    if (bold) name += "Bold";
    if (light) name += "Light";
    if (italic_) name += "Italic";
  }
  return name;
}

double UIFont::ascender() const {
  PangoFontMetrics* m = metricsOf(*this);
  // Pango counts in units of 1/PANGO_SCALE. Converting to double before the division keeps the
  // fraction.
  double v = static_cast<double>(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
  pango_font_metrics_unref(m);
  return v;
}

double UIFont::descender() const {
  PangoFontMetrics* m = metricsOf(*this);
  // Pango reports the descent as a distance below the baseline, so the sign is flipped to make it
  // a negative offset.
  double v = -static_cast<double>(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
  pango_font_metrics_unref(m);
  return v;
}

double UIFont::lineHeight() const {
  // One line of any text has the same logical height; "X" avoids the empty-text case.
  return measure("X", 0).size.height;
}

// A maximum width of 0 sets no limit, so only newlines break the text.
CGSize UIFont::sizeWithText(std::string_view text) const { return measure(text, 0).size; }

vor::TextMetrics UIFont::measure(std::string_view text, double maxWidth, int numberOfLines,
                                 NSLineBreakMode mode) const {
  vor::TextStyle style;
  style.font = this;
  style.maxWidth = maxWidth;
  style.numberOfLines = numberOfLines;
  style.lineBreakMode = mode;
  return vor::measureText(text, style);
}

// Compares the exact stored values, so regular and semibold differ here although fontName gives
// them the same name. A null other is unequal.
bool UIFont::isEqual(const UIFont* other) const noexcept {
  return other && other->family_ == family_ && other->size_ == size_ &&
         other->weight_ == weight_ && other->italic_ == italic_ &&
         other->monoDigits_ == monoDigits_;
}

namespace vor {

Result<FileDescriptor> openFontFile(const std::string& path) {
  auto fd = openNamedFile(path);
  // Failures to open are all reported with code 2, keeping the underlying message, so callers see
  // one code for a path that cannot serve as a font.
  if (!fd) return Error{2, "not a font file: " + path + ": " + fd.error().message};
  return fd;
}

std::string fontSourceOf(const FileDescriptor& fd) { return openedFileName(fd); }

Result<std::string> registerFontFile(const std::string& path) {
  static std::mutex mutex;  // fontconfig's configuration is not to be changed concurrently
  // Registrations last for the process: their descriptors stay open, since the font
  // library reads the faces through them whenever text is laid out.
  static auto* registered = new std::map<std::string, std::string>();
  // Both containers are allocated and never deleted, so no destructor closes the descriptors at
  // process exit.
  static auto* held = new std::vector<FileDescriptor>();
  std::lock_guard<std::mutex> lock(mutex);
  // Looked up before the bound is checked, so a known path still answers when the table is full.
  // The file is not opened again, so new contents under the same path go unnoticed.
  if (auto it = registered->find(path); it != registered->end()) return it->second;
  if (held->size() >= kMaxRegisteredFonts) {
    return Error{3, "too many font files registered (at most " + std::to_string(kMaxRegisteredFonts) + "): " + path};
  }
  auto fd = openFontFile(path);
  if (!fd) return fd.error();
  // The font library is given the opened file, never the path again: what was checked
  // is what it reads.
  std::string source = fontSourceOf(*fd);
  const auto* file = reinterpret_cast<const FcChar8*>(source.c_str());
  if (!FcConfigAppFontAddFile(nullptr, file)) return Error{2, "not a font file: " + path};
  // From here on fontconfig knows the source, so the descriptor is kept, and counted against the
  // bound, even if no family name is found below.
  held->push_back(std::move(*fd));
  std::string name;
  // The application set holds the faces of earlier registrations too, so the new ones are picked
  // out by their file name. The set and its strings belong to fontconfig: they are copied, not
  // freed.
  if (FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication)) {
    for (int i = 0; i < set->nfont && name.empty(); ++i) {
      FcChar8* f = nullptr;
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &f) == FcResultMatch &&
          source == reinterpret_cast<const char*>(f) &&
          FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
        name = reinterpret_cast<const char*>(family);
      }
    }
  }
  if (name.empty()) return Error{2, "font without a family name: " + path};
  (*registered)[path] = name;
  // Font maps are per thread, and one built before this registration would not know the new faces.
  detail::fontsChanged();
  return name;
}

}  // namespace vor
