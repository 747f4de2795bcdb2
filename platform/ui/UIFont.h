// Fonts of the DejaVu families (fonts-dejavu-core) with real text measurement through
// pango. The system font is "DejaVu Sans"; sizes are in points.
//
// Threads: fonts are immutable; every method may be called from any thread
// (measurement uses a font map per thread).
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/TextLayout.h"
#include "runtime/Class.h"
#include "runtime/Result.h"

// The platform's weight scale (-1 … 1).
inline constexpr double UIFontWeightUltraLight = -0.8;
inline constexpr double UIFontWeightThin = -0.6;
inline constexpr double UIFontWeightLight = -0.4;
inline constexpr double UIFontWeightRegular = 0;
inline constexpr double UIFontWeightMedium = 0.23;
inline constexpr double UIFontWeightSemibold = 0.3;
inline constexpr double UIFontWeightBold = 0.4;
inline constexpr double UIFontWeightHeavy = 0.56;
inline constexpr double UIFontWeightBlack = 0.62;

class UIFont : public rt::Object {
  RT_DECLARE(UIFont)

  static constexpr double kDefaultSize = 17;  // a label's font when none is set

  // The system font of the default size.
  UIFont();
  // A size that is not positive (or NaN) becomes kDefaultSize.
  UIFont(std::string familyName, double pointSize, double weight, bool italic,
         bool monospacedDigits = false);

  static rt::Ref<UIFont> systemFontOfSize(double size);
  static rt::Ref<UIFont> systemFontOfSize(double size, double weight);
  static rt::Ref<UIFont> boldSystemFontOfSize(double size);
  // Digits all take the same advance (tabular figures), so changing numbers do not move.
  static rt::Ref<UIFont> monospacedDigitSystemFontOfSize(double size, double weight);
  // By family ("DejaVu Sans Mono") or by face name ("DejaVuSans-Bold", "DejaVuSerif-Italic").
  // Null when no installed family has that name (no substitution).
  static rt::Ref<UIFont> fontWithName(std::string_view name, double size);

  rt::Ref<UIFont> fontWithSize(double size) const;

  double pointSize() const noexcept { return size_; }
  const std::string& familyName() const noexcept { return family_; }
  // The face name: family without spaces, then "-Bold", "-Italic", "-BoldItalic" or
  // "-Light" when the face is not the regular one ("DejaVuSans-Bold").
  std::string fontName() const;
  double weight() const noexcept { return weight_; }
  bool isItalic() const noexcept { return italic_; }
  bool hasMonospacedDigits() const noexcept { return monoDigits_; }

  // Metrics of the face at this size, in points. descender is negative (below the
  // baseline); lineHeight is the height of one laid-out line.
  double ascender() const;
  double descender() const;
  double lineHeight() const;

  // sizeWithAttributes: the text on lines broken only at newlines.
  CGSize sizeWithText(std::string_view text) const;
  // boundingRect within a width, and the number of lines it takes.
  vor::TextMetrics measure(std::string_view text, double maxWidth, int numberOfLines = 0,
                           NSLineBreakMode mode = NSLineBreakByWordWrapping) const;

  bool isEqual(const UIFont* other) const noexcept;

 private:
  std::string family_;
  double size_;
  double weight_;
  bool italic_;
  bool monoDigits_;
};

namespace vor {

// Makes the fonts of a font file available to fontWithName in every thread, and returns
// the family name of its first face. Errors: 2 the file cannot be read as a font.
Result<std::string> registerFontFile(const std::string& path);

}  // namespace vor
