// A `...ForTesting` hook is a test's knob: the program itself never turns one. What the
// program needs of a stand-in (the simulated device's screen, the simulated client's
// answers) it gets through a setting named as such. This reads the program's sources and
// finds every call of a hook outside a hook's own body.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/ProgramSources.h"

namespace {

namespace fs = std::filesystem;

// Top folders that are not the program: build output, tests, benchmarks, fuzzers, tools,
// documents and the sample applications.
// The line's code: string and character literals emptied, comments dropped (`inBlock`
// carries a block comment over lines).
std::string codeOf(const std::string& line, bool& inBlock) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (inBlock) {
      if (line.compare(i, 2, "*/") == 0) {
        inBlock = false;
        ++i;
      }
      continue;
    }
    if (line.compare(i, 2, "//") == 0) break;
    if (line.compare(i, 2, "/*") == 0) {
      inBlock = true;
      ++i;
      continue;
    }
    char c = line[i];
    if (c == '"' || c == '\'') {
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (line[i] == '\\') ++i;
      }
      out += c;
      out += c;
      continue;
    }
    out += c;
  }
  return out;
}

// The numbers of the lines of `text` that call a `...ForTesting` function, except inside
// the body of such a function (a hook may use another).
std::vector<int> hookCalls(const std::string& text) {
  // A declaration or definition: a type, then the (qualified) name and its parameters.
  static const std::regex declares(
      R"(^\s*((static|virtual|inline|constexpr|explicit|friend)\s+)*[A-Za-z_][\w:<>,*&\s]*?[\s*&]+(\w+::)*\w+ForTesting\s*\()");
  static const std::regex statement(R"(^\s*(return|co_return|else|case|throw|co_await|co_yield)\b)");
  static const std::regex call(R"(\w+ForTesting\s*\()");
  std::vector<int> found;
  std::istringstream in(text);
  std::string line;
  bool inBlock = false;
  int depth = 0;
  int hookDepth = -1;      // the depth a hook's body returns to; -1 outside one
  int pendingDepth = -1;   // a hook declared, its body not yet opened
  for (int number = 1; std::getline(in, line); ++number) {
    std::string code = codeOf(line, inBlock);
    if (code.find("ForTesting") != std::string::npos) {
      if (std::regex_search(code, declares) && !std::regex_search(code, statement)) {
        if (hookDepth < 0) pendingDepth = depth;
      } else if (hookDepth < 0 && std::regex_search(code, call)) {
        found.push_back(number);
      }
    }
    for (char c : code) {
      if (c == '{') {
        if (pendingDepth >= 0) hookDepth = std::exchange(pendingDepth, -1);
        ++depth;
      } else if (c == '}') {
        --depth;
        if (depth == hookDepth) hookDepth = -1;
      } else if (c == ';' && pendingDepth == depth) {
        pendingDepth = -1;  // a declaration only
      }
    }
  }
  return found;
}

TEST(TestHooks, FindsCallsOutsideHooks) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<int> calls;
  };
  const Case cases[] = {
      {"a production call", "void f() {\n  Client::shared().setInstalledForTesting(true);\n}", {2}},
      {"a returned call", "int f() {\n  return countForTesting();\n}", {2}},
      {"declarations", "void setInstalledForTesting(bool on);\n  static State stateForTesting();", {}},
      {"a hook using another",
       "void X::resetForTesting() {\n  if (a) {\n    (void)waitIdleForTesting();\n  }\n  clearForTesting();\n}", {}},
      {"an inline hook, then a call after it",
       "bool waitForTesting(int n)\n{\n  return e->waitForTesting(n);\n}\nvoid run() { waitForTesting(1); }", {5}},
      {"a declaration does not excuse what follows", "void resetForTesting();\nvoid g() { resetForTesting(); }", {2}},
      {"comments and texts", "// call fooForTesting() here\nlog(\"barForTesting(\");\n/* bazForTesting()\n */", {}},
      {"a value named so", "int gLimitForTesting = 0;\nint n = gLimitForTesting;", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hookCalls(c.text), c.calls) << c.what;
}

TEST(TestHooks, TheProgramCallsNone) {
  // Tests and their helpers (testing/ folders, where every fixture lives) turn hooks by
  // design.
  size_t files = vor::testing::forEachProgramSource([](const std::string& rel, const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    for (int number : hookCalls(text.str())) {
      ADD_FAILURE() << rel << ":" << number << ": the program calls a testing hook; give what it needs a setting of its own";
    }
  });
  EXPECT_GT(files, 300u);  // the walk found the program
}

}  // namespace
