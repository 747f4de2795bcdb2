// URLs and relative references (RFC 3986): parsing into components, composing them
// back, resolving against a base, file URLs, and percent encoding.
//
// Components keep their text as written (percent escapes included, case kept), so
// composing a parsed URL gives its text back. Parsing is strict, like the platform's
// string-to-URL constructor: a character outside the component's set (space, a
// non-ASCII byte, "<", "|", ...), an invalid "%" escape, a non-numeric port or one above
// 65535 gives nothing; callers percent-encode first.
//
// Absent and empty stay distinct: "http://h/?" has an empty query, "http://h/" none.
// `host` is present exactly when the text has an authority ("//").
//
// Threads: values; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vor {

struct URL {
  std::string scheme;  // empty for a relative reference
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;  // IPv6 literals keep their brackets
  std::optional<uint16_t> port;
  std::string path;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  static std::optional<URL> parse(std::string_view text);
  std::string toString() const;

  bool isRelative() const { return scheme.empty(); }
  // The reference resolved against `base` (which must have a scheme; a relative base
  // gives the reference unchanged). Dot segments are removed.
  URL resolvedAgainst(const URL& base) const;

  // "file://" + the percent-encoded path; a relative path is made absolute against the
  // working directory; `isDirectory` ensures a trailing "/".
  static URL fileURLWithPath(std::string_view path, bool isDirectory = false);
  bool isFileURL() const;
  // The decoded path of a file URL (host empty or "localhost"), without a trailing "/"
  // except for the root; nothing for another URL, an undecodable path or one with a
  // NUL.
  std::optional<std::string> filePath() const;

  friend bool operator==(const URL&, const URL&) = default;
};

// Which characters percent encoding leaves as they are, besides the unreserved
// letters, digits and "-._~" that every set keeps:
//   Query, Fragment  !$&'()*+,;=:@/?
//   Path             !$&'()*+,=:@/      (";" and "?" are escaped)
//   Unreserved       nothing more       (for one query value or path segment)
enum class PercentEncodeSet { Query, Fragment, Path, Unreserved };

// Escapes every byte outside the set as %XX (upper case), except a "%" that already
// starts a valid escape, which is kept, so encoding twice changes nothing.
std::string percentEncode(std::string_view text, PercentEncodeSet set);
// Strict: a "%" not followed by two hex digits, or bytes that are not valid UTF-8 once
// decoded, give nothing. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace vor
