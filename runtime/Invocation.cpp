/*
 * Builds a call out of stored bytes and runs it through libffi. Arguments from index 2 up live in
 * slots of one zeroed buffer, laid out once from the signature, while target and selector are
 * separate members that invoke passes through locals. Object slots own a reference, so they are
 * written through setObjectSlot, which the destructor and move assignment also use to empty them.
 * invoke can run repeatedly; each run first drops the previous result.
 */
#include "runtime/Invocation.h"

#include <cstring>

#include "runtime/Class.h"
#include "runtime/Exception.h"
#include "runtime/Method.h"
#include "runtime/Send.h"

namespace rt {

Invocation::Invocation(std::shared_ptr<const MethodSignature> signature)
    : sig_(std::move(signature)) {
  size_t total = 0;
  for (size_t i = 2; i < sig_->numberOfArguments(); ++i) {
    offsets_.push_back(total);
    // For a 32-byte CGRect followed by an 8-byte double the offsets are 0 and 32, and the buffer
    // takes 48 bytes.
    total += (sig_->argumentSize(i) + 15) / 16 * 16;  // keeps every slot 16-aligned
  }
  // operator new aligns to 16 here, enough for every slot.
  args_.reset(new unsigned char[total ? total : 1]());
  // libffi widens small integer results to a whole ffi_arg, so even a one-byte result needs that
  // much room.
  retSize_ = std::max(sig_->returnLength(), sizeof(ffi_arg));
  ret_.reset(new unsigned char[retSize_]());
}

Invocation::~Invocation() { releaseObjects(); }

void Invocation::releaseObjects() noexcept {
  if (!sig_) return;  // moved from
  for (size_t i = 2; i < sig_->numberOfArguments(); ++i) {
    if (sig_->isObjectArgument(i)) setObjectSlot(i, nullptr);
  }
}

Invocation::Invocation(Invocation&&) noexcept = default;

Invocation& Invocation::operator=(Invocation&& o) noexcept {
  if (this != &o) {
    // Must come first: releasing needs the old signature, offsets and buffer together, and
    // replacing args_ frees only bytes, not the references stored in them.
    releaseObjects();
    sig_ = std::move(o.sig_);
    target_ = std::move(o.target_);
    sel_ = o.sel_;
    offsets_ = std::move(o.offsets_);
    args_ = std::move(o.args_);
    ret_ = std::move(o.ret_);
    retSize_ = o.retSize_;
    returned_ = std::move(o.returned_);
    strings_ = std::move(o.strings_);
    retained_ = o.retained_;
  }
  return *this;
}

namespace {
// Leading qualifiers are skipped, so "r*" counts as well as "*".
bool isCString(std::string_view type) {
  while (!type.empty() && std::string_view("rnNoORVA").find(type.front()) != std::string_view::npos)
    type.remove_prefix(1);
  return type == "*";
}
}  // namespace

// Only for i of 2 or more, since offsets_[0] belongs to argument 2.
unsigned char* Invocation::slot(size_t i) const { return args_.get() + offsets_[i - 2]; }

void Invocation::setObjectSlot(size_t i, Object* obj) noexcept {
  Object* old;
  std::memcpy(&old, slot(i), sizeof old);
  // Retaining before releasing keeps an object alive when it is stored over itself and the slot
  // holds its last reference.
  if (obj) obj->retain();
  std::memcpy(slot(i), &obj, sizeof obj);
  if (old) old->release();
}

bool Invocation::setArgument(size_t i, const void* bytes, size_t len) {
  if (i >= sig_->numberOfArguments() || (!bytes && len)) return false;
  // These arguments bypass the byte copy because a target or object must be retained as it is
  // stored. Extra input bytes beyond the pointer are ignored.
  if (i <= 1 || sig_->isObjectArgument(i)) {
    if (len < sizeof(void*)) return false;
    void* p;
    std::memcpy(&p, bytes, sizeof p);
    if (i == 0) setTarget(static_cast<Object*>(p));
    else if (i == 1) setSelector(static_cast<SEL>(p));
    else setObjectSlot(i, static_cast<Object*>(p));
    return true;
  }
  size_t size = sig_->argumentSize(i);
  size_t n = std::min(len, size);
  unsigned char* dst = slot(i);
  if (n) std::memcpy(dst, bytes, n);
  std::memset(dst + n, 0, size - n);
  if (retained_ && isCString(sig_->argumentType(i))) {
    const char* text;
    std::memcpy(&text, dst, sizeof text);
    if (text) {
      // Each copy has its own heap allocation, because growing a vector of plain strings could
      // move a short string's characters and leave the slot dangling. A null pointer stays null.
      strings_.push_back(std::make_unique<std::string>(text));
      text = strings_.back()->c_str();
      std::memcpy(dst, &text, sizeof text);
    }
  }
  return true;
}

bool Invocation::getArgument(size_t i, void* out, size_t len) const {
  if (i >= sig_->numberOfArguments() || (!out && len)) return false;
  const void* src;
  size_t size;
  Object* target = target_.get();
  if (i == 0) {
    src = &target;
    size = sizeof target;
  } else if (i == 1) {
    src = &sel_;
    size = sizeof sel_;
  } else {
    src = slot(i);
    size = sig_->argumentSize(i);
  }
  size_t n = std::min(len, size);
  if (n) std::memcpy(out, src, n);
  if (len > n) std::memset(static_cast<unsigned char*>(out) + n, 0, len - n);
  return true;
}

bool Invocation::setObjectArgument(size_t i, Object* obj) {
  if (i == 0) {
    setTarget(obj);
    return true;
  }
  if (i < 2 || !sig_->isObjectArgument(i)) return false;
  setObjectSlot(i, obj);
  return true;
}

void Invocation::retainArguments() {
  if (retained_) return;
  // Set before the loop, since setArgument copies a string only when this flag is on; the loop
  // then writes each string slot back over itself.
  retained_ = true;
  for (size_t i = 2; i < sig_->numberOfArguments(); ++i) {
    if (isCString(sig_->argumentType(i))) {
      const char* text;
      std::memcpy(&text, slot(i), sizeof text);
      setArgument(i, &text, sizeof text);
    }
  }
}

void Invocation::invoke() {
  // Clearing both forms of the old result up front is what leaves a zero result when the target is
  // null or a check below throws.
  returned_.reset();
  std::memset(ret_.get(), 0, retSize_);
  Object* target = target_.get();
  if (!target) return;
  const Method* m = findMethod(target->isa(), sel_);
  if (!m) detail::throwUnrecognizedSelector(target, sel_);
  // Equal keys settle the usual case by pointer comparison; differing ones pass only if
  // callCompatible accepts the pair.
  if (m->key != sig_->key() && !callCompatible(sig_->key(), m->key)) {
    detail::throwSendMismatch(target, m, sig_->key());
  }
  size_t n = sig_->numberOfArguments();
  // Up to eight values, target and selector included, need no allocation.
  void* small[8];
  std::unique_ptr<void*[]> large;
  void** values = small;
  if (n > 8) {
    large.reset(new void*[n]);
    values = large.get();
  }
  SEL s = sel_;
  // libffi wants the address of each value, hence the locals for target and selector.
  values[0] = &target;
  values[1] = &s;
  for (size_t i = 2; i < n; ++i) values[i] = slot(i);
  ffi_call(sig_->cif(), reinterpret_cast<void (*)()>(m->imp), ret_.get(), values);
  if (sig_->returnsObject()) {
    Object* raw;
    std::memcpy(&raw, ret_.get(), sizeof raw);
    // The result arrives at +1, so it is adopted without another retain. This precedes the rethrow
    // so that a returned object is owned on either path.
    returned_ = Ref<Object>::adopt(raw);
  }
  detail::rethrowPendingException();
}

bool Invocation::getReturnValue(void* out, size_t len) const {
  size_t size = sig_->returnLength();
  if (!size || (!out && len)) return false;
  size_t n = std::min(len, size);
  if (n) std::memcpy(out, ret_.get(), n);
  if (len > n) std::memset(static_cast<unsigned char*>(out) + n, 0, len - n);
  return true;
}

}  // namespace rt
