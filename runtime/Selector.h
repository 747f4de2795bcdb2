// Selectors: method names interned for the process, compared by pointer.
//
// Threads: `sel` and `selName` may be called from any thread. A SEL stays valid for the
// life of the process; two calls with the same name give the same SEL.
#pragma once

#include <string>
#include <string_view>

namespace rt {

struct Method;

struct SelectorInfo {
  std::string name;
  // The runtime's "no such method" marker for this selector (negative cache entries).
  const Method* missing = nullptr;
};
using SEL = const SelectorInfo*;

// The selector named `name`, interned on first use.
SEL sel(std::string_view name);
// The selector named `name` if one was ever interned, else nullptr (no interning).
SEL selIfKnown(std::string_view name);
// The name of a selector; "" for nullptr.
std::string_view selName(SEL s) noexcept;
// Number of ':' in the name: the arguments a method of this selector takes.
size_t selArgumentCount(SEL s) noexcept;

}  // namespace rt
