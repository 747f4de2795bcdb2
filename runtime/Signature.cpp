/*
 * Turns method encodings into call descriptions for libffi and shares them. A lookup goes from a
 * method to the holder stored on it, then to a cache keyed by the encoding, and only then to the
 * builder, which splits the text, maps each part to an ffi type and has libffi lay out the call.
 * Cache entries are not removed, so pointers to them can be kept; past the limit, signatures are
 * made without entering the cache.
 */
#include "runtime/Signature.h"

#include <mutex>
#include <shared_mutex>
#include <atomic>
#include <unordered_map>

#include "runtime/Class.h"
#include "runtime/Encoding.h"
#include "runtime/Method.h"

namespace rt {

// Fills one signature in place. The struct types it makes are stored in that signature, because
// the prepared cif points at them for as long as it is used.
struct SignatureBuilder {
  MethodSignature& sig;

  static constexpr size_t kMaxArrayElements = 1 << 16;

  static std::string_view stripQualifiers(std::string_view t) {
    while (!t.empty() && std::string_view("rnNoORVA").find(t.front()) != std::string_view::npos)
      t.remove_prefix(1);
    return t;
  }

  static ffi_type* scalar(char c) {
    switch (c) {
      case 'c': return &ffi_type_sint8;
      case 'C': return &ffi_type_uint8;
      case 'B': return &ffi_type_uint8;
      case 's': return &ffi_type_sint16;
      case 'S': return &ffi_type_uint16;
      case 'i': return &ffi_type_sint32;
      case 'I': return &ffi_type_uint32;
      // In these encodings 'l' means 32 bits even where a C long has 64; 64-bit integers are 'q'
      // and 'Q'.
      case 'l': return &ffi_type_sint32;
      case 'L': return &ffi_type_uint32;
      case 'q': return &ffi_type_sint64;
      case 'Q': return &ffi_type_uint64;
      case 'f': return &ffi_type_float;
      case 'd': return &ffi_type_double;
      case 'D': return &ffi_type_longdouble;
      case 'v': return &ffi_type_void;
      case '@': case '#': case ':': case '*': case '^': return &ffi_type_pointer;
      // An unknown code gives null, which makes the whole signature fail instead of guessing a
      // size.
      default: return nullptr;
    }
  }

  // Appends the ffi types of one struct member (an array member is its elements).
  bool member(std::string_view t, std::vector<ffi_type*>& out) {
    t = stripQualifiers(t);
    if (!t.empty() && t.front() == '[') {
      size_t count = 0, i = 1;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        count = count * 10 + static_cast<size_t>(t[i] - '0');
        // Tested after each digit, so count stays below 655370 and cannot overflow however many
        // digits follow.
        if (count > kMaxArrayElements) return false;
        ++i;
      }
      // Drops the count and the closing bracket: in "[4f]" i is 2 and the length 4 - 2 - 1 = 1,
      // leaving "f", which is then added four times.
      std::string_view element = t.substr(i, t.size() - i - 1);
      // An array of arrays ends here, since build refuses '[' below the top level.
      ffi_type* e = build(element, false);
      if (!e || e == &ffi_type_void || count == 0) return false;
      out.insert(out.end(), count, e);
      return true;
    }
    ffi_type* e = build(t, false);
    if (!e || e == &ffi_type_void) return false;
    out.push_back(e);
    return true;
  }

  ffi_type* aggregate(std::string_view t) {
    size_t eq = t.find('=');
    if (t.front() != '{' || eq == std::string_view::npos) return nullptr;  // unions, opaque
    // Keeps what lies between '=' and the closing brace: "{CGSize=dd}" has 11 characters with '='
    // at 7, so 2 are taken from position 8.
    std::string_view body = t.substr(eq + 1, t.size() - eq - 2);
    std::vector<ffi_type*> members;
    while (!body.empty()) {
      // Quoted field names may stand before a member's type; they carry no layout and are skipped.
      if (body.front() == '"') {
        size_t end = body.find('"', 1);
        if (end == std::string_view::npos) return nullptr;
        body.remove_prefix(end + 1);
        continue;
      }
      size_t len = typeLength(body);
      if (!len || !member(body.substr(0, len), members)) return nullptr;
      body.remove_prefix(len);
    }
    if (members.empty()) return nullptr;
    auto list = std::make_unique<ffi_type*[]>(members.size() + 1);
    for (size_t i = 0; i < members.size(); ++i) list[i] = members[i];
    // libffi finds the end of the member list by this null.
    list[members.size()] = nullptr;
    auto type = std::make_unique<ffi_type>();
    // Zero size and alignment ask ffi_prep_cif to compute both from the members.
    type->size = 0;
    type->alignment = 0;
    type->type = FFI_TYPE_STRUCT;
    type->elements = list.get();
    // Moving the unique_ptr leaves the array where it is, so type->elements stays valid. Nested
    // structs were stored earlier, by the recursion.
    sig.elements_.push_back(std::move(list));
    sig.structs_.push_back(std::move(type));
    return sig.structs_.back().get();
  }

  ffi_type* build(std::string_view t, bool topLevel) {
    t = stripQualifiers(t);
    if (t.empty()) return nullptr;
    if (t.front() == '{' || t.front() == '(') return aggregate(t);
    // An array passed as a parameter is a pointer in C; inside a struct, member() expands it
    // instead.
    if (t.front() == '[') return topLevel ? &ffi_type_pointer : nullptr;
    if (t.front() == '?' || t.front() == 'b') return nullptr;
    return scalar(t.front());
  }

  bool slot(std::string_view t, MethodSignature::Slot& out) {
    out.type = std::string(t);
    out.ffi = build(t, true);
    std::string_view bare = stripQualifiers(t);
    out.object = !bare.empty() && (bare.front() == '@' || bare.front() == '#');
    return out.ffi != nullptr;
  }

  static std::shared_ptr<const MethodSignature> make(std::string_view types) {
    auto parts = splitMethodTypes(types);
    if (!parts) return nullptr;
    std::shared_ptr<MethodSignature> sig(new MethodSignature);
    sig->types_ = std::string(types);
    sig->key_ = typeKey(types);
    if (!sig->key_) {
      // The interned table is full (an ambiguous key stays null).
      if (auto own = reducedTypeKey(types); own && typeKeyCount() >= typeKeyLimit()) {
        sig->ownKey_ = std::move(*own);
        // Taken only after the move, since a short string keeps its characters inside the string
        // object.
        sig->key_ = sig->ownKey_.c_str();
      }
    }
    SignatureBuilder b{*sig};
    if (!b.slot((*parts)[0], sig->ret_)) return nullptr;
    // Parts 1 and 2 are the receiver and the selector, so "v@:@" gives three arguments, and the
    // first declared one has index 2.
    for (size_t i = 1; i < parts->size(); ++i) {
      MethodSignature::Slot s;
      if (!b.slot((*parts)[i], s) || s.ffi == &ffi_type_void) return nullptr;
      sig->args_.push_back(std::move(s));
    }
    // The cif keeps the address of this list, so it is filled completely before ffi_prep_cif and
    // must not grow afterwards.
    for (auto& s : sig->args_) sig->argTypes_.push_back(s.ffi);
    if (ffi_prep_cif(&sig->cif_, FFI_DEFAULT_ABI, static_cast<unsigned>(sig->argTypes_.size()),
                     sig->ret_.ffi, sig->argTypes_.data()) != FFI_OK) {
      return nullptr;
    }
    // libffi has laid the structs out now.
    sig->ret_.size = sig->ret_.ffi == &ffi_type_void ? 0 : sig->ret_.ffi->size;
    for (auto& s : sig->args_) {
      s.size = s.ffi->size;
      // Rounds each argument up to whole 8-byte slots: 1 byte takes 8, 12 take 16 and 32 stay 32.
      sig->frameLength_ += (s.size + 7) / 8 * 8;
    }
    return sig;
  }
};

MethodSignature::~MethodSignature() = default;

std::string_view MethodSignature::argumentType(size_t i) const noexcept {
  return i < args_.size() ? std::string_view(args_[i].type) : std::string_view();
}

size_t MethodSignature::argumentSize(size_t i) const noexcept {
  return i < args_.size() ? args_[i].size : 0;
}

bool MethodSignature::isObjectArgument(size_t i) const noexcept {
  return i < args_.size() && args_[i].object;
}

namespace {

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const MethodSignature>> byTypes;
};

Cache& cache() {
  static auto* c = new Cache;
  return *c;
}

std::atomic<size_t> gCacheLimit{MethodSignature::kMaxCachedSignatures};

// The shared signature of `types`; nullptr when it cannot be made, and `full` set when
// it could be made but the cache has no room for it.
const std::shared_ptr<const MethodSignature>* cached(std::string_view types, bool* full) {
  Cache& c = cache();
  std::string key(types);
  {
    std::shared_lock lock(c.mutex);
    auto it = c.byTypes.find(key);
    // The pointer outlives the lock: rehashing an unordered_map does not move its elements, and
    // nothing here erases one.
    if (it != c.byTypes.end()) return &it->second;
    if (c.byTypes.size() >= gCacheLimit.load()) {
      *full = true;
      return nullptr;
    }
  }
  // Built without the lock so that readers are not held up. Two threads may build the same
  // signature; the first to insert wins and the other's is dropped.
  auto sig = SignatureBuilder::make(types);
  if (!sig) return nullptr;
  std::unique_lock lock(c.mutex);
  auto it = c.byTypes.find(key);
  if (it != c.byTypes.end()) return &it->second;
  if (c.byTypes.size() >= gCacheLimit.load()) {
    *full = true;
    return nullptr;
  }
  return &c.byTypes.emplace(std::move(key), std::move(sig)).first->second;
}

}  // namespace

void MethodSignature::setCacheLimitForTesting(size_t limit) {
  gCacheLimit = limit ? limit : kMaxCachedSignatures;
}

size_t MethodSignature::cacheSizeForTesting() {
  Cache& c = cache();
  std::shared_lock lock(c.mutex);
  return c.byTypes.size();
}

std::shared_ptr<const MethodSignature> MethodSignature::parse(std::string_view types) {
  bool full = false;
  if (const auto* s = cached(types, &full)) return *s;
  // With a full cache the caller gets a signature of its own, built anew on each call. When the
  // cache was not full, null means the encoding was unusable.
  return full ? SignatureBuilder::make(types) : nullptr;
}

std::shared_ptr<const MethodSignature> signatureOf(const Method* m) {
  if (!m) return nullptr;
  // Acquire pairs with the release below, so a thread that sees the pointer also sees the finished
  // signature behind it.
  if (const auto* s = m->signature.load(std::memory_order_acquire)) return *s;
  bool full = false;
  const auto* s = cached(m->types, &full);
  if (!s && full) {
    // Methods are bounded and live for the process: one holder each, outside the cache.
    auto sig = SignatureBuilder::make(m->types);
    if (!sig) return nullptr;
    auto* holder = new std::shared_ptr<const MethodSignature>(std::move(sig));
    const std::shared_ptr<const MethodSignature>* expected = nullptr;
    // Another thread may have installed a holder first. The exchange then puts that one in
    // expected, and ours, which nobody else has seen, is deleted.
    if (!m->signature.compare_exchange_strong(expected, holder, std::memory_order_acq_rel)) {
      delete holder;
      return *expected;
    }
    return *holder;
  }
  if (!s) return nullptr;
  // Stores a pointer into the cache entry, which the method does not own.
  m->signature.store(s, std::memory_order_release);
  return *s;
}

std::shared_ptr<const MethodSignature> signatureFor(const Object* target, SEL sel) {
  // Starts from the target's isa, so a class object gives the signature of its class method.
  return target ? signatureOf(findMethod(target->isa(), sel)) : nullptr;
}

std::shared_ptr<const MethodSignature> instanceSignatureFor(const ClassInfo* cls, SEL sel) {
  // Searches cls itself and not its isa, so this finds instance methods without needing an
  // instance.
  return signatureOf(findMethod(cls, sel));
}

}  // namespace rt
