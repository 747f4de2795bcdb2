// Selectors: method names interned for the process, compared by pointer.
//
// Threads: every function may be called from any thread. A SEL stays valid for the life
// of the process; two calls with the same name give the same SEL.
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

// A selector named by outside input (a page's method names, through the bridge). A known
// name resolves as `sel` does. A new one is interned only while it is at most
// kMaxOutsideSelectorLength bytes long and fewer than the bound (kMaxOutsideSelectors)
// were made this way in the process; else nullptr. Interned names are never freed, so
// this is what keeps outside input from growing the table without end.
SEL selFromOutside(std::string_view name);
inline constexpr size_t kMaxOutsideSelectors = 2048;
inline constexpr size_t kMaxOutsideSelectorLength = 256;
size_t outsideSelectorCountForTesting();
// Lowers (or, with 0, restores) the bound for a test.
void setOutsideSelectorLimitForTesting(size_t limit);
// The name of a selector; "" for nullptr.
std::string_view selName(SEL s) noexcept;
// Number of ':' in the name: the arguments a method of this selector takes.
size_t selArgumentCount(SEL s) noexcept;

}  // namespace rt
