#include "core/base/QXJSON.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first byte from `i` on that JSON must escape (below 0x20, '"' or '\\'), or the
// end. Most text needs none; scanning it eight bytes at a time took most of a large
// download's event (80 ms of 130 for 128 MiB), so 32 at a time where SSE2 is there.
size_t nextToEscape(std::string_view text, size_t i) {
  const char* p = text.data();
  const size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  auto hits = [&](const char* at) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // x <= 0x1F unsigned: max(x, 0x1F) is 0x1F.
    __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(x, control), control);
    return _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
  };
  for (; i + 32 <= n; i += 32) {
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hits(p + i))) |
                static_cast<uint32_t>(_mm_movemask_epi8(hits(p + i + 16))) << 16;
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#else
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto zeroByte = [&](uint64_t v) { return (v - ones) & ~v & highs; };
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
    if (control | zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\'))) break;
  }
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return n;
}

// The letter after the backslash of a character JSON escapes by name (\n), or 0 for one
// it writes as \u00XX. A table: in text dense with escapes a switch's jump was
// mispredicted often enough to cost a fifth of the escaping.
constexpr std::array<char, 256> kNamedEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();
char namedEscape(unsigned char c) { return kNamedEscapes[c]; }

using Json = vor::Json;
// An insertion-ordered object is a vector of members underneath.
using Members = std::vector<std::pair<const std::string, Json>>;

// Builds the value from the parser's events, with the limits the header names. The
// library's own builder finds an insertion-ordered object's keys by a linear search per
// key, quadratic in a wide object; here repeated keys are folded once per object.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Builder(Json& root, size_t maxValues) : root_(root), maxValues_(maxValues) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) {
    if (!std::isfinite(v)) return fail("number out of range");
    return put(v);
  }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    foldRepeatedKeys(*stack_.back());
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_.empty()) return false;
    std::string what = ex.what();
    if (ex.id == 406) {
      error_ = "number out of range at byte " + std::to_string(position);
      return false;
    }
    // "... while parsing value - <reason>; last read: '<page text>'": the reason only.
    size_t dash = what.find(" - ");
    std::string reason = dash == std::string::npos ? "syntax error" : what.substr(dash + 3);
    size_t echo = reason.find("; last read");
    if (echo != std::string::npos) reason.erase(echo);
    if (reason.find("UTF-8") != std::string::npos) {
      error_ = "invalid UTF-8 at byte " + std::to_string(position);
    } else {
      error_ = "not JSON at byte " + std::to_string(position) + ": " + reason;
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& a = top.get_ref<Json::array_t&>();
      a.push_back(std::move(v));
      return &a.back();
    }
    // Appended as it comes; repeated keys are folded when the object closes.
    auto& members = static_cast<Members&>(top.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  bool put(Json&& v) {
    if (++values_ > maxValues_) return fail("more than " + std::to_string(maxValues_) + " values");
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (stack_.size() >= kQXJSONMaxDepth) return fail("nesting deeper than " + std::to_string(kQXJSONMaxDepth) + " levels");
    if (++values_ > maxValues_) return fail("more than " + std::to_string(maxValues_) + " values");
    // An open container is the last element of its parent, which grows no further until
    // it closes, so the pointer stays valid.
    stack_.push_back(place(std::move(container)));
    return true;
  }

  static void foldRepeatedKeys(Json& object) {
    auto& obj = object.get_ref<Json::object_t&>();
    Members& members = obj;
    if (members.size() < 2) return;
    bool repeated = false;
    if (members.size() <= 16) {
      for (size_t i = 1; i < members.size() && !repeated; ++i) {
        for (size_t j = 0; j < i && !repeated; ++j) repeated = members[i].first == members[j].first;
      }
    } else {
      std::unordered_map<std::string_view, size_t> seen;
      seen.reserve(members.size());
      for (size_t i = 0; i < members.size() && !repeated; ++i) repeated = !seen.emplace(members[i].first, i).second;
    }
    if (!repeated) return;
    // Rare: rebuilt once, each key at its first place with its last value.
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
    Json::object_t folded;
    for (size_t i = 0; i < members.size(); ++i) {
      auto it = last.find(members[i].first);
      if (it == last.end()) continue;  // already placed
      static_cast<Members&>(folded).emplace_back(members[i].first, std::move(members[it->second].second));
      last.erase(it);
    }
    obj = std::move(folded);
  }

  Json& root_;
  size_t maxValues_;
  size_t values_ = 0;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::string qx_JSONFragment(const vor::Json& value) {
  return value.dump(-1, ' ', false, vor::Json::error_handler_t::replace);
}

vor::Result<vor::Json> qx_parseJSON(std::string_view text, size_t maxValues) {
  Json root;
  Builder builder(root, maxValues);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return vor::Error{-1, builder.error().empty() ? std::string("not JSON") : builder.error()};
  return root;
}

std::optional<vor::Json> qx_JSONValue(std::string_view text) {
  auto r = qx_parseJSON(text);
  if (!r) return std::nullopt;
  return std::move(r).value();
}

size_t qx_JSONEscapedSize(std::string_view text) {
  size_t size = text.size();
  for (size_t i = nextToEscape(text, 0); i < text.size(); i = nextToEscape(text, i + 1)) {
    size += namedEscape(static_cast<unsigned char>(text[i])) ? 1 : 5;  // \n or \u00XX
  }
  return size;
}

void qx_appendJSONEscaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  // Escapes and the short runs between them gather here and reach `out` a block at a
  // time: text dense with escapes (JSON in a body: one byte in four or five) spent more
  // in appending two bytes at a time than in scanning. Each 16 bytes are looked at once:
  // every escape among them is taken from the one mask, and a run of up to 16 bytes is
  // moved by one 16-byte copy (the block has room past its end for it).
  constexpr size_t kBlock = 4096, kLongRun = kBlock / 4, kSlack = 32;
  char block[kBlock + kSlack];
  size_t used = 0;
  const char* p = text.data();
  const size_t n = text.size();
  auto flush = [&] {
    out.append(block, used);
    used = 0;
  };
  // The bytes [from, to), none to escape, and room for one escape after them.
  auto plain = [&](size_t from, size_t to) {
    size_t len = to - from;
    if (len > kLongRun) {
      flush();
      out.append(p + from, len);
      return;
    }
    if (used + len + 6 > kBlock) flush();
#if defined(__SSE2__)
    if (len <= 16 && from + 16 <= n) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + used),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
      used += len;
      return;
    }
#endif
    std::memcpy(block + used, p + from, len);
    used += len;
  };
  auto escape = [&](unsigned char c) {
    char* at = block + used;
    at[0] = '\\';
    if (char named = namedEscape(c)) {
      at[1] = named;
      used += 2;
    } else {
      std::memcpy(at + 1, "u00", 3);
      at[4] = hex[c >> 4];
      at[5] = hex[c & 15];
      used += 6;
    }
  };
  size_t run = 0, i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(x, control), control);  // x <= 0x1F unsigned
    auto mask = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)))));
    while (mask) {
      size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      plain(run, at);
      escape(static_cast<unsigned char>(p[at]));
      run = at + 1;
    }
  }
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') {
      plain(run, i);
      escape(c);
      run = i + 1;
    }
  }
  plain(run, n);
  flush();
}
