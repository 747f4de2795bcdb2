/*
 * Turns a page's rules into a list and decides by it whether an address is rejected. Parsing
 * treats faults in two ways: a malformed rule is skipped with a note, while too many rules or an
 * overlong pattern fail the whole list. The check then goes through the kept rules in order and
 * stops at the first whose glob matches.
 */
#include "core/web/LMRRequestRules.h"

namespace {

// What a note or an error shows of a page's value.
std::string shown(const vor::Json& value) {
  // The replace handler matters: with the default one, invalid UTF-8 in a page's value would make
  // dump throw.
  std::string text = value.dump(-1, ' ', false, vor::Json::error_handler_t::replace);
  // Cut in place: gcc 12's optimiser takes `substr(...) + "..."` for a copy out of bounds
  // (-Warray-bounds).
  if (text.size() > 80) {
    // 77 bytes and three dots make 80.
    text.resize(77);
    text.append("...");
  }
  return text;
}

}  // namespace

vor::Result<LMRRequestRules> LMRRequestRules::parse(const vor::Json& rules, std::vector<std::string>* notes) {
  LMRRequestRules out;
  if (rules.is_null()) return out;
  // A single rule becomes a list of one, so the loop below handles both forms.
  const vor::Json list = rules.is_array() ? rules : vor::Json::array({rules});
  if (list.size() > kMaxRules) {
    return vor::Result<LMRRequestRules>::failure(
        1, std::to_string(list.size()) + " rules are more than " + std::to_string(kMaxRules));
  }
  auto leaveOut = [notes](const vor::Json& rule, const std::string& why) {
    if (notes) notes->push_back("the rule " + shown(rule) + " is left out: " + why);
  };
  for (const vor::Json& rule : list) {
    if (!rule.is_object()) {
      leaveOut(rule, "a rule is an object");
      continue;
    }
    Rule r;
    if (auto m = rule.find("match"); m != rule.end()) {
      if (!m->is_string()) {
        leaveOut(rule, "\"match\" is a pattern text");
        continue;
      }
      if (m->get_ref<const std::string&>().size() > kMaxPatternLength) {
        return vor::Result<LMRRequestRules>::failure(
            1, "a pattern is longer than " + std::to_string(kMaxPatternLength) + " bytes");
      }
      r.match = m->get<std::string>();
    }
    if (auto mode = rule.find("mode"); mode != rule.end()) {
      // A mode that is not a string equals neither text, so its rule is left out too.
      if (*mode != "reject" && *mode != "allow") {
        leaveOut(rule, "\"mode\" is \"reject\" or \"allow\"");
        continue;
      }
      r.reject = *mode == "reject";
    }
    out.rules_.push_back(std::move(r));
  }
  return out;
}

bool LMRRequestRules::append(const LMRRequestRules& more) {
  if (rules_.size() + more.rules_.size() > kMaxRules) return false;
  rules_.insert(rules_.end(), more.rules_.begin(), more.rules_.end());
  return true;
}

bool LMRRequestRules::rejects(std::string_view address) const {
  for (const Rule& r : rules_) {
    if (globMatches(r.match, address)) return r.reject;
  }
  return false;
}

bool LMRRequestRules::globMatches(std::string_view pattern, std::string_view text) {
  text = text.substr(0, kMaxMatchedLength);
  // Left to right; on a mismatch the last "*" takes one character more. Only the last
  // star needs revisiting: whatever an earlier one took, the later one can take too.
  constexpr size_t kNone = std::string_view::npos;
  size_t p = 0, t = 0, star = kNone, starText = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        // The star first takes nothing: p now stands after it, and starText marks where the rest
        // of the pattern is tried.
        star = ++p;
        starText = t;
        continue;
      }
      size_t width = 1;
      bool any = c == '?';
      // So a\* matches just the text a*, and a backslash at the very end of the pattern stands for
      // itself.
      if (c == '\\' && p + 1 < pattern.size()) {
        c = pattern[p + 1];
        width = 2;
      }
      if (any || c == text[t]) {
        p += width;
        ++t;
        continue;
      }
    }
    if (star == kNone) return false;
    // With *ab against aab, the b fails at the second a, so the star takes the first a and ab is
    // tried from the second.
    p = star;
    t = ++starText;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}
