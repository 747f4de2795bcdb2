// What a page may reach through the bridge: deny by default. A class is reachable when it
// is in the list in KXBridgeReach.cpp (the value and data classes, the platform classes a
// page's script is documented to use) or a feature declared it bridgeable; a method is
// reachable when the class that defines it is reachable, or it is one of the root
// class's (`init`, `class`, `description`, `isKindOfClass:`, `respondsToSelector:`).
// Subclasses of a reachable class are not reachable through it. Plugins are never
// reachable, whatever is declared: pages reach them through their features.
//
// The bridge checks every class a page names and every object it calls; a refusal
// answers the error form {"type":"error","value": text naming the class or method}.
//
// Threads: any. Declarations are made at start-up (static initialisers) and read after.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Json.h"

namespace rt {
class ClassInfo;
class MethodSignature;
class Object;
}  // namespace rt

namespace KXBridgeReach {

// A feature's own class that pages may use through the bridge (from a static initialiser
// beside the class). A plugin class stays out of reach all the same.
bool declareBridgeable(std::string_view className);

// Nothing when pages may reach `cls` (a metaclass stands for its class); else why not.
std::optional<std::string> refusalOfClass(const rt::ClassInfo* cls);
// The same for the class of an object a page holds (a class object: the class itself).
std::optional<std::string> refusalOfObject(const rt::Object* object);
// Nothing when pages may call `selector` on `cls` (`classSide`: a class method); else
// why not. `cls` itself is checked by the caller.
std::optional<std::string> refusalOfMethod(const rt::ClassInfo* cls, std::string_view selector, bool classSide);

// Nothing when a method of this signature may be called by a page; else why not. Native
// addresses never cross: no method that answers a pointer (its number would be a heap
// address) or takes one (a page has no address to give; an object or text it passes
// would be read as raw memory).
std::optional<std::string> refusalOfSignature(const rt::MethodSignature& signature, std::string_view selector);

// {"type":"error","value": text}.
vor::Json errorForm(const std::string& text);

// The reachable classes, built-in and declared, by name (docs/features/invocation.md's list, tests).
std::vector<std::string> reachableClasses();

}  // namespace KXBridgeReach
