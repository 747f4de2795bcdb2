// Type encodings and method signatures, as the bridge takes them from pages.
//
// Properties: a type's length is a prefix that is a type of that length; a split
// method encoding is made of well-formed types; its key, when it has one, is its own key
// and compatible with itself; a signature has one argument per type after the return type, its key, and the
// sizes C lays its types out with (computed here independently); libffi calls through
// the signature's call interface touching exactly the sizes it states.
#include <ffi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "runtime/Encoding.h"
#include "runtime/Signature.h"

using vorfuzz::fail;

namespace {

// Size and alignment of a well-formed type as C lays it out; nothing when no call can
// pass it by value (void, a union, a bit field, "?", an opaque or empty struct, an
// empty array, an array of arrays, more than 65536 elements). Sizes saturate.
struct Layout {
  unsigned __int128 size;
  size_t align;
};

constexpr unsigned __int128 kHuge = static_cast<unsigned __int128>(1) << 100;

std::string_view bare(std::string_view t) {
  while (!t.empty() && std::strchr("rnNoORVA", t.front()) && t.front()) t.remove_prefix(1);
  return t;
}

std::optional<Layout> layout(std::string_view t, bool member);

std::optional<Layout> structLayout(std::string_view t) {
  size_t eq = t.find('=');
  if (t.front() != '{' || eq == std::string_view::npos) return std::nullopt;
  std::string_view body = t.substr(eq + 1, t.size() - eq - 2);
  unsigned __int128 size = 0;
  size_t align = 1;
  bool any = false;
  while (!body.empty()) {
    if (body.front() == '"') {
      size_t end = body.find('"', 1);
      body.remove_prefix(end + 1);
      continue;
    }
    size_t len = rt::typeLength(body);
    if (!len) fail("a member of a parsed struct is not a type");
    auto m = layout(body.substr(0, len), true);
    if (!m) return std::nullopt;
    size = (size + m->align - 1) / m->align * m->align + m->size;
    if (size > kHuge) size = kHuge;
    align = std::max(align, m->align);
    any = true;
    body.remove_prefix(len);
  }
  if (!any) return std::nullopt;
  size = (size + align - 1) / align * align;
  return Layout{size, align};
}

std::optional<Layout> layout(std::string_view t, bool member) {
  t = bare(t);
  if (t.empty()) return std::nullopt;
  switch (t.front()) {
    case 'c': case 'C': case 'B': return Layout{1, 1};
    case 's': case 'S': return Layout{2, 2};
    case 'i': case 'I': case 'l': case 'L': case 'f': return Layout{4, 4};
    case 'q': case 'Q': case 'd': return Layout{8, 8};
    case 'D': return Layout{16, 16};
    case '@': case '#': case ':': case '*': case '^': return Layout{8, 8};
    case '{': return structLayout(t);
    case '[': {
      if (!member) return Layout{8, 8};  // an array argument is passed as a pointer
      size_t i = 1;
      unsigned __int128 count = 0;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        count = count * 10 + static_cast<unsigned>(t[i] - '0');
        if (count > 65536) return std::nullopt;
        ++i;
      }
      std::string_view element = bare(t.substr(i, t.size() - i - 1));
      if (count == 0 || element.empty() || element.front() == '[') return std::nullopt;
      auto e = layout(element, true);
      if (!e) return std::nullopt;
      unsigned __int128 size = e->size * count;
      return Layout{size > kHuge ? kHuge : size, e->align};
    }
    default: return std::nullopt;  // void, unions, bit fields, "?"
  }
}

// The closure libffi calls: reads every argument and writes the result, as many bytes
// as the signature states (AddressSanitizer sees any that libffi did not provide).
struct CallCheck {
  const rt::MethodSignature* sig;
};

void closureBody(ffi_cif*, void* ret, void** args, void* user) {
  const rt::MethodSignature* sig = static_cast<CallCheck*>(user)->sig;
  volatile unsigned char sink = 0;
  for (size_t i = 0; i < sig->numberOfArguments(); ++i) {
    const auto* p = static_cast<const unsigned char*>(args[i]);
    for (size_t k = 0; k < sig->argumentSize(i); ++k) sink = sink ^ p[k];
  }
  if (sig->returnLength()) std::memset(ret, 0x5a, std::max(sig->returnLength(), sizeof(ffi_arg)));
}

void callThrough(const rt::MethodSignature& sig) {
  static constexpr size_t kMaxFrame = 1 << 16;  // the call copies its frame on the stack
  if (sig.frameLength() > kMaxFrame || sig.returnLength() > kMaxFrame) return;
  void* code = nullptr;
  auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
  if (!closure) return;
  CallCheck check{&sig};
  if (ffi_prep_closure_loc(closure, sig.cif(), closureBody, &check, code) != FFI_OK) {
    ffi_closure_free(closure);
    fail("a signature's call interface makes no closure");
  }
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<void*> values;
  for (size_t i = 0; i < sig.numberOfArguments(); ++i) {
    buffers.emplace_back(sig.argumentSize(i), static_cast<unsigned char>(i + 1));
  }
  for (auto& b : buffers) values.push_back(b.data());
  std::vector<unsigned char> ret(std::max(sig.returnLength(), sizeof(ffi_arg)));
  ffi_call(sig.cif(), FFI_FN(code), ret.data(), values.data());
  ffi_closure_free(closure);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view types(reinterpret_cast<const char*>(data), size);

  size_t len = rt::typeLength(types);
  VORFUZZ_CHECK(len <= types.size(), "a type is longer than its text");
  if (len) VORFUZZ_CHECK(rt::typeLength(types.substr(0, len)) == len, "a type's own text is another type");

  auto parts = rt::splitMethodTypes(types);
  // The interned key may also be missing because the table is full; the reduced text
  // is what says whether the encoding has a key at all.
  auto reduced = rt::reducedTypeKey(types);
  const char* key = rt::typeKey(types);
  VORFUZZ_CHECK(parts || !reduced, "a malformed encoding has a key");
  VORFUZZ_CHECK(!key || (reduced && *reduced == key), "an interned key is not the reduced text");
  auto sig = rt::MethodSignature::parse(types);
  if (!parts || !reduced) {
    VORFUZZ_CHECK(!sig, "an encoding without a key has a signature");
    return 0;
  }
  for (std::string_view p : *parts) {
    VORFUZZ_CHECK(rt::typeLength(p) == p.size(), "a split type is not one whole type: " + std::string(p));
  }
  if (key) {
    VORFUZZ_CHECK(rt::typeKey(key) == key, "a key is not its own key: " + std::string(key));
    VORFUZZ_CHECK(rt::callCompatible(key, key), "a key is not compatible with itself");
  }
  if (!sig) return 0;

  VORFUZZ_CHECK(sig->key() && *reduced == sig->key(), "a signature's key differs from the encoding's");
  if (key) VORFUZZ_CHECK(sig->key() == key, "a signature does not share the interned key");
  VORFUZZ_CHECK(sig->numberOfArguments() + 1 == parts->size(), "a signature counts its arguments wrong");
  auto ret = bare((*parts)[0]);
  if (ret.front() == 'v') {
    VORFUZZ_CHECK(sig->returnLength() == 0, "a void method has a return length");
  } else {
    auto l = layout((*parts)[0], false);
    VORFUZZ_CHECK(l && l->size == sig->returnLength(), "the return length is not the C size of " + std::string(ret));
  }
  for (size_t i = 0; i < sig->numberOfArguments(); ++i) {
    auto l = layout((*parts)[i + 1], false);
    VORFUZZ_CHECK(l && l->size == sig->argumentSize(i),
                  "argument " + std::to_string(i) + " is not the C size of " + std::string((*parts)[i + 1]));
  }
  callThrough(*sig);
  return 0;
}
