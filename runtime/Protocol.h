// Protocols: named lists of method descriptions (selector + encoding) that classes
// adopt. A protocol inherits the descriptions and the conformance of the protocols it
// incorporates.
//
//   // LMRCoreAnimationDelegate.h
//   RT_DECLARE_PROTOCOL(LMRCoreAnimationDelegate)
//   // LMRCoreAnimationDelegate.cpp
//   RT_DEFINE_PROTOCOL(LMRCoreAnimationDelegate, [](rt::ProtocolBuilder& p) {
//     p.optional<void(rt::Object*, bool, void*)>("animationDidEnd:finished:context:");
//   })
//   // a class adopting it
//   RT_DEFINE(KXUI, KXPlugin, [](auto& b) {
//     b.conformsTo(LMRCoreAnimationDelegate_protocol()); ... })
//
// A protocol is defined once (a second definition of a name aborts at start-up) and is
// immutable afterwards; it lives for the process.
// Threads: lookups from any thread; adoption takes the method tables lock as a writer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Encoding.h"
#include "runtime/Selector.h"

namespace rt {

class ClassInfo;

struct MethodDescription {
  SEL sel = nullptr;
  std::string types;
};

struct ProtocolInfo {
  std::string name;
  std::vector<ProtocolInfo*> inherits;
  std::vector<MethodDescription> requiredInstance, optionalInstance, requiredClass, optionalClass;
};

class ProtocolBuilder {
 public:
  explicit ProtocolBuilder(ProtocolInfo* p) : p_(p) {}
  ProtocolBuilder& inherits(ProtocolInfo* other);
  // Descriptions from a C++ function type R(A...) (receiver and selector implied).
  template <class Sig>
  ProtocolBuilder& required(std::string_view selector) {
    return describe<Sig>(selector, true, true);
  }
  template <class Sig>
  ProtocolBuilder& optional(std::string_view selector) {
    return describe<Sig>(selector, false, true);
  }
  template <class Sig>
  ProtocolBuilder& requiredClass(std::string_view selector) {
    return describe<Sig>(selector, true, false);
  }
  template <class Sig>
  ProtocolBuilder& optionalClass(std::string_view selector) {
    return describe<Sig>(selector, false, false);
  }
  // A description from an encoding text.
  ProtocolBuilder& method(std::string_view selector, std::string types, bool required,
                          bool instance);

 private:
  template <class Sig>
  struct Encoder;
  template <class R, class... A>
  struct Encoder<R(A...)> {
    static std::string types() { return methodEncoding<R, A...>(); }
    static constexpr size_t count = sizeof...(A);
  };
  template <class Sig>
  ProtocolBuilder& describe(std::string_view selector, bool required, bool instance) {
    checkArity(selector, Encoder<Sig>::count);
    return method(selector, Encoder<Sig>::types(), required, instance);
  }
  void checkArity(std::string_view selector, size_t count) const;

  ProtocolInfo* p_;
};

// The protocol named `name`, or nullptr.
ProtocolInfo* getProtocol(std::string_view name);
// Defines and registers a protocol; used by RT_DEFINE_PROTOCOL.
ProtocolInfo* defineProtocol(std::string_view name, void (*body)(ProtocolBuilder&));

// `p` is `other` or incorporates it (at any depth).
bool protocolConformsTo(const ProtocolInfo* p, const ProtocolInfo* other);
// `cls` or a superclass adopted `p` or a protocol that incorporates it.
bool conformsTo(const ClassInfo* cls, const ProtocolInfo* p);
// `cls` adopts `p`; false when it already adopted it itself (or either is null).
bool addProtocol(ClassInfo* cls, ProtocolInfo* p);
// The protocols `cls` itself adopted, in order.
std::vector<ProtocolInfo*> adoptedProtocols(const ClassInfo* cls);
// The description of `sel` in `p` or the protocols it incorporates, in the chosen list.
std::optional<MethodDescription> protocolMethod(const ProtocolInfo* p, SEL sel, bool required,
                                                bool instance);

namespace detail {
struct ProtocolRegistrar {
  explicit ProtocolRegistrar(ProtocolInfo* (*get)()) { get(); }
};
}  // namespace detail

}  // namespace rt

#define RT_DECLARE_PROTOCOL(Name) ::rt::ProtocolInfo* Name##_protocol();

#define RT_DEFINE_PROTOCOL(Name, Body)                                                      \
  ::rt::ProtocolInfo* Name##_protocol() {                                                   \
    static ::rt::ProtocolInfo* const p = ::rt::defineProtocol(#Name, +Body);                \
    return p;                                                                               \
  }                                                                                         \
  static const ::rt::detail::ProtocolRegistrar RT_CONCAT(rtProtocolRegistrar_,            \
                                                        __COUNTER__){&Name##_protocol};
