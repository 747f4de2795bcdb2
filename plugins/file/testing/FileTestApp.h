// A hosted application with the file plugin configured, its four roots made, and
// helpers that call an action and wait (bounded) for its one answer. For tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/engine/KWPathUtil.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"

class FileTestApp : public ::testing::Test {
 protected:
  // Bounds a hang of another thread, never a speed: a loaded machine may leave one
  // unscheduled for many seconds.
  static constexpr auto kHangBound = vor::kTestHangBound;

  FileTestApp() : t_(vor::Json{{"features", {{"File", "KXFile"}}}}) {
    LMRAppInfo* info = t_.app()->appInfo();
    www_ = info->wwwPath();
    doc_ = info->documentPath();
    docs_ = KWPathUtil::runtimeDocumentPath();
    downloads_ = KWPathUtil::runtimeDownloadPath();
    for (const auto& root : {doc_, docs_, downloads_}) std::filesystem::create_directories(root);
  }

  // Calls `action` with [callback id, params] and returns its one answer.
  LMRPageAnswer call(const std::string& action, const vor::Json& params) {
    std::string cb = "cb" + std::to_string(++calls_);
    auto r = t_.call("File", action, vor::Json::array({cb, params}));
    EXPECT_TRUE(r.ok()) << r.error().message;
    t_.loop().runUntil([&] { return t_.sink().countFor(cb) > 0; }, kHangBound);
    auto answers = t_.sink().answersFor(cb);
    EXPECT_EQ(answers.size(), 1u) << action << " " << params.dump();
    return answers.empty() ? LMRPageAnswer{} : answers[0];
  }
  // The error code of an answer, 0 for success.
  static int code(const LMRPageAnswer& a) {
    if (a.status == 1) return 0;
    return a.message.is_object() && a.message.contains("code") ? a.message["code"].get<int>() : -1;
  }
  // A synchronous call's bytes.
  std::optional<std::string> sync(const std::string& action, std::optional<vor::Json> args) {
    auto r = t_.call("File", action, std::move(args), true);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? r.value() : std::nullopt;
  }

  static void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  LMRTestApplication t_;
  vor::TempDir outside_;  // a folder outside the sandbox
  std::string www_, doc_, docs_, downloads_;
  int calls_ = 0;
};
