#include "core/web/LMRLargeAnswer.h"

#include <cstring>
#include <functional>

#include "runtime/Json.h"

namespace vor::web {

namespace {

constexpr size_t npos = std::string_view::npos;

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  return i;
}

// `i` at an opening quote: the index of the closing one, or npos.
size_t stringEnd(std::string_view t, size_t i) {
  for (size_t at = i + 1; at < t.size();) {
    const void* q = std::memchr(t.data() + at, '"', t.size() - at);
    if (!q) return npos;
    size_t end = static_cast<const char*>(q) - t.data();
    size_t slashes = 0;
    while (end - slashes > i + 1 && t[end - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return end;
    at = end + 1;
  }
  return npos;
}

// The index just past the value at `i`, or npos. Nesting is counted, never recursed.
size_t valueEnd(std::string_view t, size_t i) {
  if (i >= t.size()) return npos;
  if (t[i] == '"') {
    size_t e = stringEnd(t, i);
    return e == npos ? npos : e + 1;
  }
  if (t[i] == '{' || t[i] == '[') {
    size_t depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') {
        i = stringEnd(t, i);
        if (i == npos) return npos;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return npos;
  }
  while (i < t.size() && !std::strchr(",}] \n\r\t", t[i])) ++i;
  return i;
}

// Walks the members of the object at `i`, calling `member(keyBegin, keyEnd, valueAt,
// valueEnd)` with the raw key (quotes included); the index past the object, or npos.
template <typename F>
size_t members(std::string_view t, size_t i, F&& member) {
  if (i >= t.size() || t[i] != '{') return npos;
  i = skipSpace(t, i + 1);
  if (i < t.size() && t[i] == '}') return i + 1;
  for (;;) {
    if (i >= t.size() || t[i] != '"') return npos;
    size_t keyEnd = stringEnd(t, i);
    if (keyEnd == npos) return npos;
    size_t v = skipSpace(t, keyEnd + 1);
    if (v >= t.size() || t[v] != ':') return npos;
    v = skipSpace(t, v + 1);
    size_t e = valueEnd(t, v);
    if (e == npos) return npos;
    member(i, keyEnd + 1, v, e);
    i = skipSpace(t, e);
    if (i < t.size() && t[i] == '}') return i + 1;
    if (i >= t.size() || t[i] != ',') return npos;
    i = skipSpace(t, i + 1);
  }
}

bool isLongString(std::string_view t, size_t at, size_t end) {
  return t[at] == '"' && end - at - 2 >= kLongStringBytes;
}

uint64_t hashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }

}  // namespace

std::optional<SplitAnswer> splitAnswer(std::string_view text) {
  SplitAnswer split;
  bool ok = true, sawMessage = false;
  size_t end = members(text, skipSpace(text, 0), [&](size_t k, size_t kEnd, size_t v, size_t vEnd) {
    if (text.substr(k, kEnd - k) != "\"message\"") return;
    sawMessage = true;
    if (isLongString(text, v, vEnd)) {
      split.strings.push_back({std::string(), v + 1, vEnd - 1});
    } else if (text[v] == '{') {
      size_t e = members(text, v, [&](size_t mk, size_t mkEnd, size_t mv, size_t mvEnd) {
        if (!isLongString(text, mv, mvEnd)) return;
        vor::Json key = vor::Json::parse(text.substr(mk, mkEnd - mk), nullptr, false);
        if (!key.is_string()) {
          ok = false;
          return;
        }
        split.strings.push_back({key.get<std::string>(), mv + 1, mvEnd - 1});
      });
      if (e != vEnd) ok = false;
    }
  });
  if (!ok || !sawMessage || end == npos || skipSpace(text, end) != text.size()) return std::nullopt;
  size_t copied = 0, room = text.size();
  for (const auto& s : split.strings) room -= s.end - s.begin;
  split.skeleton.reserve(room);
  for (const auto& s : split.strings) {
    split.skeleton.append(text.substr(copied, s.begin - copied));
    copied = s.end;
  }
  split.skeleton.append(text.substr(copied));
  return split;
}

size_t pieceEnd(std::string_view text, size_t from, size_t limit, bool escaped) {
  if (text.size() - from <= limit) return text.size();
  size_t p = from + limit;
  // Never inside a UTF-8 sequence: back to its lead byte.
  while (p > from && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
  if (escaped) {
    // Never inside an escape ("\n", "\u00e9"): the nearest backslash before `p` that
    // starts one decides.
    for (size_t k = 1; k <= 6 && k <= p - from; ++k) {
      if (text[p - k] != '\\') continue;
      size_t run = 1;
      while (p - k >= from + run && text[p - k - run] == '\\') ++run;
      // An even run ends with the second half of "\\", which ends before `p`.
      if (run % 2 == 0) break;
      size_t length = p - k + 1 < text.size() && text[p - k + 1] == 'u' ? 6 : 2;
      if (p - k + length > p) p -= k;
      break;
    }
  }
  // A piece always moves on (a limit smaller than one escape is not used).
  return p > from ? p : from + limit;
}

size_t GrowingStrings::given(const std::string& callbackId, int64_t context, const std::string& key,
                             std::string_view inside) {
  if (byCallback_.size() >= kMaxCallbacks && !byCallback_.count(callbackId)) byCallback_.clear();
  Callback& callback = byCallback_[callbackId];
  if (callback.context != context) {
    callback.keys.clear();
    callback.context = context;
  }
  Given& was = callback.keys[key];
  size_t shared = 0;
  if (was.bytes > 0 && was.bytes <= inside.size() && hashOf(inside.substr(0, was.bytes)) == was.hash) {
    shared = was.bytes;
  }
  was = {inside.size(), hashOf(inside)};
  return shared;
}

void GrowingStrings::forget(const std::string& callbackId) { byCallback_.erase(callbackId); }

}  // namespace vor::web
