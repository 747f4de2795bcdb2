/*
 * Converts property lists to and from Json on top of libplist. Reading goes from bytes through
 * `parseNode` to a node tree and through `toJson` to Json; writing goes through `fromJson` to a
 * tree and through `writeNode` to XML or binary bytes. Dates, data and UIDs have no Json type of
 * their own, so they travel as objects with one tagged key, which `nodeToJson` produces and
 * `taggedNode` recognizes. A `Node` owns its libplist tree, while functions taking a raw node only
 * borrow it.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TextEncoding.h"

namespace vor::plist {
namespace {

// Seconds from 1970-01-01 to the format's epoch, 2001-01-01.
constexpr int64_t kEpochOffset = 978307200;
// Deeper nesting is refused rather than risking the stack.
constexpr int kMaxDepth = 512;

Error readError(std::string message) { return Error{NSPropertyListReadCorruptError, std::move(message)}; }
Error writeError(std::string message) { return Error{NSPropertyListWriteInvalidError, std::move(message)}; }

// Whether a dictionary key in a binary list holds a NUL: libplist (2.2) stops the
// process on an assertion when such a key is read, so the list is refused before it
// is. Only well-formed parts are looked at; libplist judges the rest.
bool binaryKeyHoldsNul(std::string_view bytes) {
  const auto* d = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // The 8 header bytes and the 32-byte trailer are the least a binary list needs, and the trailer
  // reads below count back from the end. Anything else, XML included, is left to libplist.
  if (n < 8 + 32 || bytes.substr(0, 6) != "bplist") return false;
  // Reads `width` bytes at `pos`, high byte first: 01 02 gives 258. `pos > n` is tested before `n
  // - pos`, which would otherwise wrap around.
  auto be = [&](uint64_t pos, unsigned width, uint64_t& out) {
    if (width == 0 || width > 8 || pos > n || n - pos < width) return false;
    out = 0;
    for (unsigned i = 0; i < width; ++i) out = out << 8 | d[pos + i];
    return true;
  };
  // The trailer starts at n - 32: the offset size is its byte 6, the reference size byte 7, the
  // object count starts at byte 8 and the offset table's position at byte 24.
  const unsigned offSize = d[n - 26], refSize = d[n - 25];
  uint64_t count = 0, table = 0;
  if (!be(n - 24, 8, count) || !be(n - 8, 8, table)) return false;
  if (offSize == 0 || offSize > 8 || refSize == 0 || refSize > 8) return false;
  // Dividing avoids the overflow that `count * offSize` could have. With n = 100, table = 60 and
  // offSize = 1 there is room for 8 objects. This also keeps `seen` below from being larger than
  // the input.
  if (table > n - 32 || count > (n - 32 - table) / offSize) return false;
  // Turns an object's index into its position through the offset table, refusing positions that
  // fall in the trailer.
  auto objectAt = [&](uint64_t index, uint64_t& pos) {
    return index < count && be(table + index * offSize, offSize, pos) && pos < n - 32;
  };
  // The count after a marker: its low nibble, or for 0xF the integer object after it.
  auto countAt = [&](uint64_t& pos, uint64_t& out) {
    // Leaves `pos` at the first content byte. 53 is a string of 3 units; 5F 10 14 holds its length
    // in a one-byte integer, 0x14, and so has 20.
    unsigned low = d[pos++] & 0x0F;
    if (low != 0x0F) {
      out = low;
      return true;
    }
    if (pos >= n || (d[pos] & 0xF0) != 0x10) return false;
    // The nibble is the power of two of the width, up to 2^15; `be` refuses widths above 8.
    unsigned width = 1u << (d[pos++] & 0x0F);
    if (!be(pos, width, out)) return false;
    pos += width;
    return true;
  };
  std::vector<uint8_t> seen(count, 0);  // 1: no NUL, 2: a NUL
  // Many dictionaries may refer to one key, so the answer is remembered and each string is scanned
  // only once.
  auto stringHoldsNul = [&](uint64_t index) {
    if (index >= count) return false;
    if (seen[index]) return seen[index] == 2;
    // Set before the checks, so a malformed string that returns early counts as holding no NUL.
    seen[index] = 1;
    uint64_t pos = 0, len = 0;
    if (!objectAt(index, pos)) return false;
    unsigned type = d[pos] >> 4;  // 5: ASCII, 6: UTF-16, 7: UTF-8
    if (type < 5 || type > 7 || !countAt(pos, len)) return false;
    // The length of a UTF-16 string counts two-byte units, not bytes.
    const uint64_t unit = type == 6 ? 2 : 1;
    if (pos > n || len > (n - pos) / unit) return false;
    for (uint64_t i = 0; i < len; ++i) {
      // In UTF-16 a single zero byte is ordinary ("A" is 00 41); only a unit with both bytes zero
      // is a NUL.
      if (d[pos + i * unit] == 0 && (unit == 1 || d[pos + i * unit + 1] == 0)) {
        seen[index] = 2;
        return true;
      }
    }
    return false;
  };
  // Walks the whole object table rather than the tree from the top object, so it needs no
  // recursion and cycles cannot trap it. Type 0xD is a dictionary.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t pos = 0, entries = 0;
    if (!objectAt(i, pos) || (d[pos] >> 4) != 0xD || !countAt(pos, entries)) continue;
    if (pos > n || entries > (n - pos) / refSize) continue;
    // A dictionary stores all its key references first and the value references after them, so the
    // first `entries` references are the keys.
    for (uint64_t k = 0; k < entries; ++k) {
      uint64_t key = 0;
      if (be(pos + k * refSize, refSize, key) && stringHoldsNul(key)) return true;
    }
  }
  return false;
}

// A date's seconds since 2001 as the list holds them. libplist's date interface
// truncates to microseconds and drops the sign of the fraction (a date before 2001 would
// read a fraction late), so the double is read from the date's binary form.
std::optional<double> dateSeconds(plist_t node) {
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(node, &bin, &len);
  if (!bin) return std::nullopt;
  std::optional<double> out;
  // "bplist00", then the only object: the date marker and a big-endian double.
  if (len >= 17 && static_cast<unsigned char>(bin[8]) == 0x33) {
    uint64_t bits = 0;
    // Assembling the bytes by shifts gives the right bits on any host byte order; `memcpy` then
    // moves them into the double without breaking aliasing rules.
    for (int i = 0; i < 8; ++i) bits = bits << 8 | static_cast<unsigned char>(bin[9 + i]);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    out = d;
  }
  plist_to_bin_free(bin);
  return out;
}

// Arrays and dictionaries recurse with `depth + 1`, and an error in any item ends the whole
// conversion.
Result<Json> nodeToJson(plist_t node, int depth) {
  if (depth > kMaxDepth) return readError("The property list is nested too deeply.");
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Json(b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // The 64 bits are taken as signed, the counterpart of the cast in `jsonToNode`: -1 is
      // written as all ones and comes back as -1.
      return Json(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Json(d);
    }
    case PLIST_STRING: {
      uint64_t len = 0;
      const char* s = plist_get_string_ptr(node, &len);
      std::string text = s ? std::string(s, len) : std::string();
      if (!isValidUTF8(text)) return readError("The property list holds a string that is not UTF-8.");
      return Json(std::move(text));
    }
    case PLIST_DATA: {
      uint64_t len = 0;
      const char* p = plist_get_data_ptr(node, &len);
      return Json{{kDataKey, base64Encode(std::string_view(p ? p : "", p ? len : 0))}};
    }
    case PLIST_DATE: {
      auto since = dateSeconds(node);
      if (!since || !std::isfinite(*since)) return readError("The property list holds a date it cannot read.");
      // Binary lists hold whole microseconds (and XML lists whole seconds).
      double whole = std::trunc(*since);
      auto usec = static_cast<int64_t>(std::llround((*since - whole) * 1e6));
      // The range the format's dates are written in (seconds in 32 bits).
      if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) {
        return readError("The property list holds a date outside the property-list range.");
      }
      int64_t unixSec = static_cast<int64_t>(whole) + kEpochOffset;
      // Whole seconds stay integers; only a date with a fraction becomes a double.
      if (usec == 0) return Json{{kDateKey, unixSec}};
      // The fraction keeps its sign: 1.25 seconds before 2001 splits into -1 and -250000, giving
      // 978307199 - 0.25 = 978307198.75. A fraction rounded to a full 1000000 needs no carry,
      // since the parts are added.
      return Json{{kDateKey, static_cast<double>(unixSec) + static_cast<double>(usec) / 1e6}};
    }
    case PLIST_UID: {
      uint64_t v = 0;
      plist_get_uid_val(node, &v);
      if (v > kMaxUid) {
        return readError("The property list holds a UID outside the property-list range.");
      }
      return Json{{kUidKey, v}};
    }
    case PLIST_ARRAY: {
      Json out = Json::array();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i) {
        auto item = nodeToJson(plist_array_get_item(node, i), depth + 1);
        if (!item) return item;
        out.push_back(std::move(*item));
      }
      return out;
    }
    case PLIST_DICT: {
      // Has to come before the plain conversion, or a UID written as a dictionary would come out
      // as an ordinary object with a "CF$UID" key.
      if (auto uid = detail::uidOf(node)) return Json{{kUidKey, *uid}};
      Json out = Json::object();
      plist_dict_iter it = nullptr;
      // The iterator is ours to free, on each way out of the loop: a failed value, a bad key and
      // the normal end.
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // A null value marks the end of the dictionary.
        if (!value) {
          std::free(key);
          break;
        }
        std::string k = key ? key : "";
        std::free(key);
        auto item = nodeToJson(value, depth + 1);
        if (!item) {
          std::free(it);
          return item;
        }
        if (!isValidUTF8(k)) {
          std::free(it);
          return readError("The property list holds a key that is not UTF-8.");
        }
        out[k] = std::move(*item);
      }
      std::free(it);
      return out;
    }
    default:
      return readError("The property list holds a value of an unknown kind.");
  }
}

// A tagged one-key object, or nothing when `value` is a plain dictionary.
std::optional<Result<detail::Node>> taggedNode(const Json& value) {
  // A further key, or a value of the wrong type under a tag, leaves a plain dictionary. A value of
  // the right type with bad content is an error instead and does not fall back.
  if (value.size() != 1) return std::nullopt;
  auto first = value.begin();
  const std::string& key = first.key();
  const Json& inner = first.value();
  if (key == kDateKey && inner.is_number()) {
    double since = inner.get<double>() - static_cast<double>(kEpochOffset);
    // Whole seconds toward zero and a signed fraction, as libplist reads them back, so
    // every date read (down to the earliest second's fraction) writes again.
    double whole = std::trunc(since);
    auto usec = static_cast<int64_t>(std::llround((since - whole) * 1e6));
    // Rounding can fill a whole second, which must be carried: 1.9999999 splits into 1 and 1000000
    // microseconds, and becomes 2 and 0.
    if (usec >= 1000000) {
      whole += 1;
      usec -= 1000000;
    } else if (usec <= -1000000) {
      whole -= 1;
      usec += 1000000;
    }
    // Tested after the carry, which can step over the edge of the range, and before the casts to
    // `int32_t`, which need a value that fits.
    if (!std::isfinite(whole) || whole < std::numeric_limits<int32_t>::min() ||
        whole > std::numeric_limits<int32_t>::max()) {
      return Result<detail::Node>(writeError("The date is outside the property-list range."));
    }
    return Result<detail::Node>(detail::Node(plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(usec))));
  }
  if (key == kDataKey && inner.is_string()) {
    auto bytes = base64Decode(inner.get_ref<const std::string&>());
    if (!bytes) return Result<detail::Node>(writeError("The data value is not Base64."));
    return Result<detail::Node>(detail::Node(plist_new_data(bytes->data(), bytes->size())));
  }
  // A UID may arrive in either integer type of Json. A negative one is no UID and stays a plain
  // dictionary.
  if (key == kUidKey && (inner.is_number_unsigned() || (inner.is_number_integer() && inner.get<int64_t>() >= 0))) {
    if (inner.get<uint64_t>() > kMaxUid) {
      return Result<detail::Node>(writeError("The UID is outside the property-list range."));
    }
    return Result<detail::Node>(detail::Node(plist_new_uid(inner.get<uint64_t>())));
  }
  return std::nullopt;
}

Result<detail::Node> jsonToNode(const Json& value, int depth) {
  using detail::Node;
  if (depth > kMaxDepth) return writeError("The value is nested too deeply.");
  switch (value.type()) {
    case Json::value_t::null:
      return writeError("A null value has no property-list form.");
    case Json::value_t::boolean:
      return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
    case Json::value_t::number_integer:
      return Node(plist_new_uint(static_cast<uint64_t>(value.get<int64_t>())));
    case Json::value_t::number_unsigned: {
      uint64_t v = value.get<uint64_t>();
      // Reading takes integers as signed, so 2^63 would come back as -2^63.
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return writeError("The integer is too large for a property list.");
      }
      return Node(plist_new_uint(v));
    }
    case Json::value_t::number_float:
      return Node(plist_new_real(value.get<double>()));
    case Json::value_t::string: {
      // libplist keeps text as C strings: a NUL would cut it short.
      const auto& text = value.get_ref<const std::string&>();
      if (text.find('\0') != std::string::npos) return writeError("A string holding a NUL has no property-list form.");
      return Node(plist_new_string(text.c_str()));
    }
    case Json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return Node(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    case Json::value_t::array: {
      Node array(plist_new_array());
      for (const auto& item : value) {
        auto child = jsonToNode(item, depth + 1);
        if (!child) return child;
        // `release` hands the child to the array, which frees it from then on; if the `Node` kept
        // it, it would be freed twice. On an early return the `Node` of the unfinished array frees
        // what was built so far.
        plist_array_append_item(array.get(), child->release());
      }
      return array;
    }
    case Json::value_t::object: {
      // Tags are tried first; a tagged value that fails returns its error from here too.
      if (auto tagged = taggedNode(value)) return std::move(*tagged);
      Node dict(plist_new_dict());
      for (const auto& [key, item] : value.items()) {
        // The key is passed on as a C string, so "a", NUL, "b" would be stored as "a" and could
        // collide with another key.
        if (key.find('\0') != std::string::npos) return writeError("A key holding a NUL has no property-list form.");
        auto child = jsonToNode(item, depth + 1);
        if (!child) return child;
        plist_dict_set_item(dict.get(), key.c_str(), child->release());
      }
      return dict;
    }
    default:
      return writeError("The value has no property-list form.");
  }
}

}  // namespace

namespace detail {

// Accepts both shapes of a UID: the native node, and a dictionary whose single entry "CF$UID" is
// an integer. Everything else gives nothing.
std::optional<uint64_t> uidOf(void* node) {
  uint64_t value = 0;
  switch (plist_get_node_type(node)) {
    case PLIST_UID:
      plist_get_uid_val(node, &value);
      return value;
    case PLIST_DICT: {
      if (plist_dict_get_size(node) != 1) return std::nullopt;
      plist_t inner = plist_dict_get_item(node, "CF$UID");
      if (!inner || plist_get_node_type(inner) != PLIST_UINT) return std::nullopt;
      plist_get_uint_val(inner, &value);
      // Past 32 bits it is no UID but a dictionary like any other.
      if (value > kMaxUid) return std::nullopt;
      return value;
    }
    default:
      return std::nullopt;
  }
}

void NodeFree::operator()(void* node) const {
  // Frees the whole tree below `node`, so a `Node` may hold only a root, never an item that still
  // belongs to a parent.
  if (node) plist_free(node);
}

Result<Node> parseNode(std::string_view bytes) {
  // libplist takes a 32-bit length, and the cast below would silently cut a larger size.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return readError("The data is not a property list.");
  }
  // Must run before `plist_from_memory`, since an assertion there could not be turned into an
  // error.
  if (binaryKeyHoldsNul(bytes)) return readError("The property list holds a key with a NUL.");
  plist_t node = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
  // Failure is told by the node staying null.
  if (!node) return readError("The data is not a property list.");
  return Node(node);
}

Result<Json> toJson(void* node) { return nodeToJson(node, 0); }

Result<Node> fromJson(const Json& value) { return jsonToNode(value, 0); }

Result<std::string> writeNode(void* node, Format format) {
  char* out = nullptr;
  uint32_t len = 0;
  if (format == Format::XML) {
    plist_to_xml(node, &out, &len);
  } else {
    plist_to_bin(node, &out, &len);
  }
  if (!out) return writeError("The property list could not be written.");
  // Copied out before the buffer goes back to libplist, through the free function that matches its
  // writer.
  std::string bytes(out, len);
  if (format == Format::XML) {
    plist_to_xml_free(out);
  } else {
    plist_to_bin_free(out);
  }
  return bytes;
}

}  // namespace detail

Result<Json> parse(std::string_view bytes) {
  auto node = detail::parseNode(bytes);
  if (!node) return node.error();
  // The tree lives in `node` until the conversion has returned.
  return detail::toJson(node->get());
}

Result<Json> parseFile(const std::string& path) {
  auto bytes = FileManager::defaultManager().contentsAtPath(path);
  // A file that cannot be read keeps the file manager's error; only bad contents give the read
  // error of this code.
  if (!bytes) return bytes.error();
  return parse(*bytes);
}

Result<std::string> serialize(const Json& value, Format format) {
  auto node = detail::fromJson(value);
  if (!node) return node.error();
  return detail::writeNode(node->get(), format);
}

}  // namespace vor::plist
