/*
 * Turns runtime objects into the raw bytes a C call expects, guided by one-character type codes. A
 * static table gives each known code's size, alignment and libffi descriptor, and the sizing and
 * allocation code looks codes up there. A holder is used in order: structure encoding and return
 * flag first, then setTypeEncoding, which allocates the block, then fromValue, which fills it
 * through the static from. Structures are parsed, measured and given a block, but no conversion
 * fills them.
 */
#include "plugins/invocation/KXFFIArgument.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/base/LMRLOG.h"
#include "runtime/Block.h"
#include "runtime/NSNumber.h"
#include "runtime/NSString.h"
#include "runtime/Selector.h"

RT_DEFINE(KXFFIArgument, rt::Object)

namespace {

struct Row {
  char code;
  int size;
  int alignment;
  ffi_type* type;
};

// '{' has no row because a structure's size depends on its members. 'v' has alignment 0, so an
// alignment must be checked before dividing by it.
const Row* row(char code) {
  static const Row rows[] = {
      {'c', 1, 1, &ffi_type_sint8},    {'C', 1, 1, &ffi_type_uint8},   {'B', 1, 1, &ffi_type_sint8},
      {'s', 2, 2, &ffi_type_sint16},   {'S', 2, 2, &ffi_type_uint16},  {'i', 4, 4, &ffi_type_sint32},
      {'I', 4, 4, &ffi_type_uint32},   {'l', 8, 8, &ffi_type_sint32},  {'L', 8, 8, &ffi_type_uint32},
      {'q', 8, 8, &ffi_type_sint64},   {'Q', 8, 8, &ffi_type_uint64},  {'f', 4, 4, &ffi_type_float},
      {'d', 8, 8, &ffi_type_double},   {'v', 1, 0, &ffi_type_void},    {'@', 8, 8, &ffi_type_pointer},
      {'#', 8, 8, &ffi_type_pointer},  {':', 8, 8, &ffi_type_pointer}, {'*', 8, 8, &ffi_type_pointer},
      {'^', 8, 8, &ffi_type_pointer},
  };
  for (const Row& r : rows)
    if (r.code == code) return &r;
  return nullptr;
}

// Integers held exactly are read exactly; fractions and out-of-range values saturate.
template <class T>
T numberAs(const NSNumber* n) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(n->doubleValue());
  } else {
    // Integers are clamped in 64-bit integer arithmetic, since a double would lose digits above
    // 2^53. 300 read as int8_t gives 127, and -5 read as uint8_t gives 0.
    switch (n->kind()) {
      case NSNumber::Kind::Bool:
      case NSNumber::Kind::Int: {
        int64_t v = n->longLongValue();
        if constexpr (std::is_signed_v<T>) {
          if (v < static_cast<int64_t>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
          if (v > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        } else {
          if (v < 0) return 0;
          if (static_cast<uint64_t>(v) > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
        }
        return static_cast<T>(v);
      }
      case NSNumber::Kind::UInt: {
        uint64_t v = n->unsignedLongLongValue();
        if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return static_cast<T>(v);
      }
      case NSNumber::Kind::Double:
        return rt::saturate<T>(n->doubleValue());
    }
    return 0;
  }
}

// Converting a double beyond float's range is undefined in C++, so 1e300 becomes the largest float
// instead. NaN and the infinities have float forms and pass through.
float saturatingFloat(double d) {
  if (std::isnan(d) || std::isinf(d)) return static_cast<float>(d);
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
  if (d < std::numeric_limits<float>::lowest()) return std::numeric_limits<float>::lowest();
  return static_cast<float>(d);
}

// Copies bytes, so the storage needs no particular alignment, only room for sizeof(T).
template <class T>
void put(void* storage, T v) {
  std::memcpy(storage, &v, sizeof v);
}

}  // namespace

int KXFFIArgument::sizeOfTypeEncoding(char code) {
  const Row* r = row(code);
  return r ? r->size : -1;
}

int KXFFIArgument::alignmentOfTypeEncoding(char code) {
  const Row* r = row(code);
  return r ? r->alignment : -1;
}

ffi_type* KXFFIArgument::ffiTypeForTypeEncoding(char code) {
  const Row* r = row(code);
  return r ? r->type : nullptr;
}

// A refused code leaves the earlier code and block in place. A structure of size 0, such as {S=},
// is accepted because allocateStorage adds to its size; a plain code needs a positive one.
bool KXFFIArgument::setTypeEncoding(char code) {
  bool sized = code == '{' ? sizeOfStructure(structureTypeEncoding_) >= 0 : sizeOfTypeEncoding(code) > 0;
  if (!sized) {
    LMRLOG::NSLog(std::string("Bad type encoding ") + (code ? code : '?'));
    return false;
  }
  typeEncoding_ = code;
  return allocateStorage();
}

bool KXFFIArgument::allocateStorage() {
  if (!typeEncoding_) {
    LMRLOG::NSLog("No type encoding set in <KXFFIArgument>");
    return false;
  }
  long size;
  if (typeEncoding_ == '{') {
    size = sizeOfStructure(structureTypeEncoding_);
    if (size >= 0) size += 4;
  } else {
    size = sizeOfTypeEncoding(typeEncoding_);
    // libffi widens small integer results to a full register, so a 'c' result gets 8 bytes, not 1.
    // The flag must be set before the code, as setting it later does not enlarge the block.
    if (size > 0 && isReturnValue_ && size < 8) size = 8;
  }
  if (size <= 0) {
    LMRLOG::NSLog(std::string("Can't handle type ") + typeEncoding_);
    return false;
  }
  // The new block starts zeroed and frees the previous one, so addresses taken from that one are
  // no longer valid.
  block_ = std::make_unique<unsigned char[]>(static_cast<size_t>(size));
  ptr_ = block_.get();
  size_ = static_cast<size_t>(size);
  return true;
}

void* KXFFIArgument::storage() {
  if (!ptr_) return nullptr;
  // Tested on each call, so a flag set after allocation still counts. The address of ptr_ is valid
  // only while this holder lives.
  if ((typeEncoding_ == '{' && !pointerTypeEncoding_.empty()) || isOutArgument_) return &ptr_;
  return ptr_;
}

ffi_type* KXFFIArgument::ffiType() const {
  if (!typeEncoding_) return nullptr;
  if (!pointerTypeEncoding_.empty()) return &ffi_type_pointer;
  return ffiTypeForTypeEncoding(typeEncoding_);
}

bool KXFFIArgument::fromValue(rt::Object* value) {
  if (!ptr_) return false;
  std::string_view full = typeEncoding_ == '{' ? structureTypeEncoding_ : pointerTypeEncoding_;
  // Written to ptr_, not to storage(), which for an out-argument is the address of ptr_ itself:
  // the value would overwrite the pointer.
  if (!from(value, typeEncoding_, full, ptr_, &text_)) return false;
  // The block holds just the raw address; this reference keeps the object alive.
  if (typeEncoding_ == '@' || typeEncoding_ == '#') object_ = value;
  if (typeEncoding_ == '*') put(ptr_, text_.c_str());
  return true;
}

// The type code and both flags stay, so a plain code can be allocated again, while a structure
// needs its encoding set again first.
void KXFFIArgument::cleanUp() {
  structureTypeEncoding_.clear();
  pointerTypeEncoding_.clear();
  block_.reset();
  ptr_ = nullptr;
  size_ = 0;
  text_.clear();
  object_.reset();
}

// Each refusal returns before the first write, so a false result leaves storage and keep as they
// were.
bool KXFFIArgument::from(rt::Object* value, char code, std::string_view fullTypeEncoding, void* storage,
                         std::string* keep) {
  if (!storage) return false;
  const auto* number = rt::cast<NSNumber>(value);
  switch (code) {
    case '@':
    case '#':
      put(storage, value);
      return true;
    case '*': {
      const auto* s = rt::cast<NSString>(value);
      if (!s || !keep) return false;
      *keep = s->utf8();
      put(storage, keep->c_str());
      return true;
    }
    case ':': {
      const auto* s = rt::cast<NSString>(value);
      if (!s) return false;
      put(storage, rt::sel(s->utf8()));
      return true;
    }
    case 'C': case 'c': case 'I': case 'i': case 'L': case 'Q':
    case 'S': case 's': case 'd': case 'f': case 'l': case 'q':
      if (!number) return false;
      // Each cast has the width the table gives for its code, so put stays inside the storage; 'l'
      // and 'q' share the 64-bit default.
      switch (code) {
        case 'C': put(storage, numberAs<uint8_t>(number)); break;
        case 'c': put(storage, numberAs<int8_t>(number)); break;
        case 'I': put(storage, numberAs<uint32_t>(number)); break;
        case 'i': put(storage, numberAs<int32_t>(number)); break;
        case 'L': case 'Q': put(storage, numberAs<uint64_t>(number)); break;
        case 'S': put(storage, numberAs<uint16_t>(number)); break;
        case 's': put(storage, numberAs<int16_t>(number)); break;
        case 'd': put(storage, numberAs<double>(number)); break;
        case 'f': put(storage, saturatingFloat(number->doubleValue())); break;
        default: put(storage, numberAs<int64_t>(number)); break;
      }
      return true;
    case 'B': {
      // This code refuses nothing: a number gives its truth value, another object counts as true
      // and null as false.
      unsigned char b = number ? number->boolValue() : value != nullptr;
      put(storage, b);
      return true;
    }
    case '^':
      if (fullTypeEncoding.rfind("^{OpaqueJSValue", 0) != 0) return false;
      put(storage, static_cast<void*>(nullptr));
      return true;
    default:
      return false;
  }
}

// Walks the text once, tracking brace depth. Nested braces add no entry, so their members join the
// outer list, but a pointer's target is skipped whole: {S=i^{T=dd}c} gives i, ^, c.
std::optional<std::vector<std::string>> KXFFIArgument::typeEncodingsFromStructureTypeEncoding(
    std::string_view e, size_t* parsedCount) {
  std::vector<std::string> out;
  int depth = 0;
  size_t i = 0;
  auto fail = [&] {
    LMRLOG::NSLog("Could not parse structure type encodings for " + std::string(e));
    return std::nullopt;
  };
  // Passes over one type starting at j (a whole structure included); returns the end.
  auto skipType = [&e](size_t j) -> size_t {
    while (j < e.size() && e[j] == '^') ++j;
    if (j >= e.size()) return std::string_view::npos;
    if (e[j] != '{') return j + 1;
    int d = 0;
    for (; j < e.size(); ++j) {
      if (e[j] == '{') ++d;
      if (e[j] == '}' && --d == 0) return j + 1;
    }
    return std::string_view::npos;
  };
  for (; i < e.size(); ++i) {
    char c = e[i];
    if (c == '{') {
      // Skips the name so its letters are not taken for type codes. Without '=', as in {S}, the
      // skip stops before the closing brace and there are no members.
      ++depth;
      while (i + 1 < e.size() && e[i + 1] != '=' && e[i + 1] != '}' && e[i + 1] != '{') ++i;
      if (i + 1 < e.size() && e[i + 1] == '=') ++i;
    } else if (c == '}') {
      if (--depth == 0) {
        if (parsedCount) *parsedCount = i + 1;
        return out;
      }
      if (depth < 0) return fail();
    } else if (depth == 0) {
      return fail();
    } else if (c == '^') {
      out.emplace_back("^");
      size_t end = skipType(i + 1);
      if (end == std::string_view::npos) return fail();
      i = end - 1;
    } else {
      out.emplace_back(1, c);
    }
  }
  // Running out of text means a brace is still open or the input was empty.
  return fail();
}

// For {S=i^{T=dd}c}, i ends at 4, the pointer moves up to 8 and ends at 16, and c ends at 17, the
// size returned.
long KXFFIArgument::sizeOfStructure(std::string_view encoding) {
  auto members = typeEncodingsFromStructureTypeEncoding(encoding);
  if (!members) return -1;
  size_t offset = 0;
  for (const std::string& m : *members) {
    // The parser accepts unknown codes, so they are caught here.
    if (sizeOfTypeEncoding(m[0]) < 0) return -1;
    alignPtr(&offset, m[0]);
    advancePtr(&offset, m[0]);
  }
  return static_cast<long>(offset);
}

void KXFFIArgument::alignPtr(size_t* offset, char code) {
  int a = alignmentOfTypeEncoding(code);
  // Avoids dividing by the 0 of 'v' and ignores the -1 of an unknown code. Otherwise offset 4 with
  // alignment 8 gives (4 + 7) / 8 * 8 = 8.
  if (a <= 0) return;
  size_t al = static_cast<size_t>(a);
  *offset = (*offset + al - 1) / al * al;
}

void KXFFIArgument::advancePtr(size_t* offset, char code) {
  int s = sizeOfTypeEncoding(code);
  if (s > 0) *offset += static_cast<size_t>(s);
}
