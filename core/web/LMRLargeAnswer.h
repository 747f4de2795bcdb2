// How an answer too large for one script reaches a page (LMRBrowserPage): the browser
// must parse every script it is sent, and one of many MiB costs it seconds (one of
// 128 MiB it never accepts), so large answers travel in pieces the page object joins.
//
// An answer's text ({"status", "message", "keepCallback"}, as LMRPluginResult writes it)
// is split into its skeleton (the answer with its long strings left empty) and those
// strings: the message itself when it is a string, or the string members of a message
// object. Each string goes as pieces of at most `kPieceBytes`, cut where the escaped
// text may be cut. A string that extends the one the same callback was last given
// (an XHR's text so far) only needs what was added: `GrowingStrings` remembers what each
// kept callback's page was given, and checks the prefix rather than trusting it.
//
// Threads: pure functions; a `GrowingStrings` is guarded by its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vor::web {

// Answers whose text is larger than this are split.
inline constexpr size_t kLargeAnswerBytes = size_t{1} << 20;
// Strings shorter than this stay in the skeleton.
inline constexpr size_t kLongStringBytes = size_t{64} << 10;
// The largest piece of text in one script. The browser's cost per byte grows with the
// script: a 16 MiB text took it twice as long in 1 MiB pieces as in 256 KiB ones, and
// smaller pieces gained nothing more.
inline constexpr size_t kPieceBytes = size_t{256} << 10;

struct LongString {
  std::string key;  // the message member; "" for the message itself
  size_t begin = 0; // the escaped inside of the string in the answer's text
  size_t end = 0;
};

struct SplitAnswer {
  std::string skeleton;  // the answer's text with each long string written as ""
  std::vector<LongString> strings;
};

// Nothing when the text is not an answer object with a message (the caller sends it
// whole, as JSON text in pieces).
std::optional<SplitAnswer> splitAnswer(std::string_view text);

// Where to end a piece of escaped JSON string text that starts at `from`: at most
// `limit` bytes on, never inside an escape or a UTF-8 sequence. `escaped` false: plain
// UTF-8 text.
size_t pieceEnd(std::string_view text, size_t from, size_t limit, bool escaped);

// What each kept callback's document holds of its long strings: how many escaped bytes,
// and their hash, so that a prefix is known to be one.
class GrowingStrings {
 public:
  // How much of `inside` (the escaped text of `key` for `callbackId` in `context`) the
  // page already holds: 0, or the length of what it was last given when that is a
  // prefix of `inside`. Remembers `inside` as given.
  size_t given(const std::string& callbackId, int64_t context, const std::string& key, std::string_view inside);
  void forget(const std::string& callbackId);
  void clear() { byCallback_.clear(); }

 private:
  struct Given {
    size_t bytes = 0;
    uint64_t hash = 0;
  };
  struct Callback {
    int64_t context = 0;
    std::unordered_map<std::string, Given> keys;
  };
  static constexpr size_t kMaxCallbacks = 256;
  std::unordered_map<std::string, Callback> byCallback_;
};

}  // namespace vor::web
