#include "runtime/Selector.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "runtime/Method.h"

namespace rt {
namespace {

struct Table {
  std::shared_mutex mutex;
  std::unordered_map<std::string_view, SelectorInfo*> byName;  // views into the infos
};

Table& table() {
  static Table* t = new Table;  // selectors outlive every static destructor
  return *t;
}

}  // namespace

SEL sel(std::string_view name) {
  Table& t = table();
  {
    std::shared_lock lock(t.mutex);
    auto it = t.byName.find(name);
    if (it != t.byName.end()) return it->second;
  }
  std::unique_lock lock(t.mutex);
  auto it = t.byName.find(name);
  if (it != t.byName.end()) return it->second;
  auto* info = new SelectorInfo{std::string(name), nullptr};
  auto* missing = new Method;
  missing->sel = info;
  info->missing = missing;
  t.byName.emplace(info->name, info);
  return info;
}

SEL selIfKnown(std::string_view name) {
  Table& t = table();
  std::shared_lock lock(t.mutex);
  auto it = t.byName.find(name);
  return it == t.byName.end() ? nullptr : it->second;
}

std::string_view selName(SEL s) noexcept { return s ? std::string_view(s->name) : std::string_view(); }

size_t selArgumentCount(SEL s) noexcept {
  size_t n = 0;
  for (char c : selName(s)) n += c == ':';
  return n;
}

}  // namespace rt
