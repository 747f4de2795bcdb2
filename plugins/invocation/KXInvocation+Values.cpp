// The value forms crossing the bridge: page argument lists into invocation parameters,
// return values and native arguments into page values, page-given blocks.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "core/base/LMRPluginResult.h"
#include "plugins/invocation/KXInvocation.h"
#include "plugins/invocation/KXStruct.h"
#include "runtime/Ascii.h"
#include "runtime/Block.h"
#include "runtime/Boxing.h"
#include "runtime/Geometry.h"
#include "runtime/NSString.h"

namespace {

// Drops the leading qualifier letters of a type encoding, so that "r*" is handled as "*" and "Vv"
// as "v". The result views the caller's characters and must not outlive them; an encoding made
// only of qualifiers comes back empty, which the callers allow for before looking at its first
// letter.
std::string_view stripQualifiers(std::string_view t) {
  while (!t.empty() && std::string_view("rnNoORVA").find(t.front()) != std::string_view::npos) t.remove_prefix(1);
  return t;
}

float toFloat(double d) {
  if (std::isnan(d) || std::isinf(d)) return static_cast<float>(d);
  // Casting a finite double outside float's range is undefined, so it is clamped first: 1e39
  // becomes about 3.4e38. Infinities have already passed through unclamped.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
  if (d < std::numeric_limits<float>::lowest()) return std::numeric_limits<float>::lowest();
  return static_cast<float>(d);
}

// Integers held exactly in the JSON are read exactly; others saturate.
template <class T>
T jsonAs(const vor::Json& v) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<int64_t>() != 0;
    if (v.is_number_unsigned()) return v.get<uint64_t>() != 0;
    return v.get<double>() != 0;
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<double>();
    if constexpr (std::is_same_v<T, float>) return toFloat(d);
    return d;
  } else {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    // The unsigned form is tested before the signed one, so a value above the int64_t range is
    // never read through int64_t, where it could come out negative.
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      // The comparison is made in 64 bits before narrowing: 300 becomes 255 for uint8_t and 127
      // for int8_t, not the wrapped 44.
      return u > static_cast<uint64_t>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                       : static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      int64_t i = v.get<int64_t>();
      if constexpr (std::is_signed_v<T>) {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
        if (i > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
      } else {
        if (i < 0) return 0;
        if (static_cast<uint64_t>(i) > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
      }
      return static_cast<T>(i);
    }
    return rt::saturate<T>(v.get<double>());
  }
}

template <class T>
std::vector<unsigned char> bytesOf(T v) {
  std::vector<unsigned char> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

template <class T>
T read(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A page-given block: every call answers the page's kept callback with the converted
// arguments. It holds its bridge for as long as native code holds the block.
class KXPageBlock final : public rt::Block {
 public:
  KXPageBlock(std::string codes, std::string callbackId, rt::Ref<KXInvocation> bridge)
      : codes_(std::move(codes)), callbackId_(std::move(callbackId)), bridge_(std::move(bridge)) {}

  // Walks the page's codes and the native arguments with two counters, because a pointer code
  // takes two characters but one argument. For "@^vB", '@' reads argument 0, "^v" uses up argument
  // 1 without an entry, and 'B' reads argument 2. An argument whose code or given type is not
  // handled leaves no gap in the list.
  void invoke(std::span<const rt::BlockArg> args) override {
    vor::Json list = vor::Json::array();
    size_t n = 0;
    for (size_t i = 0; i < codes_.size(); ++i, ++n) {
      char code = codes_[i];
      if (code == '^' && i + 1 < codes_.size()) ++i;  // a pointer and its target: one argument
      if (n >= args.size()) break;                    // never passed: nothing to read
      const rt::BlockArg& a = args[n];
      char given = a.type.empty() ? '\0' : a.type[0];
      if (code == '@' && (given == '@' || given == '#')) {
        if (!a.object) {
          list.push_back(nullptr);
          continue;
        }
        auto key = bridge_->trackObject(a.object);
        list.push_back({{"type", "object"}, {"className", rt::className(a.object)},
                        {"value", key ? vor::Json(*key) : vor::Json()}});
      } else if (code == 'B' || code == 'L') {
        vor::Json v;
        // The value is read by the type the argument really carries, not by the page's code: a
        // double 2.5 under 'L' reaches the page as 2.5, and under 'B' becomes true.
        switch (given) {
          case 'B': v = a.boolean; break;
          case 'c': case 's': case 'i': case 'q': case 'l': v = a.integer; break;
          case 'C': case 'S': case 'I': case 'Q': case 'L': v = a.unsignedInteger; break;
          case 'f': case 'd': v = std::isfinite(a.real) ? vor::Json(a.real) : vor::Json(); break;
          default: continue;
        }
        if (code == 'B' && !v.is_boolean() && !v.is_null()) v = v != 0;
        list.push_back({{"type", "base"}, {"value", v}});
      }
    }
    auto r = LMRPluginResult::resultWithStatusMessageAsArray(LMRCommandStatusOK, list);
    r->setKeepCallback(true);
    bridge_->toCallback(callbackId_, r.get());
  }

  std::string_view argumentTypes() const override { return {}; }

 private:
  std::string codes_;
  std::string callbackId_;
  rt::Ref<KXInvocation> bridge_;
};

}  // namespace

std::string KXInvocation::fixClassName(const std::string& name) {
  // Concrete class names are swapped for the public ones. The match is on the whole name, so one
  // not in the table, such as "__NSArrayI", is returned as it stands.
  static const std::pair<const char*, const char*> table[] = {
      {"__NSArrayM", "NSMutableArray"},
      {"__NSArray0", "NSArray"},
      {"__NSDictionary0", "NSDictionary"},
      {"__NSDictionaryM", "NSMutableDictionary"},
      {"_NSZeroData", "NSData"},
      {"NSConcreteMutableData", "NSMutableData"},
      {"_UIConcretePasteboard", "UIPasteboard"},
      {"__NSConcreteUUID", "NSUUID"},
  };
  for (const auto& [from, to] : table)
    if (name == from) return to;
  return name;
}

// Hands an object to the page as a key into the bridge's table. Each call makes a new entry that
// keeps the object alive, so one object sent twice has two keys to release. A nil object, or a
// frame that may not invoke, gives an empty JSON object.
vor::Json KXInvocation::toJsObjectType(rt::Object* object) {
  if (!object) return vor::Json::object();
  auto key = trackObject(object);
  if (!key) return vor::Json::object();
  return {{"type", "object"}, {"className", fixClassName(rt::className(object))}, {"value", *key}};
}

// Turns a page number into the exact bytes of a one-letter numeric encoding, saturating on the
// way: 300 for 'C' is the single byte 255, and true for 'i' is a four-byte 1. Longer encodings
// such as "^i" give nullopt, and setArgument then leaves the parameter unset.
std::optional<std::vector<unsigned char>> KXInvocation::JSNumberValue2PtrAlloc(const vor::Json& v,
                                                                              std::string_view type) {
  if (type.size() != 1 || !(v.is_number() || v.is_boolean())) return std::nullopt;
  switch (type[0]) {
    case 'B': return bytesOf<bool>(jsonAs<bool>(v));
    case 'C': return bytesOf<uint8_t>(jsonAs<uint8_t>(v));
    case 'c': return bytesOf<int8_t>(jsonAs<int8_t>(v));
    case 'S': return bytesOf<uint16_t>(jsonAs<uint16_t>(v));
    case 's': return bytesOf<int16_t>(jsonAs<int16_t>(v));
    case 'I': return bytesOf<uint32_t>(jsonAs<uint32_t>(v));
    case 'i': return bytesOf<int32_t>(jsonAs<int32_t>(v));
    case 'Q': return bytesOf<uint64_t>(jsonAs<uint64_t>(v));
    case 'q': return bytesOf<int64_t>(jsonAs<int64_t>(v));
    case 'f': return bytesOf<float>(jsonAs<float>(v));
    case 'd': return bytesOf<double>(jsonAs<double>(v));
    default: return std::nullopt;
  }
}

// Fills the parameters from the page's list by position. An element's type tag picks the
// conversion, which is applied only if the parameter's own encoding or size fits it; otherwise the
// parameter is left as it was.
void KXInvocation::setArgument(const vor::Json& list, rt::Invocation& inv) {
  if (!list.is_array()) return;
  const rt::MethodSignature& sig = inv.signature();
  // Arguments 0 and 1 are the target and the selector, so element k belongs to argument k + 2.
  // With five arguments in the signature and two elements, end is 4 and argument 4 stays unset;
  // surplus elements are ignored.
  size_t end = std::min(sig.numberOfArguments(), list.size() + 2);
  for (size_t n = 2; n < end; ++n) {
    const vor::Json& element = list[n - 2];
    if (!element.is_object() || !element.contains("type") || !element["type"].is_string()) continue;
    std::string type = vor::asciiLower(element["type"].get<std::string>());
    const vor::Json value = element.contains("value") ? element["value"] : vor::Json();
    std::string_view ptype = stripQualifiers(sig.argumentType(n));
    bool objectSlot = sig.isObjectArgument(n);
    if (type == "jsonobject") {
      // box() returns a temporary reference that is dropped at the end of this statement, so the
      // invocation has to hold its own; both callers call retainArguments() before coming here.
      if (objectSlot && (value.is_object() || value.is_array())) inv.setObjectArgument(n, rt::box(value).get());
    } else if (type == "object") {
      if (objectSlot && value.is_string()) inv.setObjectArgument(n, objectForKey(value.get<std::string>()).get());
    } else if (type == "@selector") {
      if (ptype == ":" && value.is_string()) {
        // Past the bound the parameter stays nil.
        if (rt::SEL s = pageSelector(value.get<std::string>())) inv.setArgument(n, &s, sizeof s);
      }
    } else if (type == "cgrect") {
      if (!objectSlot && sig.argumentSize(n) == sizeof(CGRect) && value.is_object()) {
        auto f = [&value](const char* k) -> double {
          return value.contains(k) && (value[k].is_number() || value[k].is_boolean()) ? jsonAs<float>(value[k]) : 0.0;
        };
        CGRect r{{f("x"), f("y")}, {f("w"), f("h")}};
        inv.setArgument(n, &r, sizeof r);
      }
    } else if (type == "string") {
      if (objectSlot) inv.setObjectArgument(n, rt::box(value).get());
    } else if (type == "null") {
      if (objectSlot) inv.setObjectArgument(n, nullptr);
    } else if (type == "number" || type == "boolean") {
      if (auto bytes = JSNumberValue2PtrAlloc(value, ptype)) inv.setArgument(n, bytes->data(), bytes->size());
    } else if (type == "struct") {
      // The key refers to a KXStruct such as getReturnInvocation stores, which lets a page pass a
      // returned struct on to another call.
      if (!value.is_string() || ptype.empty() || ptype[0] != '{') continue;
      if (auto* s = rt::cast<KXStruct>(objectForKey(value.get<std::string>()).get()))
        inv.setArgument(n, s->ptr(), s->size());  // bounded by both sizes, rest zeroed
    } else if (type == "block" || type.rfind("@block", 0) == 0) {
      if (!objectSlot) continue;
      // The codes are cut from the original text, because type was lowercased for matching and the
      // block's invoke() tells 'B' and 'L' by case. "@block(@B)" has 10 characters, so substr(7,
      // 2) gives "@B".
      const std::string& given = element["type"].get_ref<const std::string&>();
      std::string codes;
      if (type.rfind("@block(", 0) == 0 && given.size() >= 8 && given.back() == ')')
        codes = given.substr(7, given.size() - 8);
      else
        codes = given.substr(0, given.size() - 1);
      std::string callbackId = value.is_string() ? value.get<std::string>() : std::string();
      auto block = rt::make<KXPageBlock>(std::move(codes), std::move(callbackId), rt::Ref<KXInvocation>(this));
      inv.setObjectArgument(n, block.get());
    }
  }
}

// Reads the result of a call that has already run. Strings go to the page by value, other objects
// and structs as table keys, and scalars by their encoding or, failing that, by their width.
vor::Json KXInvocation::getReturnInvocation(const rt::Invocation& inv) {
  const rt::MethodSignature& sig = inv.signature();
  std::string_view t = stripQualifiers(sig.returnType());
  size_t len = sig.returnLength();
  if (t.empty() || t == "v" || len == 0) return vor::Json::object();
  char c = t[0];
  if (c == '@' || c == '#') {
    rt::Ref<rt::Object> o = inv.returnObject();
    if (!o) return vor::Json::object();
    if (auto* s = rt::cast<NSString>(o.get())) return toJsBaseType(s->utf8());
    return toJsObjectType(o.get());
  }
  unsigned char buf[16] = {};
  if (c == '{') {
    // The bytes are copied to the heap because the invocation ends with the caller, while the page
    // may use the struct's key later.
    auto bytes = std::make_unique<unsigned char[]>(len);
    inv.getReturnValue(bytes.get(), len);
    auto holder = rt::make<KXStruct>(std::move(bytes), len);
    auto key = trackObject(holder.get());
    if (!key) return vor::Json::object();
    return {{"type", "struct"}, {"value", *key}};
  }
  if (len > sizeof buf) return vor::Json::object();
  inv.getReturnValue(buf, sizeof buf);
  if (t.size() == 1) {
    switch (c) {
      case '*': {
        const char* text = read<const char*>(buf);
        return text ? toJsBaseType(std::string(text)) : vor::Json::object();
      }
      case 'B': return toJsBaseType(read<bool>(buf));
      case 'C': return toJsBaseType(read<uint8_t>(buf));
      case 'c': return toJsBaseType(read<int8_t>(buf));
      case 'S': return toJsBaseType(read<uint16_t>(buf));
      case 's': return toJsBaseType(read<int16_t>(buf));
      case 'I': return toJsBaseType(read<uint32_t>(buf));
      case 'Q': return toJsBaseType(read<uint64_t>(buf));
      case 'q': return toJsBaseType(read<int64_t>(buf));
      case 'f': {
        double d = read<float>(buf);
        return toJsBaseType(std::isfinite(d) ? vor::Json(d) : vor::Json());
      }
      case 'd': {
        double d = read<double>(buf);
        return toJsBaseType(std::isfinite(d) ? vor::Json(d) : vor::Json());
      }
      default: break;
    }
  }
  // Any other type, read at its own width.
  bool isUnsigned = c == 'L' || c == 'I' || c == 'Q';
  switch (len) {
    case 1: return toJsBaseType(read<int8_t>(buf));
    case 2: return toJsBaseType(read<int16_t>(buf));
    case 4: return isUnsigned ? toJsBaseType(read<uint32_t>(buf)) : toJsBaseType(read<int32_t>(buf));
    case 8: return isUnsigned || c == '^' || c == ':' ? toJsBaseType(read<uint64_t>(buf)) : toJsBaseType(read<int64_t>(buf));
    default: return vor::Json::object();
  }
}

// Converts the raw arguments of a native call into the page's list, for the methods added in
// implements(). args[i] points to the storage of argument i, not to its value, so an object
// argument is read from there as a pointer.
vor::Json KXInvocation::implementedArguments(const rt::MethodSignature& sig, void* const* args) {
  vor::Json list = vor::Json::array();
  for (size_t i = 2; i < sig.numberOfArguments(); ++i) {
    std::string_view t = stripQualifiers(sig.argumentType(i));
    const void* p = args[i];
    // Structs and arrays leave no placeholder, so a struct followed by an object gives a one-entry
    // list holding the object.
    if (t.empty() || t[0] == '{' || t[0] == '[') continue;  // passed over whole
    vor::Json v;
    switch (t[0]) {
      case '@':
      case '#': v = toJsObjectType(read<rt::Object*>(p)); break;
      case '*': {
        const char* text = read<const char*>(p);
        if (text) v = toJsBaseType(std::string(text));
        break;
      }
      case 'B': v = toJsBaseType(read<bool>(p)); break;
      case 'c': v = toJsBaseType(static_cast<int32_t>(read<int8_t>(p))); break;
      case 'C': v = toJsBaseType(static_cast<int32_t>(read<uint8_t>(p))); break;
      case 's': v = toJsBaseType(static_cast<int32_t>(read<int16_t>(p))); break;
      case 'S': v = toJsBaseType(static_cast<int32_t>(read<uint16_t>(p))); break;
      case 'i': v = toJsBaseType(read<int32_t>(p)); break;
      case 'I': v = toJsBaseType(read<uint32_t>(p)); break;
      // A long is four or eight bytes wide depending on the platform, so the size in the signature
      // decides how much is read; reading eight from a four-byte slot would take in foreign bytes.
      case 'l': v = toJsBaseType(sig.argumentSize(i) == 8 ? read<int64_t>(p) : read<int32_t>(p)); break;
      case 'L': v = toJsBaseType(sig.argumentSize(i) == 8 ? read<uint64_t>(p) : read<uint32_t>(p)); break;
      case 'q': v = toJsBaseType(read<int64_t>(p)); break;
      case 'Q': v = toJsBaseType(read<uint64_t>(p)); break;
      case 'f': {
        double d = read<float>(p);
        v = toJsBaseType(std::isfinite(d) ? vor::Json(d) : vor::Json());
        break;
      }
      case 'd': {
        double d = read<double>(p);
        v = toJsBaseType(std::isfinite(d) ? vor::Json(d) : vor::Json());
        break;
      }
      default: break;
    }
    // Types without a case, such as ':' and '^', and a null C string send an empty object, which
    // keeps the places of later arguments, unlike the structs skipped above.
    list.push_back(v.is_null() ? vor::Json::object() : v);
  }
  return list;
}
