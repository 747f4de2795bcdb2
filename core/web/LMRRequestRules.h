// Rules pages give for a web view's requests: "overrideUrlLoading" for the navigations
// its page starts, "overrideResourceRequest" for everything else the page loads. The
// form (docs/features/ui.md documents it):
//   rules  a rule, or a list of at most kMaxRules of them; null or [] is none
//   rule   {"match": pattern, "mode": "reject" | "allow"}; without "match" it matches
//          every address, without "mode" it rejects
// Rules are tried in order and the first whose pattern matches decides; an address no
// rule matches is allowed.
//
// Patterns are globs over the whole address, the form the browser's own request
// patterns take: "*" any run of characters, "?" any one, "\" makes the next one plain;
// case matters. Not regular expressions: the standard engine recurses per character and
// backtracks without bound, so a page's pattern against a long address could exhaust
// the stack or hold the browser's reader thread. A glob is matched without recursion or
// allocation in at most (pattern length x address length) steps, and both are bounded:
// patterns at kMaxPatternLength bytes, and only the first kMaxMatchedLength bytes of an
// address take part.
//
// A value: copies are independent; no thread of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/Json.h"
#include "runtime/Result.h"

class LMRRequestRules {
 public:
  static constexpr size_t kMaxRules = 64;
  static constexpr size_t kMaxPatternLength = 1024;
  static constexpr size_t kMaxMatchedLength = 8192;

  struct Rule {
    std::string match = "*";
    bool reject = true;
  };

  // Reads a page's rules. A rule not of the form above is left out and `notes` gets a
  // line saying why; more than kMaxRules rules, or a pattern longer than
  // kMaxPatternLength, refuses the whole list (the error says why).
  static vor::Result<LMRRequestRules> parse(const vor::Json& rules, std::vector<std::string>* notes = nullptr);

  // Adds `more` after these; false, and nothing added, past kMaxRules.
  bool append(const LMRRequestRules& more);

  bool empty() const { return rules_.empty(); }
  size_t size() const { return rules_.size(); }
  const std::vector<Rule>& rules() const { return rules_; }

  // Whether the first rule whose pattern matches `address` rejects it; false when none
  // matches.
  bool rejects(std::string_view address) const;

  // Whether the glob `pattern` matches the whole of `text` (its first kMaxMatchedLength
  // bytes).
  static bool globMatches(std::string_view pattern, std::string_view text);

 private:
  std::vector<Rule> rules_;
};
