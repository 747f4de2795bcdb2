/*
 * Builds protocols, registers them by name and answers which methods they describe and which
 * classes conform. A definition is filled in completely before it enters the registry, so its
 * lists are later read without a lock. The registry mutex guards the name map, while the shared
 * method tables lock guards each class's list of adopted protocols. Mistakes in a definition abort
 * the process with a message.
 */
#include "runtime/Protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "runtime/ClassTables.h"

namespace rt {
namespace {

struct Registry {
  std::shared_mutex mutex;
  // The transparent comparison lets find take a string_view without building a string.
  std::map<std::string, ProtocolInfo*, std::less<>> byName;
};

Registry& registry() {
  // Created on first use, so definitions running during static initialisation find it ready
  // whatever their order, and never deleted, so it stays usable during exit.
  static auto* r = new Registry;
  return *r;
}

[[noreturn]] void protocolFault(std::string_view protocol, std::string_view what) {
  std::fprintf(stderr, "rt: protocol %.*s: %.*s\n", static_cast<int>(protocol.size()),
               protocol.data(), static_cast<int>(what.size()), what.data());
  std::abort();
}

const std::vector<MethodDescription>& listOf(const ProtocolInfo* p, bool required, bool instance) {
  if (instance) return required ? p->requiredInstance : p->optionalInstance;
  return required ? p->requiredClass : p->optionalClass;
}

}  // namespace

ProtocolBuilder& ProtocolBuilder::inherits(ProtocolInfo* other) {
  if (!other) protocolFault(p_->name, "inherits an undefined protocol");
  p_->inherits.push_back(other);
  return *this;
}

ProtocolBuilder& ProtocolBuilder::method(std::string_view selector, std::string types,
                                         bool required, bool instance) {
  if (!typeKey(types)) protocolFault(p_->name, "malformed encoding for " + std::string(selector));
  auto& list = instance ? (required ? p_->requiredInstance : p_->optionalInstance)
                        : (required ? p_->requiredClass : p_->optionalClass);
  list.push_back({sel(selector), std::move(types)});
  return *this;
}

void ProtocolBuilder::checkArity(std::string_view selector, size_t count) const {
  // "picker:didPick:" has two colons and so needs a signature with two arguments; receiver and
  // selector are not counted.
  if (selArgumentCount(sel(selector)) != count) {
    protocolFault(p_->name, std::string(selector) + ": the ':' count differs from the arguments");
  }
}

ProtocolInfo* getProtocol(std::string_view name) {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

ProtocolInfo* defineProtocol(std::string_view name, void (*body)(ProtocolBuilder&)) {
  auto* p = new ProtocolInfo;
  p->name = std::string(name);
  if (body) {
    ProtocolBuilder b(p);
    // Runs before the registry lock is taken: a body may call another protocol's accessor, which
    // can define that protocol and take the same non-recursive mutex.
    body(b);
  }
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (!r.byName.emplace(p->name, p).second) protocolFault(name, "defined twice");
  return p;
}

bool protocolConformsTo(const ProtocolInfo* p, const ProtocolInfo* other) {
  if (!p || !other) return false;
  if (p == other) return true;
  return std::any_of(p->inherits.begin(), p->inherits.end(),
                     [&](const ProtocolInfo* q) { return protocolConformsTo(q, other); });
}

bool conformsTo(const ClassInfo* cls, const ProtocolInfo* p) {
  if (!cls || !p) return false;
  // Held as a reader for the whole walk up the superclasses, so no adopted list changes while it
  // is read.
  std::shared_lock lock(detail::tablesLock());
  for (const ClassInfo* c = cls; c; c = c->superclass()) {
    for (const ProtocolInfo* adopted : c->tables().protocols) {
      if (protocolConformsTo(adopted, p)) return true;
    }
  }
  return false;
}

bool addProtocol(ClassInfo* cls, ProtocolInfo* p) {
  if (!cls || !p) return false;
  std::unique_lock lock(detail::tablesLock());
  auto& list = cls->tables().protocols;
  // Looks at the class's own list only; a protocol adopted by a superclass can still be added
  // here.
  if (std::find(list.begin(), list.end(), p) != list.end()) return false;
  list.push_back(p);
  return true;
}

std::vector<ProtocolInfo*> adoptedProtocols(const ClassInfo* cls) {
  if (!cls) return {};
  std::shared_lock lock(detail::tablesLock());
  // The copy is made while the lock is held, so the caller's list is unaffected by later
  // adoptions.
  return cls->tables().protocols;
}

std::optional<MethodDescription> protocolMethod(const ProtocolInfo* p, SEL sel, bool required,
                                                bool instance) {
  if (!p || !sel) return std::nullopt;
  // The protocol's own description wins over an incorporated one; after that the incorporated
  // protocols are searched depth first, in the order they were added.
  for (const MethodDescription& d : listOf(p, required, instance)) {
    if (d.sel == sel) return d;
  }
  for (const ProtocolInfo* q : p->inherits) {
    if (auto d = protocolMethod(q, sel, required, instance)) return d;
  }
  return std::nullopt;
}

namespace detail {
void adoptProtocol(ClassInfo* cls, ProtocolInfo* protocol) {
  if (!protocol) {
    std::fprintf(stderr, "rt: class %s adopts an undefined protocol\n", cls->name().c_str());
    std::abort();
  }
  // The result is ignored, so adopting the same protocol twice changes nothing.
  addProtocol(cls, protocol);
}
}  // namespace detail

}  // namespace rt
