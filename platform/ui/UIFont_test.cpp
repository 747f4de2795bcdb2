/*
 * Checks font naming, measurement and font file registration against the real DejaVu fonts, which
 * must be installed. Measurements are mostly compared with each other rather than with fixed
 * numbers, so they do not hang on exact glyph widths. Registrations outlive the test that made
 * them, because the registry belongs to the process. The test that fills it up stands last for
 * that reason to matter: new paths are refused after it.
 */
#include "platform/ui/UIFont.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/foundation/testing/TempDir.h"
#include "platform/ui/FontFiles.h"

namespace {

double width(const rt::Ref<UIFont>& f, std::string_view text) { return f->sizeWithText(text).width; }

}  // namespace

TEST(UIFont, FactoriesAndNames) {
  auto regular = UIFont::systemFontOfSize(14);
  EXPECT_EQ(regular->familyName(), "DejaVu Sans");
  EXPECT_EQ(regular->pointSize(), 14);
  EXPECT_EQ(regular->fontName(), "DejaVuSans");
  EXPECT_EQ(UIFont::boldSystemFontOfSize(16)->fontName(), "DejaVuSans-Bold");
  EXPECT_TRUE(UIFont::monospacedDigitSystemFontOfSize(12, UIFontWeightRegular)->hasMonospacedDigits());
  // Size 0 is not positive, so the constructor replaces it with the default.
  EXPECT_EQ(UIFont::systemFontOfSize(0)->pointSize(), UIFont::kDefaultSize);
  EXPECT_EQ(rt::make<UIFont>()->pointSize(), UIFont::kDefaultSize);
  EXPECT_TRUE(regular->fontWithSize(30)->isEqual(UIFont::systemFontOfSize(30).get()));
  EXPECT_FALSE(regular->isEqual(UIFont::boldSystemFontOfSize(14).get()));

  struct Case {
    const char* name;
    const char* family;  // nullptr: no font
    bool bold, italic;
  };
  // The rows cover both paths of fontWithName: a whole family, with or without spaces, and a
  // family plus face suffix. "DejaVuSansMono-Oblique" matches no family whole, loses "oblique" and
  // comes back italic with regular weight. Unknown names must give null even when their suffix is
  // a known one.
  const Case cases[] = {
      {"DejaVu Sans", "DejaVu Sans", false, false},
      {"DejaVuSans", "DejaVu Sans", false, false},
      {"DejaVuSans-Bold", "DejaVu Sans", true, false},
      {"DejaVuSerif-BoldItalic", "DejaVu Serif", true, true},
      {"DejaVuSansMono", "DejaVu Sans Mono", false, false},
      {"DejaVuSansMono-Oblique", "DejaVu Sans Mono", false, true},
      {"NoSuchFamily", nullptr, false, false},
      {"NoSuchFamily-Bold", nullptr, false, false},
      {"", nullptr, false, false},
  };
  for (const Case& c : cases) {
    auto f = UIFont::fontWithName(c.name, 11);
    if (!c.family) {
      EXPECT_FALSE(f) << c.name;
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below dereference the font.
    ASSERT_TRUE(f) << c.name;
    EXPECT_EQ(f->familyName(), c.family) << c.name;
    EXPECT_EQ(f->weight() >= UIFontWeightBold, c.bold) << c.name;
    EXPECT_EQ(f->isItalic(), c.italic) << c.name;
    EXPECT_EQ(f->pointSize(), 11);
  }
}

TEST(UIFont, MeasurementRelations) {
  auto f = UIFont::systemFontOfSize(16);
  // Empty text has no height either, which is why lineHeight measures a letter instead.
  EXPECT_EQ(f->sizeWithText(""), (CGSize{0, 0}));
  EXPECT_GT(width(f, "Hello world"), width(f, "Hello"));
  EXPECT_GT(width(UIFont::boldSystemFontOfSize(16), "Hello world"), width(f, "Hello world"));
  EXPECT_GT(width(UIFont::systemFontOfSize(20), "Hello"), width(f, "Hello"));
  EXPECT_GT(UIFont::systemFontOfSize(20)->lineHeight(), f->lineHeight());

  // A line is about one em and a bit: the measurement is in points, not pixels at 96 dpi.
  EXPECT_GT(f->lineHeight(), 16);
  // At 96 dpi a 16 point em would be 16 * 96 / 72, about 21.3 pixels, leaving little room for the
  // rest of the line under this bound of 24.
  EXPECT_LT(f->lineHeight(), 16 * 1.5);
  // The descender is negative, so subtracting it adds the depth below the baseline. The tolerance
  // allows for the two sides being obtained differently: face metrics on the left, a laid-out line
  // on the right.
  EXPECT_NEAR(f->ascender() - f->descender(), f->lineHeight(), 2);
  EXPECT_DOUBLE_EQ(f->sizeWithText("Hello").height, f->lineHeight());
  EXPECT_EQ(f->measure("one\ntwo\nthree", 0).lineCount, 3);

  auto mono = UIFont::monospacedDigitSystemFontOfSize(12, UIFontWeightRegular);
  // The colons are the same and only the digits differ, so equal widths mean that 1 and 8 take the
  // same advance.
  EXPECT_DOUBLE_EQ(width(mono, "1:11:11"), width(mono, "8:88:88"));
}

TEST(UIFont, WrappingWithinAWidth) {
  auto f = UIFont::systemFontOfSize(14);
  const std::string text = "The quick brown fox jumps over the lazy dog again and again";
  // The limits below are fractions of this measured width, so the expected wrapping does not
  // depend on the exact size of the glyphs. The extra point in the first one keeps rounding from
  // forcing a break.
  const double full = width(f, text);

  auto wide = f->measure(text, full + 1);
  auto half = f->measure(text, full / 2);
  auto narrow = f->measure(text, full / 5);
  EXPECT_EQ(wide.lineCount, 1);
  EXPECT_GE(half.lineCount, 2);
  EXPECT_GT(narrow.lineCount, half.lineCount);
  EXPECT_LE(narrow.size.width, full / 5);
  // Wrapped lines stack without extra spacing: the total is the line count times the height of one
  // line, within half a point.
  EXPECT_NEAR(narrow.size.height, narrow.lineCount * f->lineHeight(), 0.5);

  // A line limit keeps the first lines; truncation keeps them within the width.
  auto two = f->measure(text, full / 5, 2, NSLineBreakByTruncatingTail);
  EXPECT_EQ(two.lineCount, 2);
  EXPECT_LE(two.size.width, full / 5);
  EXPECT_EQ(f->measure(text, full / 5, 2, NSLineBreakByClipping).lineCount, 2);
  auto oneLine = f->measure(text, full / 3, 1, NSLineBreakByTruncatingTail);
  EXPECT_EQ(oneLine.lineCount, 1);
  EXPECT_LE(oneLine.size.width, full / 3);

  // A word longer than the width is broken rather than overflowing.
  auto longWord = f->measure("Supercalifragilisticexpialidocious", 40);
  // There is no space to break at, so more than one line can only come from breaking inside the
  // word.
  EXPECT_GT(longWord.lineCount, 1);
  EXPECT_LE(longWord.size.width, 40);
}

TEST(UIFont, MeasuresConsistentlyOnManyThreads) {
  auto f = UIFont::boldSystemFontOfSize(13);
  const std::string text = "Measured on many threads, wrapped at a width";
  const vor::TextMetrics want = f->measure(text, 90);
  // Sized before the threads start, so each can write its own element without a lock and without
  // the vector moving. The font itself is shared by them all.
  std::vector<vor::TextMetrics> got(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      // Repeated so that the threads are likely to be measuring at the same time. Only the last
      // result is kept.
      for (int k = 0; k < 20; ++k) got[i] = f->measure(text, 90);
    });
  }
  // Joining first makes the results safe to read on this thread.
  for (auto& t : threads) t.join();
  for (const auto& m : got) {
    EXPECT_EQ(m.size, want.size);
    EXPECT_EQ(m.lineCount, want.lineCount);
  }
}

TEST(UIFont, RegistersFontFiles) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vor_uifont_test";
  // The folder has a fixed name and may be left from an interrupted run, so creating it tolerates
  // an existing one and the copy below overwrites.
  std::filesystem::create_directories(dir);
  const auto junk = dir / "junk.ttf";
  // The temporary stream is closed at the end of this statement, so the contents are on file
  // before registration opens it.
  std::ofstream(junk) << "not a font";
  auto bad = vor::registerFontFile(junk.string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, 2);

  const char* installed = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  ASSERT_TRUE(std::filesystem::exists(installed)) << "fonts-dejavu-core is required";
  const auto copy = dir / "Copy.ttf";
  std::filesystem::copy_file(installed, copy, std::filesystem::copy_options::overwrite_existing);
  auto family = vor::registerFontFile(copy.string());
  ASSERT_TRUE(family.ok()) << family.error().message;
  // The name comes from inside the font, not from the file name "Copy.ttf".
  EXPECT_EQ(*family, "DejaVu Sans Mono");
  // Fonts stay usable on a thread whose font map predates the registration.
  ASSERT_TRUE(UIFont::fontWithName(*family, 10));
  EXPECT_GT(width(UIFont::fontWithName(*family, 10), "abc"), 0);
  std::filesystem::remove_all(dir);
}

// A folder would be scanned with everything under it, a planted link leads outside, and
// a FIFO would block the read for ever: only a regular file reached without a link is
// handed to the font library.
TEST(UIFont, FontsComeOnlyFromRegularFilesReachedWithoutLinks) {
  namespace fs = std::filesystem;
  vor::TempDir dir;
  const char* installed = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  ASSERT_TRUE(fs::exists(installed)) << "fonts-dejavu-core is required";
  fs::create_directories(dir / "outside");
  fs::copy_file(installed, dir / "outside/Mono.ttf");
  fs::create_directories(dir / "sandbox/Documents/folder");
  fs::copy_file(installed, dir / "sandbox/Documents/folder/Mono.ttf");
  fs::copy_file(installed, dir / "sandbox/Documents/Mono.ttf");
  // Nothing ever writes to these FIFOs, so an ordinary blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "sandbox/Documents/fifo.ttf").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir / "outside/fifo.ttf").c_str(), 0644), 0);
  fs::create_symlink(dir / "outside/Mono.ttf", dir / "sandbox/Documents/link.ttf");
  // Here the link is a folder in the middle of a path, so "away/Mono.ttf" ends in a regular file
  // and is still to be refused.
  fs::create_symlink(dir / "outside", dir / "sandbox/Documents/away");
  fs::create_symlink(dir / "outside/Mono.ttf", dir / "outside/link.ttf");
  // Set once the tree exists. The cases below use paths both under this root and outside it, as
  // the rule on links and file kinds holds for both.
  vor::ScopedSandboxRoot root(dir / "sandbox");

  // Missing files share code 2 with the refused kinds. "/dev/zero" stands for devices, whose
  // contents never end.
  const char* refused[] = {
      "sandbox/Documents",           "sandbox/Documents/folder", "sandbox/Documents/fifo.ttf",
      "sandbox/Documents/link.ttf",  "sandbox/Documents/away/Mono.ttf",
      "outside/fifo.ttf",            "outside/link.ttf",         "outside",
      "sandbox/Documents/missing.ttf", "/dev/zero",
  };
  for (const char* name : refused) {
    // Names with a leading slash are used as they are, the others are placed under the temporary
    // folder.
    std::string path = name[0] == '/' ? std::string(name) : dir / name;
    auto family = vor::registerFontFile(path);
    ASSERT_FALSE(family.ok()) << name;
    EXPECT_EQ(family.error().code, 2) << name;
    // Opening alone must fail too, which shows that the refusal comes before the font library is
    // given anything.
    EXPECT_FALSE(vor::openFontFile(path).ok()) << name;
  }
  // Both files hold the same family but have different paths, so each is a registration of its
  // own.
  for (const char* name : {"sandbox/Documents/Mono.ttf", "outside/Mono.ttf"}) {
    auto family = vor::registerFontFile(dir / name);
    ASSERT_TRUE(family.ok()) << name << ": " << family.error().message;
    EXPECT_EQ(*family, "DejaVu Sans Mono");
  }
  // Laid out after the files are gone: the faces are read through the kept descriptors.
  fs::remove_all(dir / "outside");
  EXPECT_GT(width(UIFont::fontWithName("DejaVu Sans Mono", 10), "abc"), 0);
}

TEST(UIFont, RegisteredFontFilesAreBounded) {
  namespace fs = std::filesystem;
  vor::TempDir dir;
  const char* installed = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  ASSERT_TRUE(fs::exists(installed)) << "fonts-dejavu-core is required";
  // Files other tests of this process registered count too: new ones stop at the bound.
  size_t made = 0;
  bool refused = false;
  // One round more than the bound, so a refusal must come even if nothing was registered before
  // this test.
  for (size_t i = 0; i <= vor::kMaxRegisteredFonts && !refused; ++i) {
    // Each round needs a new path: a known one is answered from the registry and takes no slot.
    std::string path = dir / ("f" + std::to_string(i) + ".ttf");
    fs::copy_file(installed, path);
    auto family = vor::registerFontFile(path);
    if (!family.ok()) {
      // Code 3 tells a full registry from an unusable file, which is code 2.
      EXPECT_EQ(family.error().code, 3) << family.error().message;
      refused = true;
    } else {
      ++made;
    }
  }
  EXPECT_TRUE(refused);
  // At least one success is needed for the last check, which asks for "f0.ttf" again.
  EXPECT_GE(made, 1u);
  EXPECT_LE(made, vor::kMaxRegisteredFonts);
  // A path registered before still answers: its family is known.
  auto again = vor::registerFontFile(dir / "f0.ttf");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, "DejaVu Sans Mono");
}
