// The documentation's examples, taken from its pages themselves and run through the
// program as written: what a new user types first must do what the pages say.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/VorlandProcess.h"
#include "VorBuildPaths.h"

namespace {

// A page of the documentation, by its path under the source folder.
std::string page(const std::string& path) {
  std::ifstream in(std::string(VOR_SOURCE_DIR) + "/" + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The page's indented lines from the one starting with `first` up to (without) the
// one starting with `last`, or to the block's end without one; unindented.
std::vector<std::string> block(const std::string& text, const std::string& first, const std::string& last = {}) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    std::string bare = line.rfind("    ", 0) == 0 ? line.substr(4) : line;
    if (!inside && bare.rfind(first, 0) == 0) inside = true;
    if (inside && (last.empty() ? line.empty() : bare.rfind(last, 0) == 0)) break;
    if (inside) out.push_back(bare);
  }
  return out;
}

// A heredoc of the example: the lines between `cat > <file> <<'END'` and `END`.
std::string heredoc(const std::string& text, const std::string& file) {
  auto lines = block(text, "cat > " + file + " <<'END'", "END");
  std::string out;
  for (size_t i = 1; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

TEST(ReadmeExamples, WriteYourOwnApplicationRunsAsWritten) {
  const std::string text = page("docs/your-application.md");
  TempFolder dir;
  const std::string app = dir.path() + "/notes";
  std::filesystem::create_directories(app + "/www");
  for (const char* file : {"manifest.json", "www/index.html", "start.jsonl"}) {
    std::string content = heredoc(text, std::string("notes/") + file);
    ASSERT_FALSE(content.empty()) << file;
    std::ofstream(app + "/" + file) << content;
  }
  VorlandProcess p({"--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  std::vector<std::string> out;
  EXPECT_EQ(p.finish(&out), 0) << p.errors();
  // What the page says comes out, the document's random part aside, in any order.
  std::vector<std::string> said = block(text, R"({"webview":"notes","callback":"quib-)");
  ASSERT_EQ(said.size(), 3u);
  const std::regex ids(R"(quib-[0-9a-z]+-)");
  auto normal = [&](const std::string& l) { return std::regex_replace(l, ids, "quib-DOC-"); };
  std::vector<std::string> got;
  for (const std::string& l : out) got.push_back(normal(l));
  for (const std::string& l : said) {
    EXPECT_NE(std::find(got.begin(), got.end(), normal(l)), got.end()) << l << "\nnot among:\n"
                                                                        << ::testing::PrintToString(out);
  }
}

// "The page object": a synchronous storage read returns the storage's own text, and the
// page's next line reads the value out of it.
TEST(ReadmeExamples, TheStorageReadGivesWhatTheReadmeShows) {
  const std::string text = page("docs/web-views.md");
  auto lines = block(text, "var item = quib.execSync('Storage', 'getItem', ['k']);");
  ASSERT_EQ(lines.size(), 2u);
  TempFolder dir;
  const std::string app = dir.path() + "/app";
  std::filesystem::create_directories(app + "/www");
  std::ofstream(app + "/manifest.json")
      << R"({"id":"e2e","name":"E2E","launch_path":"index.html","start_script":"start.jsonl",)"
         R"("features":{"Storage":{"class":"KXNStorage"},"Cache":{"class":"KXCache"}}})";
  std::ofstream(app + "/www/index.html") << "<script>quib.execSync('Storage', 'setItem', ['k', 'v']);\n"
                                         << lines[0] << "\n"
                                         << lines[1] << "\n"
                                         << "quib.exec('Cache', 'calculate', ['read ' + JSON.stringify([item, value])]);"
                                         << "</script>";
  std::ofstream(app + "/start.jsonl") << R"({"id":1,"feature":"Cache","action":"calculate","args":["m"],"await":"read [\"string:v\",\"v\"]"})"
                                      << "\n";
  VorlandProcess p({"--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  std::vector<std::string> out;
  EXPECT_EQ(p.finish(&out), 0) << p.errors() << ::testing::PrintToString(out);
  // The comments on the page's lines say what they hold.
  EXPECT_NE(lines[0].find("// \"string:v\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("// \"v\""), std::string::npos) << lines[1];
}

}  // namespace
