/*
 * Parses, reduces, interns and compares method encodings, and writes them for C++ signatures. A
 * recursive parser, parseType with parseAggregate, finds where one type ends; splitMethodTypes
 * repeats it over a whole encoding and skips the frame offsets. reducedTypeKey builds a bare text
 * from those parts, and typeKey stores it in a process-wide table so that callers can hold a plain
 * pointer. callCompatible splits two such keys again to compare them type by type.
 */
#include "runtime/Encoding.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <atomic>
#include <unordered_set>

namespace rt {
namespace detail {

// Two passes, because the frame total comes before the arguments in the text. For a bool method
// taking int and double the rooms are 8, 8, 4 and 8, which gives "B28@0:8i16d20". A char of size 1
// is rounded up to 4.
std::string frameEncoding(std::string_view returnType,
                          std::initializer_list<std::pair<std::string, size_t>> args) {
  // Every argument takes at least an int's room in the frame, as the platform counts it.
  auto room = [](size_t size) { return (size + sizeof(int) - 1) / sizeof(int) * sizeof(int); };
  size_t total = 0;
  for (const auto& a : args) total += room(a.second);
  std::string out(returnType);
  out += std::to_string(total);
  size_t offset = 0;
  for (const auto& a : args) {
    out += a.first;
    out += std::to_string(offset);
    offset += room(a.second);
  }
  return out;
}

}  // namespace detail

namespace {

constexpr size_t kBad = std::string_view::npos;
// Bounds the recursion on nested input: 32 '^' before an "i" still parse, a 33rd makes the type
// malformed.
constexpr int kMaxDepth = 32;

bool isQualifier(char c) { return c && std::strchr("rnNoORVA", c); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns `i` unchanged when there is no digit, which is how the bit-field and array cases notice
// a missing count.
size_t skipDigits(std::string_view t, size_t i) {
  while (i < t.size() && isDigit(t[i])) ++i;
  return i;
}

size_t parseType(std::string_view t, size_t i, int depth);

// The closing quote of a name opened before `from`; npos at the end or at a NUL (a key
// is a C string: a name holding a NUL would end it early).
size_t closingQuote(std::string_view t, size_t from) {
  for (size_t i = from; i < t.size() && t[i]; ++i) {
    if (t[i] == '"') return i;
  }
  return std::string_view::npos;
}

// "{name=members}" or "(name=members)"; the member list may be absent ("{Opaque}").
size_t parseAggregate(std::string_view t, size_t i, int depth, char close) {
  ++i;
  // A bracket or a NUL inside the name also stops the scan; being neither '=' nor the closing
  // character, it makes the type malformed.
  while (i < t.size() && t[i] && t[i] != '=' && t[i] != close && t[i] != '{' && t[i] != '}' &&
         t[i] != '(' && t[i] != ')')
    ++i;
  if (i >= t.size()) return kBad;
  if (t[i] == close) return i + 1;
  if (t[i] != '=') return kBad;
  ++i;
  while (i < t.size() && t[i] != close) {
    if (t[i] == '"') {  // a member name
      size_t end = closingQuote(t, i + 1);
      if (end == std::string_view::npos) return kBad;
      i = end + 1;
      continue;
    }
    // A successful parse moves at least one character on, so the member loop ends.
    i = parseType(t, i, depth + 1);
    if (i == kBad) return kBad;
  }
  return i < t.size() ? i + 1 : kBad;
}

size_t parseType(std::string_view t, size_t i, int depth) {
  if (depth > kMaxDepth) return kBad;
  while (i < t.size() && isQualifier(t[i])) ++i;
  if (i >= t.size()) return kBad;
  char c = t[i];
  // strchr finds a NUL too (the terminator): it is no type letter.
  if (c && std::strchr("cCsSiIlLqQfdBv*#:?DtT", c)) return i + 1;
  switch (c) {
    case '@':
      // "@?" is always taken as one block, never as an object followed by an unknown type;
      // reducedTypeKey has to allow for that.
      if (i + 1 < t.size() && t[i + 1] == '?') return i + 2;
      if (i + 1 < t.size() && t[i + 1] == '"') {
        size_t end = closingQuote(t, i + 2);
        return end == std::string_view::npos ? kBad : end + 1;
      }
      return i + 1;
    case '^':
      return parseType(t, i + 1, depth + 1);
    case 'b': {
      size_t end = skipDigits(t, i + 1);
      return end == i + 1 ? kBad : end;
    }
    case '[': {
      size_t j = skipDigits(t, i + 1);
      if (j == i + 1) return kBad;
      j = parseType(t, j, depth + 1);
      if (j == kBad || j >= t.size() || t[j] != ']') return kBad;
      return j + 1;
    }
    case '{':
      return parseAggregate(t, i, depth, '}');
    case '(':
      return parseAggregate(t, i, depth, ')');
    default:
      return kBad;
  }
}

// Only the outermost type is reduced: "r*" becomes "*", but qualifiers and class names inside a
// pointer, array or struct stay in the key.
std::string normalized(std::string_view type) {
  while (!type.empty() && isQualifier(type.front())) type.remove_prefix(1);
  if (type.size() > 1 && type[0] == '@' && type[1] == '"') return "@";
  return std::string(type);
}

struct KeyTable {
  std::shared_mutex mutex;
  std::unordered_set<std::string> keys;
};

// The table is never destroyed, so key pointers stay valid even during static destruction.
KeyTable& keyTable() {
  static KeyTable* t = new KeyTable;
  return *t;
}

bool isObjectCode(std::string_view t) { return t == "@" || t == "#" || t == "@?"; }

}  // namespace

size_t typeLength(std::string_view text) noexcept {
  size_t end = parseType(text, 0, 0);
  return end == kBad ? 0 : end;
}

std::optional<std::vector<std::string_view>> splitMethodTypes(std::string_view types) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < types.size()) {
    size_t end = parseType(types, i, 0);
    if (end == kBad) return std::nullopt;
    out.push_back(types.substr(i, end - i));
    i = end;
    // An offset may carry a sign; sign and digits are both optional, so "v@:@" splits like
    // "v24@0:8@16".
    if (i < types.size() && (types[i] == '-' || types[i] == '+')) ++i;
    i = skipDigits(types, i);
  }
  // Return type, self and selector are the minimum: "v@" gives two parts and is refused.
  if (out.size() < 3) return std::nullopt;
  return out;
}

namespace {
std::atomic<size_t> gTypeKeyLimit{kMaxTypeKeys};
}  // namespace

void setTypeKeyLimitForTesting(size_t limit) { gTypeKeyLimit = limit ? limit : kMaxTypeKeys; }
size_t typeKeyLimit() { return gTypeKeyLimit.load(); }

std::optional<std::string> reducedTypeKey(std::string_view types) {
  auto parts = splitMethodTypes(types);
  if (!parts) return std::nullopt;
  std::string key;
  for (std::string_view p : *parts) key += normalized(p);
  // Reduced, an object "@" and an unknown "?" run together into a block "@?".
  auto again = splitMethodTypes(key);
  // "v@:@r?" has five parts, but its reduced text "v@:@?" splits into four, so the counts differ
  // and there is no key.
  if (!again || again->size() != parts->size()) return std::nullopt;
  return key;
}

const char* typeKey(std::string_view types) {
  auto key = reducedTypeKey(types);
  if (!key) return nullptr;
  KeyTable& t = keyTable();
  {
    // A known key needs only the shared lock, so concurrent lookups don't block each other.
    std::shared_lock lock(t.mutex);
    auto it = t.keys.find(*key);
    if (it != t.keys.end()) return it->c_str();
  }
  std::unique_lock lock(t.mutex);
  // Another thread may have inserted the key between the two locks, so look again before counting
  // it against the limit. Keys already stored are still found when the table is full.
  auto it = t.keys.find(*key);
  if (it != t.keys.end()) return it->c_str();
  if (t.keys.size() >= gTypeKeyLimit.load()) return nullptr;
  // Set elements don't move on a rehash and none is erased, so the returned pointer stays good.
  return t.keys.insert(std::move(*key)).first->c_str();
}

size_t typeKeyCount() {
  KeyTable& t = keyTable();
  std::shared_lock lock(t.mutex);
  return t.keys.size();
}

bool callCompatible(const char* callerKey, const char* methodKey) {
  if (callerKey == methodKey) return true;
  if (!callerKey || !methodKey) return false;
  auto a = splitMethodTypes(callerKey);
  auto b = splitMethodTypes(methodKey);
  if (!a || !b || a->size() != b->size()) return false;
  // Starts at 0, so the return types must match under the same rule as the arguments.
  for (size_t i = 0; i < a->size(); ++i) {
    std::string_view x = (*a)[i], y = (*b)[i];
    if (x == y) continue;
    // One side must be the plain "@": "#" against "@?" fails although both are object codes.
    if (isObjectCode(x) && isObjectCode(y) && (x == "@" || y == "@")) continue;
    return false;
  }
  return true;
}

}  // namespace rt
