/*
 * Checks how request rules are matched, parsed and appended. Single patterns go straight to
 * globMatches; whole lists go through parse, and rejects then gives the verdict for an address.
 * The tables run each row under a SCOPED_TRACE, so a failure names its row. Inputs at a bound are
 * built from the class's own constants and follow them when they change.
 */
#include "core/web/LMRRequestRules.h"

#include <gtest/gtest.h>

namespace {

using vor::Json;

TEST(RequestRules, GlobsMatchTheWholeAddress) {
  const std::string longPath = "https://a.example/" + std::string(LMRRequestRules::kMaxMatchedLength, 'x') + ".png";
  struct Case {
    const char* pattern;
    std::string text;
    bool matches;
  } cases[] = {
      {"*.png", "https://a.example/i/p.png", true},
      {"*.png", "https://a.example/i/p.png?v=1", false},  // anchored at both ends
      {"https://a.example/*", "https://a.example/", true},
      {"https://a.example/*", "https://a.example.evil/", false},
      {"https://*.example/*", "https://cdn.ads.example/x.js", true},
      {"*ads*", "https://a.example/ads/1", true},
      {"http?://a.example/", "https://a.example/", true},
      {"http?://a.example/", "http://a.example/", false},  // "?" is exactly one
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"**a**", "bab", true},
      {"*a*b*c", "xxaxxbxxcxxc", true},
      {"*a*b*c", "xxaxxbxxcxxd", false},
      {"HTTPS://A.EXAMPLE/*", "https://a.example/", false},  // case matters
      {"*\\?q=1", "https://a.example/p?q=1", true},           // an escaped "?" is plain
      {"*\\?q=1", "https://a.example/p&q=1", false},
      {"*\\*", "https://a.example/*", true},
      {"*\\*", "https://a.example/x", false},
      {"*\\", "https://a.example/\\", true},  // a last backslash stands for itself
      // Only the first kMaxMatchedLength bytes take part: a prefix still matches, an
      // ending past them does not.
      {"https://a.example/*", longPath, true},
      {"*.png", longPath, false},
      {"*x", longPath, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text.substr(0, 60));
    EXPECT_EQ(LMRRequestRules::globMatches(c.pattern, c.text), c.matches);
  }
}

TEST(RequestRules, HostilePatternsEndQuickly) {
  // Patterns that drive a backtracking matcher to exponential time, or a recursive one
  // to one frame per character, against the longest address matched.
  std::string stars;
  // Each "*a" needs an a of its own, so a match takes at least 300 of them and then a b at the
  // very end.
  for (int i = 0; i < 300; ++i) stars += "*a";
  stars += "*b";
  const std::string aaa(LMRRequestRules::kMaxMatchedLength * 4, 'a');
  // The star, kMaxPatternLength - 2 letters and the b add up to exactly kMaxPatternLength.
  const std::string literal = "*" + std::string(LMRRequestRules::kMaxPatternLength - 2, 'a') + "b";
  EXPECT_FALSE(LMRRequestRules::globMatches(stars, aaa));
  EXPECT_FALSE(LMRRequestRules::globMatches(literal, aaa));
  // The b is byte 701 of this text, so the match holds only while kMaxMatchedLength is at least
  // 701.
  EXPECT_TRUE(LMRRequestRules::globMatches(stars, aaa.substr(0, 700) + "b"));
}

TEST(RequestRules, FirstMatchingRuleDecidesAndNoneAllows) {
  auto rules = LMRRequestRules::parse(Json::parse(R"([
    {"match": "https://a.example/ok/*", "mode": "allow"},
    {"match": "https://a.example/*"},
    {"match": "*.png", "mode": "reject"}
  ])"));
  ASSERT_TRUE(rules);
  EXPECT_FALSE(rules->rejects("https://a.example/ok/page"));
  EXPECT_TRUE(rules->rejects("https://a.example/other"));
  EXPECT_TRUE(rules->rejects("https://b.example/p.png"));
  EXPECT_FALSE(rules->rejects("https://b.example/page"));

  // One rule object is a list of one; without "match" it matches everything.
  auto all = LMRRequestRules::parse(Json{{"mode", "reject"}});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->rejects("file:///anything.html"));
  auto allowAll = LMRRequestRules::parse(Json{{"mode", "allow"}});
  ASSERT_TRUE(allowAll);
  EXPECT_FALSE(allowAll->rejects("https://a.example/"));
}

TEST(RequestRules, WhatIsReadLeftOutAndRefused) {
  struct Case {
    const char* name;
    Json rules;
    bool accepted;
    size_t kept;
    size_t notes;
  };
  Json tooMany = Json::array();
  // The <= gives kMaxRules + 1 rules; dropping the last one below leaves exactly kMaxRules, so
  // both sides of the bound are tried.
  for (size_t i = 0; i <= LMRRequestRules::kMaxRules; ++i) tooMany.push_back({{"match", "*" + std::to_string(i)}});
  Json most = tooMany;
  most.erase(most.size() - 1);
  const std::string longest(LMRRequestRules::kMaxPatternLength, '*');
  // Passing a limit refuses the whole input, even when a good rule stands before the overlong
  // pattern. A wrong form costs only its own entry: of the five in the mixed list, {"mode":
  // "allow"} is kept and the other four leave a note each.
  const Case cases[] = {
      {"null is none", nullptr, true, 0, 0},
      {"an empty list is none", Json::array(), true, 0, 0},
      {"one rule", {{"match", "*"}}, true, 1, 0},
      {"the bound of rules", most, true, LMRRequestRules::kMaxRules, 0},
      {"one rule more than the bound", tooMany, false, 0, 0},
      {"the longest pattern", {{"match", longest}}, true, 1, 0},
      {"a pattern one byte longer", Json::array({{{"match", "*"}}, {{"match", longest + "x"}}}), false, 0, 0},
      {"rules not of the form are left out",
       Json::parse(R"(["*.png", 7, {"match": 5}, {"match": "*", "mode": "block"}, {"mode": "allow"}])"), true, 1, 4},
      {"a text alone is not a rule", "*.png", true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> notes;
    auto r = LMRRequestRules::parse(c.rules, &notes);
    ASSERT_EQ(r.ok(), c.accepted) << (r ? "" : r.error().message);
    // A refused row has no rules to count, so its last two columns are not compared.
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
      continue;
    }
    EXPECT_EQ(r->size(), c.kept);
    EXPECT_EQ(notes.size(), c.notes);
  }
}

TEST(RequestRules, AppendingStaysWithinTheBound) {
  auto one = LMRRequestRules::parse(Json{{"match", "*.js"}});
  ASSERT_TRUE(one);
  LMRRequestRules rules;
  for (size_t i = 0; i < LMRRequestRules::kMaxRules; ++i) ASSERT_TRUE(rules.append(*one));
  // A refused append must leave the size as it was. An empty list still fits at the bound, since
  // it adds nothing.
  EXPECT_FALSE(rules.append(*one));
  EXPECT_EQ(rules.size(), LMRRequestRules::kMaxRules);
  EXPECT_TRUE(rules.append(LMRRequestRules()));
}

}  // namespace
