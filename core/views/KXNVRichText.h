// Rich text of native views: a small markup read into styled runs, never handed to a
// markup engine as it stands (page text cannot change how it is read).
//
//   <font color="#f00" size="20" family="DejaVu Serif" weight="bold" style="italic">..</font>
//   <span ...> (as font), <b>, <i>, <u>, <br> / <br/>
//   entities &lt; &gt; &amp; &quot; &apos; &nbsp; and &#N; / &#xN;
//
// Tags nest; an unknown tag is dropped with its text kept; an unclosed tag lasts to the
// end; a stray "<" that starts no tag is text. Attribute values are quoted ('' or "")
// or bare words.
//
// Threads: pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct KXNVRichRun {
  std::string text;  // UTF-8; a line break is "\n"
  std::optional<std::string> color;
  std::optional<double> size;
  std::optional<std::string> family;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  friend bool operator==(const KXNVRichRun&, const KXNVRichRun&) = default;
};

// Adjacent runs of the same style are merged; empty text gives no runs.
std::vector<KXNVRichRun> KXNVParseRichText(std::string_view markup);
