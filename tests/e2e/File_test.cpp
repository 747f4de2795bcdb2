// The file feature driven through the built program: a file written in "_doc/", read
// back, copied, listed and removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/e2e/VorlandProcess.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Sends one call and returns the answer's message; the status must be `status`.
Json answer(VorlandProcess& p, const std::string& action, const Json& params, int status = 1) {
  static int n = 0;
  std::string cb = "f" + std::to_string(++n);
  Json line = {{"id", n}, {"feature", "File"}, {"action", action}, {"args", {cb, params}}, {"await", cb}};
  p.send(line.dump());
  auto out = p.readLine();
  EXPECT_TRUE(out.has_value()) << "no answer to " << action;
  if (!out) return Json();
  Json a = Json::parse(*out, nullptr, false);
  EXPECT_EQ(a["callback"], cb) << *out;
  EXPECT_EQ(a["status"], status) << *out;
  return a.contains("message") ? a["message"] : Json();
}

TEST(File, WriteReadCopyListAndRemoveInThePrivateDocuments) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  Json fsys = answer(p, "requestFileSystem", {2});
  EXPECT_EQ(fsys["name"], "PRIVATE_DOCUMENTS");
  std::string root = fsys["root"]["fullPath"];
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(fsys["root"]["remoteURL"], "_doc/");

  Json file = answer(p, "getFile", {root, "notes/hello.txt", {{"create", true}}});
  std::string path = file["fullPath"];
  EXPECT_EQ(file["remoteURL"], "_doc/notes/hello.txt");
  EXPECT_EQ(answer(p, "write", {path, "hello, file", 0}), 11);
  EXPECT_EQ(answer(p, "readAsText", {path}), "hello, file");
  EXPECT_EQ(answer(p, "readAsBase64", {path}), "aGVsbG8sIGZpbGU=");
  EXPECT_EQ(answer(p, "readAsText", {path, "utf-8", 7, 10}), "file");
  Json copy = answer(p, "copyTo", {path, root + "notes", "copy.txt"});
  EXPECT_EQ(copy["name"], "copy.txt");
  std::set<std::string> names;
  for (const auto& e : answer(p, "readEntries", {root + "notes"})) names.insert(e["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"hello.txt", "copy.txt"}));
  EXPECT_EQ(answer(p, "remove", {path}), Json());
  EXPECT_EQ(answer(p, "readEntries", {root + "notes"}).size(), 1u);
  EXPECT_EQ(answer(p, "readAsText", {"/etc/hostname"}, 2), Json::parse(R"({"code":4,"message":"Not allowed to read"})"));

  // The page path converts to where the file is on disk.
  p.send(R"({"id":99,"feature":"File","action":"convertLocalFileSystemURL","args":["_doc/notes/copy.txt"],"sync":true})");
  auto line = p.readLine();
  ASSERT_TRUE(line.has_value());
  // The result holds the bytes of a JSON string.
  std::string onDisk = Json::parse(Json::parse(*line)["result"].get<std::string>());
  EXPECT_EQ(onDisk, root + "notes/copy.txt");
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_TRUE(fs::is_regular_file(onDisk));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
