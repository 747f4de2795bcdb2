// Album saves through the program at a small disk budget: what the photo library keeps
// of them counts against the budget together with the sandbox, its store goes with the
// run, and a killed run's store goes at the next run's start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/FolderBytes.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr uint64_t kBudget = 4 << 20;

std::vector<std::string> stores(const std::string& tmp) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().find("vorland-photos-") != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

struct Album {
  PageApp dir{{{"Gallery", "KXGallery"}}, {{"index.html", "<!doctype html><title>Album</title>"}}};
  std::string tmp = dir.path() + "/tmp";
  Album() {
    fs::create_directories(tmp);
    fs::create_directories(dir.sandbox() + "/doc");
    std::ofstream(dir.app() + "/device.json")
        << R"({"photos": {"authorization": {"readWrite": "authorized", "addOnly": "authorized"}, "assets": []}})";
  }
  std::unique_ptr<VorlandProcess> start() {
    return std::make_unique<VorlandProcess>(
        std::vector<std::string>{"--stdio", "--app", dir.app(), "--sandbox", dir.sandbox(), "--disk-budget", "4M"},
        std::vector<std::string>{"TMPDIR=" + tmp});
  }
  // The answer to a save of the photo, by its callback id.
  static Json save(VorlandProcess& p, const std::string& cb) {
    p.send(Json{{"id", 1}, {"feature", "Gallery"}, {"action", "save"}, {"args", {"_doc/photo.png", cb}}}.dump());
    return nextLine(p, [&](const Json& j) { return j.value("callback", "") == cb; });
  }
};

TEST(AlbumStore, SavesStayWithinTheBudgetAndTheStoreGoesWithTheRun) {
  Album a;
  // A noisy photo of about 1 MiB: four of them pass the budget.
  std::string photo = a.dir.sandbox() + "/doc/photo.png";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i 'color=c=gray:s=600x600,noise=alls=100:allf=t' "
                         "-frames:v 1 '" + photo + "'").c_str()),
            0);
  const uint64_t size = fs::file_size(photo);
  ASSERT_GT(size, kBudget / 8);
  ASSERT_LT(size, kBudget / 2);

  auto p = a.start();
  size_t saved = 0, refused = 0;
  for (int i = 0; i < 24; ++i) {
    Json answer = Album::save(*p, "s" + std::to_string(i));
    ASSERT_FALSE(answer.is_null()) << p->errors();
    if (answer["status"] == 1) {
      ++saved;
    } else {
      ++refused;
      EXPECT_EQ(answer["message"]["code"], 640) << answer;
      EXPECT_EQ(answer["message"]["message"].get<std::string>().rfind("no space: ", 0), 0u) << answer;
    }
  }
  EXPECT_GT(saved, 0u);
  EXPECT_GT(refused, 0u);
  ASSERT_EQ(stores(a.tmp).size(), 1u);
  // The library's store and the sandbox together, within the budget.
  EXPECT_LE(folderBytes(a.tmp) + folderBytes(a.dir.sandbox()), kBudget);
  EXPECT_EQ(p->finish(), 0) << p->errors();
  EXPECT_TRUE(stores(a.tmp).empty());

  // A run killed with its store still there leaves it; the next run removes it.
  auto killed = a.start();
  ASSERT_EQ(Album::save(*killed, "k")["status"], 1) << killed->errors();
  std::vector<std::string> left = stores(a.tmp);
  ASSERT_EQ(left.size(), 1u);
  killed->interrupt(SIGKILL);
  ASSERT_TRUE(fs::exists(left[0]));
  auto next = a.start();
  ASSERT_EQ(Album::save(*next, "n")["status"], 1) << next->errors();
  auto deadline = std::chrono::steady_clock::now() + vor::kTestHangBound;
  while (fs::exists(left[0]) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_EQ(stores(a.tmp).size(), 1u);
  EXPECT_EQ(next->finish(), 0) << next->errors();
  EXPECT_TRUE(stores(a.tmp).empty());
}

}  // namespace
