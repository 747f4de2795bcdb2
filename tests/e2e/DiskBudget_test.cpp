// Every writer a page can drive, through the program with `--disk-budget 8M`: each row
// starts with the sandbox nearly full, drives its writer until the budget refuses it,
// and expects the writer's own error answer; the sandbox never holds more than the
// budget, nothing half-written is left, and the program keeps answering.
//
// A row is a writer: the lines of one attempt (a call, and the world line that answers
// its dialog), the room it starts with, and how its refusal reads. Add a row for a new
// writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "tests/e2e/FolderBytes.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/VorlandProcess.h"
#include "VorBuildPaths.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// In bytes, 8388608. It must stay equal to the "8M" given to the program, because the filler size
// and the final checks are computed from it.
constexpr uint64_t kBudget = 8 << 20;

// The seed is fixed, so each run gets the same bytes. Random bytes hardly compress, which keeps an
// archive or copy of them near its full size.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// True only when the shell command ends with status zero, so a missing tool counts as a failure
// too.
bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// The checksum a zip entry carries, worked out bit by bit without a table. The register starts as
// all ones and is inverted at the end, as the format requires.
uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in only when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A zip archive holding `data` stored (not compressed) as `name`.
std::string storedZip(const std::string& name, const std::string& data) {
  // Zip fields are little-endian: the value 20 in two bytes is appended as 0x14, 0x00.
  auto le = [](std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  uint32_t crc = crc32(data);
  std::string local, central, end;
  // The local header. Zip readers find fields by position, so the order and widths here are fixed.
  // Method 0 means stored, which is why the two sizes written next are equal.
  le(local, 0x04034b50, 4), le(local, 20, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0, 2);
  le(local, crc, 4), le(local, data.size(), 4), le(local, data.size(), 4), le(local, name.size(), 2), le(local, 0, 2);
  local += name + data;
  // The central directory repeats the entry's checksum, sizes and name. Its last four-byte field
  // is the offset of the local header, 0 because that header opens the archive.
  le(central, 0x02014b50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 0, 2);
  le(central, 0, 2), le(central, 0, 2), le(central, crc, 4), le(central, data.size(), 4), le(central, data.size(), 4);
  le(central, name.size(), 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2);
  le(central, 0, 4), le(central, 0, 4);
  central += name;
  // The end record counts one entry, then gives the central directory's size and its offset. That
  // offset is the length of the local part, so the three strings must be joined in the order
  // local, central, end.
  le(end, 0x06054b50, 4), le(end, 0, 2), le(end, 0, 2), le(end, 1, 2), le(end, 1, 2), le(end, central.size(), 4);
  le(end, local.size(), 4), le(end, 0, 2);
  return local + central + end;
}

// The application every row runs: the default's features, and inputs in its own
// folder (outside the sandbox, so they take none of the budget).
struct Fixture {
  // Declared first because the paths below are built from it in their initializers. It is also
  // destroyed last, after the server and its thread have ended.
  TempFolder dir;
  std::string app = dir.path() + "/app";
  std::string sb = dir.path() + "/sb";
  std::string outside = dir.path() + "/outside";
  std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>();
  std::thread serving;
  int port = 0;

  Fixture() {
    // This also creates the application folder and its www folder, which the files written below
    // need.
    fs::create_directories(app + "/www/pack");
    fs::create_directories(outside);
    // The manifest is copied from the default application so that the rows have its features. Only
    // the start script is dropped and the launch page replaced by the small one written below.
    Json manifest = Json::parse(std::ifstream(std::string(VOR_SOURCE_DIR) + "/apps/default/manifest.json"));
    manifest.erase("start_script");
    manifest["launch_path"] = "index.html";
    std::ofstream(app + "/manifest.json") << manifest.dump();
    std::ofstream(app + "/www/index.html") << "<!doctype html><title>budget</title>";
    // 9 MiB of zeros, stored uncompressed. The unpacked file is larger than the whole 8 MiB
    // budget, so it cannot fit whatever room the row leaves.
    std::ofstream(app + "/www/big.zip", std::ios::binary) << storedZip("zeros.bin", std::string(9 << 20, '\0'));
    std::ofstream(app + "/www/pack/noise.bin", std::ios::binary) << noise(600 << 10, 1);
    std::ofstream(outside + "/document.bin", std::ios::binary) << noise(600 << 10, 2);
    std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi ";
    // Random values at each pixel keep the PNG large, since an even picture would shrink to almost
    // nothing and never fill a row's room. The check is non-fatal because GoogleTest's fatal
    // assertions cannot be used in a constructor.
    EXPECT_TRUE(run(ffmpeg + "-i 'nullsrc=s=480x480,geq=random(1)*255:random(2)*255:random(3)*255' -frames:v 1 '" +
                    app + "/www/noise.png'"));
    EXPECT_TRUE(run(ffmpeg + "-i testsrc=size=320x240:rate=25:duration=2 -c:v mpeg4 -q:v 2 '" + app +
                    "/www/clip.mp4'"));
    // The picture is read once and the handler captures its own copy, so the serving thread
    // touches neither the file nor the fixture.
    std::string png;
    {
      std::ifstream in(app + "/www/noise.png", std::ios::binary);
      png.assign(std::istreambuf_iterator<char>(in), {});
    }
    server->Get("/noise.png", [png](const httplib::Request&, httplib::Response& res) {
      res.set_content(png, "image/png");
    });
    // Binding comes before the thread starts, so the port is known by the time a row builds its
    // URL. Listening blocks until the server is stopped and therefore needs a thread of its own.
    port = server->bind_to_any_port("127.0.0.1");
    serving = std::thread([this] { server->listen_after_bind(); });
  }
  ~Fixture() {
    // Stopping makes the listening call return. Without it the join would wait forever, and
    // destroying a thread that was not joined would end the test process.
    server->stop();
    if (serving.joinable()) serving.join();
  }
};

// One attempt: the lines sent (in order), and the callback its answer comes on; a row
// that answers nothing names none, and its refusal shows on standard error.
struct Attempt {
  std::vector<Json> lines;
  std::string callback;
};

struct Row {
  const char* writer;
  // Bytes of budget left to the writer when it starts.
  uint64_t room;
  // The attempt number counts from zero. Rows use it to make callbacks distinct and, where output
  // must pile up, to choose a new file name or key.
  std::function<Attempt(int i, const Fixture& f)> attempt;
  // The writer's refusal: its answer's status and message.
  std::function<bool(const Json& answer)> refused;
  // Or, for a writer that answers nothing, what standard error says.
  const char* refusedOnStderr = nullptr;
  // The upper limit on attempts. A row that has not been refused by then fails, so the attempts
  // together must need more than its room plus the 32 KiB allowance.
  int tries = 30;
};

Json call(const std::string& feature, const std::string& action, Json args, int id) {
  return {{"id", id}, {"feature", feature}, {"action", action}, {"args", std::move(args)}};
}

// Accepts both shapes of error message: with status 2, the message 10 and the message {"code":10}
// both match code 10. Any other status is no match.
bool errorCode(const Json& a, int code) {
  if (a.value("status", 0) != 2) return false;
  const Json& m = a["message"];
  return m.is_number() ? m == code : m.is_object() && m.value("code", 0) == code;
}

// Searches the whole answer as text, so it does not matter which field holds the words.
bool says(const Json& a, const char* text) { return a.dump().find(text) != std::string::npos; }

// Built on the first call and kept for the whole run, so references to its rows stay valid. The
// suite's registration and each test read the same table.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"file write", 1200 << 10,
       [](int i, const Fixture& f) {
         // One file grows by half a MiB a write.
         std::vector<Json> lines;
         // Only the first attempt creates the file, and later ones extend it. The answer to this
         // call comes on "mk", not on the callback the attempt is judged by.
         if (i == 0) {
           Json make = call("File", "getFile", {"mk", {f.sb + "/doc/", "fw/f.bin", {{"create", true}}}}, 1);
           make["await"] = "mk";
           lines.push_back(make);
         }
         std::string cb = "fw" + std::to_string(i);
         // Each write starts where the previous one ended. Attempts 0 and 1 bring the file to
         // 1024000 bytes, and attempt 2 would need 1536000, more than the row's 1228800 and the
         // allowance together.
         lines.push_back(call("File", "write", {cb, {f.sb + "/doc/fw/f.bin", std::string(500 << 10, 'w'), i * (500 << 10)}}, 2));
         return Attempt{lines, cb};
       },
       [](const Json& a) { return errorCode(a, 10); }},
      {"file copy", 1200 << 10,
       [](int i, const Fixture& f) {
         std::string cb = "fc" + std::to_string(i);
         // Every copy gets a new name and takes 600 KiB, so at most two fit in the 1200 KiB and
         // the third must be refused.
         return Attempt{
             {call("File", "copyTo", {cb, {f.app + "/www/pack/noise.bin", f.sb + "/doc", "c" + std::to_string(i)}}, 1)}, cb};
       },
       [](const Json& a) { return errorCode(a, 10); }},
      {"unzip", 4 << 20,
       [](int i, const Fixture&) {
         std::string cb = "uz" + std::to_string(i);
         return Attempt{{call("Zip", "decompress", {"_www/big.zip", "_doc/uz/", cb}, 1)}, cb};
       },
       [](const Json& a) { return errorCode(a, 4) && says(a, "no space"); }},
      {"zip compress", 1500 << 10,
       [](int i, const Fixture&) {
         std::string cb = "zc" + std::to_string(i);
         // The packed noise stays near 600 KiB and each archive has its own name. Two fit in 1500
         // KiB and a third does not.
         return Attempt{{call("Zip", "compress", {"_www/pack", "_doc/zc/a" + std::to_string(i) + ".zip", cb}, 1)}, cb};
       },
       [](const Json& a) { return errorCode(a, 3) && says(a, "no space"); }},
      {"compressImage", 1500 << 10,
       [](int i, const Fixture&) {
         std::string cb = "ci" + std::to_string(i);
         Json o = {{"src", "_www/noise.png"}, {"dst", "_doc/ci/"}, {"format", "png"}};
         return Attempt{{call("Zip", "compressImage", {o, cb}, 1)}, cb};
       },
       [](const Json& a) { return errorCode(a, -5) && says(a, "no space"); }},
      {"compressVideo", 40 << 10,
       [](int i, const Fixture&) {
         std::string cb = "cv" + std::to_string(i);
         Json o = {{"src", "_www/clip.mp4"}, {"quality", "high"}, {"filename", "_doc/cv/v" + std::to_string(i) + ".mp4"}};
         return Attempt{{call("Zip", "compressVideo", {o, cb}, 1)}, cb};
       },
       [](const Json& a) { return errorCode(a, 3); }},
      {"bitmap save", 1500 << 10,
       [](int i, const Fixture&) {
         std::string cb = "bs" + std::to_string(i);
         std::vector<Json> lines;
         // The bitmap is created and loaded once. Later attempts save the same "b1" again under a
         // new file name.
         if (i == 0) {
           lines.push_back(call("NativeObj", "Bitmap", {"b1", "b1"}, 1));
           Json load = call("NativeObj", "load", {"b1", "_www/noise.png", "bl"}, 2);
           load["await"] = "bl";
           lines.push_back(load);
         }
         lines.push_back(call("NativeObj", "save", {"b1", "_doc/bs/s" + std::to_string(i) + ".png", {{"format", "png"}}, cb}, 3));
         return Attempt{lines, cb};
       },
       [](const Json& a) { return errorCode(a, -5) && says(a, "no space"); }},
      {"storage", 1200 << 10,
       [](int i, const Fixture&) {
         std::string cb = "st" + std::to_string(i);
         // A new key each time makes the values add up, where a repeated key would only replace
         // the last one.
         return Attempt{{call("Storage", "setItemAsync", {cb, "k" + std::to_string(i), std::string(300 << 10, 's')}, 1)},
                        cb};
       },
       [](const Json& a) { return errorCode(a, -1); }},
      {"document chooser", 1000 << 10,
       [](int i, const Fixture& f) {
         std::string cb = "dc" + std::to_string(i);
         // Two lines make one attempt: the call opens the chooser, and the world line picks the
         // document. The order matters, as the pick answers a chooser that is already open.
         return Attempt{{call("File", "chooseFile", {cb, {{"multiple", false}}}, 1),
                         {{"world", "documents"}, {"pick", {"file://" + f.outside + "/document.bin"}}}},
                        cb};
       },
       [](const Json& a) { return errorCode(a, 10); }},
      {"camera photo", 16 << 10,
       [](int i, const Fixture&) {
         std::string cb = "cp" + std::to_string(i);
         return Attempt{{call("Camera", "captureImage", {cb, {{"filename", "_doc/cam/"}}}, 1),
                         {{"world", "camera"}, {"shoot", true}}},
                        cb};
       },
       [](const Json& a) { return errorCode(a, -5) && says(a, "no space"); }},
      {"camera recording", 16 << 10,
       [](int i, const Fixture&) {
         std::string cb = "cr" + std::to_string(i);
         return Attempt{{call("Camera", "startVideoCapture", {cb, {{"videoCompress", false}}}, 1),
                         {{"world", "camera"}, {"shoot", true}}},
                        cb};
       },
       [](const Json& a) { return errorCode(a, -5) && says(a, "no space"); }},
      {"gallery pick", 16 << 10,
       [](int i, const Fixture&) {
         std::string cb = "gp" + std::to_string(i);
         return Attempt{{call("Gallery", "pick", {cb, {{"filter", "image"}}}, 1),
                         {{"world", "photos"}, {"pick", {"IMG_0001"}}}},
                        cb};
       },
       [](const Json& a) { return a.value("status", 0) == 2; }},
      {"image download", 1200 << 10,
       [](int i, const Fixture& f) {
         std::string cb = "id" + std::to_string(i);
         // The port is chosen by the system at run time, so the address is built from the fixture
         // for each attempt.
         std::string url = "http://127.0.0.1:" + std::to_string(f.port) + "/noise.png";
         return Attempt{{call("File", "getImageInfo", {cb, url, "_doc/dl/i" + std::to_string(i) + ".png"}, 1)}, cb};
       },
       [](const Json& a) { return errorCode(a, -1); }},
      {"push icon", 16 << 10,
       [](int i, const Fixture&) {
         // The call names no callback, and a refused icon does not stop the message from being
         // shown. The refusal can therefore be seen only on standard error, and one attempt has to
         // be enough.
         return Attempt{{call("Push", "createMessage", {"m" + std::to_string(i), Json::object(), {{"icon", "_www/noise.png"}}}, 1)},
                        ""};
       },
       nullptr, "is shown without: no space", 1},
      {"log", 64 << 10,
       [](int, const Fixture&) {
         // Twelve lines of 16 KiB make 192 KiB, twice the 64 KiB of room plus the 32 KiB
         // allowance, so the limit is reached even if the start used none of it.
         return Attempt{{call("Log", "logLevel", {"info", std::string(16 << 10, 'l')}, 1)}, ""};
       },
       nullptr, "the log file is not written: no space", 12},
  };
  return table;
}

// The parameter is an index into the table, not the row itself, which lets the name generator look
// up the same row.
class DiskBudget : public ::testing::TestWithParam<size_t> {};

TEST_P(DiskBudget, AWriterFillsTheBudgetAndIsRefusedWithItsOwnAnswer) {
  const Row& row = rows()[GetParam()];
  SCOPED_TRACE(row.writer);
  // Each row gets a fresh folder, sandbox and server, so no row's output counts against another's
  // budget.
  Fixture f;
  const std::string& sb = f.sb;
  // The sandbox is filled before the start (the walk at start counts it), leaving the
  // row its room and the program a little for what it writes as it starts.
  fs::create_directories(sb + "/Documents");
  // For "file write" the filler is 8388608 - 1228800 - 32768 = 7127040 bytes. A row's room must
  // stay below the budget less 32 KiB, or the unsigned subtraction wraps around. The temporary
  // stream closes at the end of the statement, so the file is complete before the program starts.
  std::ofstream(sb + "/Documents/filler.bin", std::ios::binary) << std::string(kBudget - row.room - (32 << 10), 'f');
  VorlandProcess p({"--stdio", "--app", f.app, "--sandbox", sb, "--disk-budget", "8M"});
  ASSERT_TRUE(p.started());

  bool refused = false;
  for (int i = 0; i < row.tries && !refused; ++i) {
    Attempt a = row.attempt(i, f);
    for (const Json& line : a.lines) p.send(line.dump());
    if (a.callback.empty()) {
      // Nothing answers: a synchronous call behind it shows the program went on.
      p.send(R"({"id":900,"feature":"Storage","action":"getLength","args":[],"sync":true})");
      Json done = nextLine(p, [](const Json& j) { return j.value("id", 0) == 900; });
      ASSERT_FALSE(done.is_null()) << p.errors();
      // Checked only after the synchronous answer has arrived, so that the program has had the
      // chance to work through the attempt before its errors are searched.
      refused = p.errors().find(row.refusedOnStderr) != std::string::npos;
      continue;
    }
    // Waits for this attempt's own callback, so answers to preparing calls such as "mk" or "bl"
    // are not taken for it.
    Json answer = nextLine(p, [&](const Json& j) { return j.value("callback", "") == a.callback; });
    ASSERT_FALSE(answer.is_null()) << "attempt " << i << " was not answered\n" << p.errors();
    // Status 1 means the output still fitted, so the next attempt takes up more of the room.
    if (answer.value("status", 0) == 1) continue;
    // The first answer that is not a success must be the refusal the row describes. Any other
    // error ends the test at once instead of counting as a full disk.
    ASSERT_TRUE(row.refused(answer)) << "attempt " << i << ": " << answer.dump();
    refused = true;
  }
  EXPECT_TRUE(refused) << "never refused in " << row.tries << " attempts\n" << p.errors();
  // Measured while the program is still running, and again after it has ended, so that anything
  // written on the way out is counted too.
  EXPECT_LE(folderBytes(sb), kBudget);

  // The program keeps answering, and ends as asked.
  p.send(R"({"id":901,"feature":"Cache","action":"calculate","args":["after"],"await":"after"})");
  // A successful answer here shows that a refused write did not leave the program unable to serve
  // a different feature.
  Json after = nextLine(p, [](const Json& j) { return j.value("callback", "") == "after"; });
  EXPECT_EQ(after.value("status", 0), 1) << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
  EXPECT_LE(folderBytes(sb), kBudget);
  // Nothing half-written: no hidden file beside a name, no empty name reserved for an
  // output that was refused.
  for (const auto& e : fs::recursive_directory_iterator(sb)) {
    if (!e.is_regular_file()) continue;
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    // Empty files count as leftovers only below a doc folder; elsewhere in the sandbox they are
    // accepted.
    if (e.path().string().find("/doc/") != std::string::npos) {
      EXPECT_GT(e.file_size(), 0u) << e.path() << " was left empty";
    }
  }
}

// The range follows the table's size, so a new row becomes a test without any change here.
INSTANTIATE_TEST_SUITE_P(EveryWriter, DiskBudget, ::testing::Range<size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = rows()[info.param].writer;
                           for (char& c : name) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "file write" becomes "file_write". Writers must still
                             // differ after this replacement, because test names have to be
                             // unique.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
