/*
 * Interns names in one process-wide table, so that a name has one SEL and pointers can be
 * compared. A lookup first tries under the shared lock; on a miss it takes the exclusive lock and
 * searches again, because another thread may have added the name in between. Names from outside
 * share the table, but new ones count against a limit.
 */
#include "runtime/Selector.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "runtime/Method.h"

namespace rt {
namespace {

struct Table {
  std::shared_mutex mutex;
  std::unordered_map<std::string_view, SelectorInfo*> byName;  // views into the infos
  size_t outside = 0;  // how many of them outside input made
};

std::atomic<size_t> gOutsideLimit{kMaxOutsideSelectors};

Table& table() {
  static Table* t = new Table;  // selectors outlive every static destructor
  return *t;
}

// Caller holds the table's lock exclusively and has found no selector of `name`.
SEL internLocked(Table& t, std::string_view name) {
  auto* info = new SelectorInfo{std::string(name), nullptr};
  auto* missing = new Method;
  missing->sel = info;
  info->missing = missing;
  // The key must view info->name, not the parameter, whose characters may be gone once the caller
  // returns.
  t.byName.emplace(info->name, info);
  return info;
}

}  // namespace

SEL sel(std::string_view name) {
  if (SEL known = selIfKnown(name)) return known;
  Table& t = table();
  std::unique_lock lock(t.mutex);
  auto it = t.byName.find(name);
  if (it != t.byName.end()) return it->second;
  return internLocked(t, name);
}

SEL selFromOutside(std::string_view name) {
  if (SEL known = selIfKnown(name)) return known;
  if (name.size() > kMaxOutsideSelectorLength) return nullptr;
  Table& t = table();
  std::unique_lock lock(t.mutex);
  auto it = t.byName.find(name);
  if (it != t.byName.end()) return it->second;
  // Tested and counted under the one exclusive lock, so racing callers cannot pass the limit
  // together.
  if (t.outside >= gOutsideLimit.load()) return nullptr;
  ++t.outside;
  return internLocked(t, name);
}

size_t outsideSelectorCountForTesting() {
  Table& t = table();
  std::shared_lock lock(t.mutex);
  return t.outside;
}

void setOutsideSelectorLimitForTesting(size_t limit) { gOutsideLimit = limit ? limit : kMaxOutsideSelectors; }

SEL selIfKnown(std::string_view name) {
  Table& t = table();
  std::shared_lock lock(t.mutex);
  auto it = t.byName.find(name);
  return it == t.byName.end() ? nullptr : it->second;
}

std::string_view selName(SEL s) noexcept { return s ? std::string_view(s->name) : std::string_view(); }

size_t selArgumentCount(SEL s) noexcept {
  size_t n = 0;
  // "insetRect:by:" gives 2 and "title" 0; a null selector has an empty name and also gives 0.
  for (char c : selName(s)) n += c == ':';
  return n;
}

}  // namespace rt
