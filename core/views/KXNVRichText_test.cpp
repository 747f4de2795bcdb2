#include "core/views/KXNVRichText.h"

#include <gtest/gtest.h>

namespace {

KXNVRichRun run(std::string text) {
  KXNVRichRun r;
  r.text = std::move(text);
  return r;
}

TEST(KXNVRichTextTest, ReadsTagsIntoStyledRuns) {
  KXNVRichRun red = run("red");
  red.color = "#f00";
  red.size = 20;
  KXNVRichRun boldRed = run("B");
  boldRed.color = "#f00";
  boldRed.size = 20;
  boldRed.bold = true;
  KXNVRichRun italic = run("it");
  italic.italic = true;
  KXNVRichRun under = run("u");
  under.underline = true;
  KXNVRichRun serif = run("s");
  serif.family = "DejaVu Serif";
  serif.bold = true;

  struct Case {
    const char* markup;
    std::vector<KXNVRichRun> want;
  } cases[] = {
      {"", {}},
      {"plain", {run("plain")}},
      {"a<font color=\"#f00\" size='20'>red<b>B</b></font>z", {run("a"), red, boldRed, run("z")}},
      {"<i>it</i><u>u</u>", {italic, under}},
      {"<span family=\"DejaVu Serif\" weight=700>s</span>", {serif}},
      // Line breaks, entities, and a '<' that starts no tag.
      {"1<br>2<br/>3", {run("1\n2\n3")}},
      {"&lt;b&gt; &amp; &#65;&#x42; &bogus; a < b", {run("<b> & AB &bogus; a < b")}},
      // Unknown tags vanish, their text stays; adjacent same-style runs merge.
      {"x<blink>y</blink>z", {run("xyz")}},
      // Unclosed: lasts to the end; a closing tag for nothing open changes nothing.
      {"<i>it", {italic}},
      {"</b>plain", {run("plain")}},
      // Markup-looking text in attributes never becomes structure.
      {"<font color=\"<b>\">c</font>", {[] {
         KXNVRichRun r = run("c");
         r.color = "<b>";
         return r;
       }()}},
      // A size that is no positive number is ignored.
      {"<font size=\"-3\">n</font><font size=\"big\">m</font>", {run("nm")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KXNVParseRichText(c.markup), c.want) << c.markup;
  }
}

TEST(KXNVRichTextTest, NestedClosingRestoresTheOuterStyle) {
  auto runs = KXNVParseRichText("<b>x<i>y</b>z");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[0].bold && !runs[0].italic);
  EXPECT_TRUE(runs[1].bold && runs[1].italic);
  // Closing the outer tag closes what was opened inside it.
  EXPECT_FALSE(runs[2].bold || runs[2].italic);
}

}  // namespace
