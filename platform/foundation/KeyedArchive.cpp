/*
 * Translates between keyed-archive property lists and JSON. On the way in, `decode` parses the
 * bytes, checks the outer shape and hands the root reference to a `Reader`, which follows UIDs
 * through `$objects` by mutual recursion and returns a finished value. On the way out, `encode`
 * gives the value to a `Writer`, which appends nodes to a growing `$objects` array and passes
 * their indexes back as UIDs, until `finish` wraps the array in the archive's header. Both
 * directions share one depth limit and report failure through `Result`, so an error deep inside
 * ends the whole conversion.
 */
#include "platform/foundation/KeyedArchive.h"

#include <plist/plist.h>

#include <cstdint>
#include <map>
#include <vector>

#include "platform/foundation/TextEncoding.h"

namespace vor::keyedarchive {
namespace {

using plist::detail::Node;

// Bounds the recursion of both `Reader` and `Writer`. The root is depth 0 and the tests are `depth
// > kMaxDepth`, so depth 512 still passes and 513 fails.
constexpr int kMaxDepth = 512;
// Objects may be shared, so a small archive can name exponentially many: bound the
// objects decoded in all.
constexpr size_t kMaxDecodedObjects = 100'000;
constexpr int64_t kEpochOffset = 978307200;  // 1970 → 2001, the archive's date epoch

Error corrupt(std::string message) { return Error{NSPropertyListReadCorruptError, std::move(message)}; }
Error invalid(std::string message) { return Error{NSPropertyListWriteInvalidError, std::move(message)}; }

// Gives nullopt for a null node as well as for another type, so callers can pass a dictionary
// lookup straight in without testing it first.
std::optional<std::string> stringOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t len = 0;
  const char* s = plist_get_string_ptr(node, &len);
  return std::string(s ? s : "", s ? len : 0);
}

// Borrows the `$objects` array, so the parsed tree must outlive the reader. `active_` has one flag
// per entry, which lets its size serve as the bound for UIDs too.
class Reader {
 public:
  Reader(plist_t objects, NonStringKeys nonStringKeys)
      : objects_(objects), nonStringKeys_(nonStringKeys), active_(plist_array_get_size(objects), false) {}

  // Resolves one reference. The range check must come before `active_[index]` is read. Index 0
  // returns early, so null references use up neither the depth nor the object budget.
  Result<Json> object(plist_t uid, int depth) {
    auto ref = uid ? plist::detail::uidOf(uid) : std::nullopt;
    if (!ref) return corrupt("An archive reference is not a UID.");
    uint64_t index = *ref;
    if (index >= active_.size()) return corrupt("An archive reference points past $objects.");
    if (index == 0) return Json(nullptr);  // "$null"
    // The flags mark the path from the root down to here, not everything visited. An object named
    // twice by one array passes, as its flag is cleared after the first decode; an object that
    // contains itself is still flagged and fails.
    if (active_[index]) return corrupt("The archive's objects refer to each other in a cycle.");
    if (depth > kMaxDepth) return corrupt("The archive is nested too deeply.");
    // Counts decodes, not distinct objects. With arrays that each name the next twice, 16 levels
    // cost 65535 decodes and pass, while 17 levels would cost 131071 and fail.
    if (++decoded_ > kMaxDecodedObjects) return corrupt("The archive expands to too many objects.");
    active_[index] = true;
    auto out = decode(plist_array_get_item(objects_, static_cast<uint32_t>(index)), depth);
    active_[index] = false;
    return out;
  }

 private:
  // A node that is not a dictionary is a value in itself; a dictionary must name its class. The
  // class record is fetched directly, not through `object`, so it is neither counted nor flagged
  // as active.
  Result<Json> decode(plist_t node, int depth) {
    if (plist_get_node_type(node) != PLIST_DICT) return plainValue(node);
    plist_t classRef = plist_dict_get_item(node, "$class");
    auto classUid = classRef ? plist::detail::uidOf(classRef) : std::nullopt;
    if (!classUid) return corrupt("An archived object has no $class.");
    uint64_t classIndex = *classUid;
    if (classIndex >= active_.size()) return corrupt("An archived object's $class points past $objects.");
    plist_t classDict = plist_array_get_item(objects_, static_cast<uint32_t>(classIndex));
    // A `$class` of UID 0 lands on the "$null" string, which is not a dictionary, and so ends in
    // the "no $classname" error.
    auto name = plist_get_node_type(classDict) == PLIST_DICT ? stringOf(plist_dict_get_item(classDict, "$classname"))
                                                              : std::nullopt;
    if (!name) return corrupt("An archived object's class has no $classname.");

    if (*name == "NSDictionary" || *name == "NSMutableDictionary") return dictionary(node, depth);
    if (*name == "NSArray" || *name == "NSMutableArray" || *name == "NSSet" || *name == "NSMutableSet" ||
        *name == "NSOrderedSet" || *name == "NSMutableOrderedSet") {
      auto items = uidList(node, "NS.objects");
      if (!items) return corrupt("An archived " + *name + " has no NS.objects.");
      // Starting from an array rather than a default value makes an empty collection decode to []
      // and not null. Sets keep the order of NS.objects, and repeated items stay.
      Json out = Json::array();
      for (plist_t item : *items) {
        auto value = object(item, depth + 1);
        if (!value) return value;
        out.push_back(std::move(*value));
      }
      return out;
    }
    if (*name == "NSString" || *name == "NSMutableString") {
      if (auto text = stringOf(plist_dict_get_item(node, "NS.string"))) return checkedString(std::move(*text));
      plist_t bytes = plist_dict_get_item(node, "NS.bytes");
      if (bytes && plist_get_node_type(bytes) == PLIST_DATA) {
        uint64_t len = 0;
        const char* p = plist_get_data_ptr(bytes, &len);
        return checkedString(std::string(p ? p : "", p ? len : 0));
      }
      return corrupt("An archived string has no NS.string.");
    }
    if (*name == "NSData" || *name == "NSMutableData") {
      plist_t data = plist_dict_get_item(node, "NS.data");
      if (!data || plist_get_node_type(data) != PLIST_DATA) return corrupt("An archived data object has no NS.data.");
      return plainValue(data);
    }
    if (*name == "NSDate") {
      plist_t time = plist_dict_get_item(node, "NS.time");
      double seconds = 0;
      if (time && plist_get_node_type(time) == PLIST_REAL) {
        plist_get_real_val(time, &seconds);
      } else if (time && plist_get_node_type(time) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(time, &v);
        seconds = static_cast<double>(static_cast<int64_t>(v));
      } else {
        return corrupt("An archived date has no NS.time.");
      }
      return Json{{plist::kDateKey, seconds + static_cast<double>(kEpochOffset)}};
    }
    if (*name == "NSNull") return Json(nullptr);
    return corrupt("The archive holds an object of class " + *name + ", which is not read.");
  }

  // Pairs NS.keys[i] with NS.objects[i]. The key is decoded first, so under `Skip` the value of a
  // left-out entry is never decoded and cannot fail the archive; a key that itself fails to decode
  // still does.
  Result<Json> dictionary(plist_t node, int depth) {
    auto keys = uidList(node, "NS.keys");
    auto values = uidList(node, "NS.objects");
    if (!keys || !values || keys->size() != values->size()) {
      return corrupt("An archived dictionary's NS.keys and NS.objects do not pair up.");
    }
    Json out = Json::object();
    for (size_t i = 0; i < keys->size(); ++i) {
      auto key = object((*keys)[i], depth + 1);
      if (!key) return key;
      if (!key->is_string()) {
        if (nonStringKeys_ == NonStringKeys::Skip) continue;
        return corrupt("An archived dictionary has a key that is not a string.");
      }
      auto value = object((*values)[i], depth + 1);
      if (!value) return value;
      // When a key occurs twice, the later value replaces the earlier one.
      out[key->get<std::string>()] = std::move(*value);
    }
    return out;
  }

  // Returns borrowed nodes without checking that they are UIDs; `object` makes that check as it
  // resolves them.
  std::optional<std::vector<plist_t>> uidList(plist_t node, const char* key) {
    plist_t array = plist_dict_get_item(node, key);
    if (!array || plist_get_node_type(array) != PLIST_ARRAY) return std::nullopt;
    std::vector<plist_t> out;
    uint32_t n = plist_array_get_size(array);
    for (uint32_t i = 0; i < n; ++i) out.push_back(plist_array_get_item(array, i));
    return out;
  }

  static Result<Json> checkedString(std::string text) {
    if (!isValidUTF8(text)) return corrupt("An archived string is not UTF-8.");
    return Json(std::move(text));
  }

  // Strings, numbers, booleans, data and dates are stored as plain values.
  static Result<Json> plainValue(plist_t node) {
    switch (plist_get_node_type(node)) {
      case PLIST_STRING:
      case PLIST_UINT:
      case PLIST_REAL:
      case PLIST_BOOLEAN:
      case PLIST_DATA:
      case PLIST_DATE:
        return plist::detail::toJson(node);
      // Reached, for example, by a bare array or UID sitting directly in `$objects`.
      default:
        return corrupt("The archive holds a value of a kind that is not read.");
    }
  }

  plist_t objects_;
  NonStringKeys nonStringKeys_;
  size_t decoded_ = 0;
  std::vector<bool> active_;
};

// An entry's index in `objects_` is its UID, and entries are never removed or moved, so a UID
// handed out stays valid. After an error the half-built array is simply dropped with the writer.
class Writer {
 public:
  // Occupies index 0, which is why `value` can answer null with 0 and append nothing. It is not
  // entered in `strings_`, so a real string "$null" gets an entry of its own and reads back as
  // text.
  Writer() : objects_(plist_new_array()) { plist_array_append_item(objects_.get(), plist_new_string("$null")); }

  Result<uint64_t> value(const Json& v, int depth) {
    if (depth > kMaxDepth) return invalid("The value is nested too deeply.");
    switch (v.type()) {
      case Json::value_t::null:
        return uint64_t{0};
      case Json::value_t::string: {
        const auto& s = v.get_ref<const std::string&>();
        // libplist keeps text as C strings: a NUL would cut it short.
        if (s.find('\0') != std::string::npos) return invalid("A string holding a NUL has no archived form.");
        // Dictionary keys come through here too, so a key and a value with equal text share one
        // entry. Numbers are not shared: [1, 1] appends two.
        auto it = strings_.find(s);
        if (it != strings_.end()) return it->second;
        uint64_t uid = append(plist_new_string(s.c_str()));
        strings_.emplace(s, uid);
        return uid;
      }
      case Json::value_t::boolean:
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float:
      case Json::value_t::binary:
        return plainValue(v);
      case Json::value_t::array: {
        // For ["a", "a"] as root, the array reserves 1, "a" takes 2 and is referenced twice, and
        // the NSArray class record follows at 3.
        uint64_t uid = reserve();
        Node list(plist_new_array());
        for (const auto& item : v) {
          auto child = value(item, depth + 1);
          if (!child) return child;
          plist_array_append_item(list.get(), plist_new_uid(*child));
        }
        Node object(plist_new_dict());
        plist_dict_set_item(object.get(), "NS.objects", list.release());
        plist_dict_set_item(object.get(), "$class", plist_new_uid(classUid("NSArray")));
        fill(uid, std::move(object));
        return uid;
      }
      case Json::value_t::object:
        return dictionaryOrTagged(v, depth);
      default:
        return invalid("The value has no archived form.");
    }
  }

  // Call it once and last: it gives `objects_` away, so the writer cannot be used afterwards.
  Result<std::string> finish(uint64_t root, plist::Format format) {
    Node archive(plist_new_dict());
    plist_dict_set_item(archive.get(), "$version", plist_new_uint(100000));
    plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root));
    plist_dict_set_item(archive.get(), "$top", top);
    plist_dict_set_item(archive.get(), "$objects", objects_.release());
    return plist::detail::writeNode(archive.get(), format);
  }

 private:
  // An object with exactly one entry, whose key and value type match, becomes data or a date. A
  // second entry, or a `kDateKey` holding a string, makes it an ordinary dictionary.
  Result<uint64_t> dictionaryOrTagged(const Json& v, int depth) {
    if (v.size() == 1) {
      auto first = v.begin();
      const std::string& key = first.key();
      const Json& inner = first.value();
      if (key == plist::kDataKey && inner.is_string()) return plainValue(v);
      if (key == plist::kDateKey && inner.is_number()) {
        Node object(plist_new_dict());
        // Undoes the reader's shift: 1700000000.5 since 1970 is stored as 721692800.5 since 2001.
        plist_dict_set_item(object.get(), "NS.time",
                            plist_new_real(inner.get<double>() - static_cast<double>(kEpochOffset)));
        plist_dict_set_item(object.get(), "$class", plist_new_uid(classUid("NSDate")));
        // A date has no contents to follow it, so it reserves nothing, and a class record made
        // just above comes before it. A lone date as root therefore gets UID 2, with its class at
        // 1.
        return append(object.release());
      }
    }
    uint64_t uid = reserve();
    Node keys(plist_new_array());
    Node values(plist_new_array());
    // Keys are written in one pass and values in a second, over the same unchanged object, so
    // position i matches in both lists. {"a": 1, "b": 2} as root gives the dictionary 1, keys 2
    // and 3, values 4 and 5, class 6.
    for (const auto& [key, item] : v.items()) {
      auto k = value(Json(key), depth + 1);
      if (!k) return k;
      plist_array_append_item(keys.get(), plist_new_uid(*k));
    }
    for (const auto& [key, item] : v.items()) {
      auto child = value(item, depth + 1);
      if (!child) return child;
      plist_array_append_item(values.get(), plist_new_uid(*child));
    }
    Node object(plist_new_dict());
    plist_dict_set_item(object.get(), "NS.keys", keys.release());
    plist_dict_set_item(object.get(), "NS.objects", values.release());
    plist_dict_set_item(object.get(), "$class", plist_new_uid(classUid("NSDictionary")));
    fill(uid, std::move(object));
    return uid;
  }

  Result<uint64_t> plainValue(const Json& v) {
    auto node = plist::detail::fromJson(v);
    if (!node) return node.error();
    return append(node->release());
  }

  // Makes a class record on first use and returns the same UID from then on.
  uint64_t classUid(const std::string& name) {
    auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    plist_t chain = plist_new_array();
    plist_array_append_item(chain, plist_new_string(name.c_str()));
    plist_array_append_item(chain, plist_new_string("NSObject"));
    plist_t cls = plist_new_dict();
    plist_dict_set_item(cls, "$classes", chain);
    plist_dict_set_item(cls, "$classname", plist_new_string(name.c_str()));
    uint64_t uid = append(cls);
    classes_.emplace(name, uid);
    return uid;
  }

  // Takes ownership of the node and returns its index, which is the size after appending less one.
  uint64_t append(plist_t node) {
    plist_array_append_item(objects_.get(), node);
    return plist_array_get_size(objects_.get()) - 1;
  }
  // Containers take their index before their contents, as the platform's archiver does.
  uint64_t reserve() { return append(plist_new_bool(0)); }
  // Replaces the placeholder from `reserve`. Each successful container must get here, or its entry
  // would read back as the boolean false.
  void fill(uint64_t uid, Node node) {
    plist_array_set_item(objects_.get(), node.release(), static_cast<uint32_t>(uid));
  }

  Node objects_;
  std::map<std::string, uint64_t> strings_;
  std::map<std::string, uint64_t> classes_;
};

}  // namespace

// `node` owns the tree that the reader borrows, so it has to live until `object` returns. A
// missing "root" gives a null reference, which `object` refuses as not a UID.
Result<Json> decode(std::string_view bytes, NonStringKeys nonStringKeys) {
  auto node = plist::detail::parseNode(bytes);
  if (!node) return node.error();
  plist_t archive = node->get();
  if (plist_get_node_type(archive) != PLIST_DICT) return corrupt("The data is not a keyed archive.");
  plist_t objects = plist_dict_get_item(archive, "$objects");
  plist_t top = plist_dict_get_item(archive, "$top");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT) {
    return corrupt("The data is not a keyed archive.");
  }
  if (plist_array_get_size(objects) == 0) return corrupt("The archive's $objects is empty.");
  return Reader(objects, nonStringKeys).object(plist_dict_get_item(top, "root"), 0);
}

Result<std::string> encode(const Json& root, plist::Format format) {
  Writer writer;
  auto uid = writer.value(root, 0);
  if (!uid) return uid.error();
  return writer.finish(*uid, format);
}

}  // namespace vor::keyedarchive
