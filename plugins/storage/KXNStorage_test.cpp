/*
 * Runs the Storage feature, served by KXNStorage, inside a test application and compares the exact
 * text its calls answer with. A call enters through the fixture, synchronously or with a callback
 * id, passes the plugin and reaches the StorageManager domain "testapp", which the tests also read
 * directly to see what was kept. That manager is shared by the whole process, so tests reset it to
 * imitate a new process and then start the plugin again to read the files back. Files put into the
 * data folder before such a start cover log replay, damaged stores, size limits and the carrying
 * over of two legacy files. The last two tests build their own application or context instead of
 * using the fixture.
 */
#include "plugins/storage/KXNStorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>

#include "core/app/LMRAppContext.h"
#include "core/data/QXDataCrypto.h"
#include "core/data/StorageManager.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"

namespace fs = std::filesystem;
using vor::Json;

namespace {

// Given to the application as storageLegacyKey and used by encipher() by default, so an archive
// enciphered here is one the plugin can read. The two have to stay equal, or the migration tests
// carry nothing over.
constexpr char kTestKey[] = "0123456789abcdef";

// Holds one application per test and clears the shared StorageManager on both sides of it, so that
// a domain loaded by one test is not seen by the next.
class KXNStorageTest : public ::testing::Test {
 protected:
  KXNStorageTest()
      : t_(Json{{"features", {{"Storage", "KXNStorage"}}}, {"settings", {{"storageLegacyKey", kTestKey}}}}) {
    // The manager outlives the fixture, so what an earlier test loaded has to be dropped before
    // this one puts its files in place.
    StorageManager::sharedManager().resetForTesting();
    // Several tests write files here before the plugin exists, so the folder must be there from
    // the beginning.
    fs::create_directories(dataPath());
  }
  // The body runs before t_ is destroyed, so the application still exists while background work
  // drains and the manager is reset.
  ~KXNStorageTest() override {
    // A store still being read in the background goes first: its folder goes with the test.
    (void)vor::waitGlobalQueuesIdle(vor::kTestHangBound);
    StorageManager::sharedManager().resetForTesting();
  }

  std::string dataPath() const { return t_.app()->appInfo()->dataPath(); }

  // A synchronous call's bytes; nothing for "no value".
  std::optional<std::string> sync(const std::string& action, std::optional<Json> args) {
    // The last argument asks for the synchronous form. A call that fails is reported here and then
    // reads as no value, so a case that expects no value cannot hide the error.
    auto r = t_.call("Storage", action, std::move(args), true);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : std::nullopt;
  }
  // The answer text an asynchronous call gave on `callback`, or "" for none. The store
  // is read first (a start reads it off the main thread), so the call runs at once.
  std::string async(const std::string& action, std::optional<Json> args, const std::string& callback) {
    // The order matters: create the plugin, wait for its store through keys(), then drain the
    // loop, so that work left over from the creation cannot add an answer after the count below is
    // taken.
    plugin();
    (void)keys();
    t_.loop().runUntilIdle();
    // The sink still holds the answers of earlier calls on the same callback, so only a growth in
    // their number counts. With two before and two after, the result is ""; with three after, it
    // is the text of the third.
    size_t before = t_.sink().answersFor(callback).size();
    auto r = t_.call("Storage", action, std::move(args));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    auto answers = t_.sink().answersFor(callback);
    return answers.size() > before ? answers.back().text : std::string();
  }
  // The plugin is looked up by frame id, so the main frame is asked for first. The cast is a
  // static one and relies on the features setting above naming KXNStorage for "Storage".
  rt::Ref<KXNStorage> plugin() {
    t_.app()->mainFrame();
    auto p = t_.app()->feature()->pluginFor("Storage", t_.mainFrameID());
    EXPECT_TRUE(p.ok());
    return rt::static_ref_cast<KXNStorage>(*p);
  }
  // A new start of the plugin; returns once the store is read and migrated.
  void start() {
    // The hook is called directly on the plugin in place, so a test can repeat a start without
    // building another application; keys() then waits for the read.
    plugin()->onAppStarted(Json::object());
    (void)keys();
  }
  // Asks the domain itself, past the plugin, and turns "no keys" into an empty list. The order is
  // that of storing, not of the alphabet: a migration that adds k1 and k2 to p is expected to give
  // p, k1, k2.
  std::vector<std::string> keys() {
    return StorageManager::sharedManager().storageWithDomain("testapp")->getAllKeys().value_or(std::vector<std::string>{});
  }
  // Gives the bare value, without the "string:" that the plugin's getItem puts before it.
  std::optional<std::string> stored(const std::string& key) {
    return StorageManager::sharedManager().storageWithDomain("testapp")->getItem(key);
  }
  // Binary mode leaves ciphers and binary property lists as they are. The stream is a temporary,
  // so the file is flushed and closed when the statement ends and a start may follow directly.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dataPath() + "/" + name, std::ios::binary) << bytes;
  }
  bool exists(const std::string& name) { return fs::exists(dataPath() + "/" + name); }

  LMRTestApplication t_;
};

// Compared as whole text, so the order of the fields and the empty message object are part of what
// is checked.
const std::string kOK = R"({"status":1,"message":{},"keepCallback":false})";
// The same answer stands for unusable arguments, for a missing key and for a write that fails or
// is refused, so tests also look at the keys or the log.
const std::string kFailed = R"({"status":2,"message":{"code":-1,"message":"failed"},"keepCallback":false})";

// The rows share one store and run from top to bottom, each relying on what the earlier ones left.
// A row added in the middle can shift the lengths and indexes expected below it.
TEST_F(KXNStorageTest, SynchronousActionsInOrder) {
  struct Case {
    const char* action;
    // No value passes no argument list at all, which is not the same as an empty one: clear
    // without a list answers nothing and leaves the one key in place, clear with an empty array
    // answers true and empties the store.
    std::optional<Json> args;
    // No value means the call succeeded without returning anything, which differs from the texts
    // "null:" and "null".
    std::optional<std::string> result;
  };
  const std::optional<std::string> none;
  // A found value is answered behind "string:", so a stored "null:" comes back as "string:null:"
  // and is not taken for a missing key. The index of key is read leniently: "1" and 1.9 both give
  // index 1, which is "n", an object or nothing gives 0, and -1 or 2 is outside the two keys and
  // gives null. SyncexecMethod takes the action's name and then its arguments, which must be an
  // array; a bare "n" there yields no value.
  const Case cases[] = {
      {"getAllKeys", Json::array(), "[]"},
      {"setItem", Json{"a", "1"}, "true"},
      {"setItem", Json{"n", "null:"}, "true"},
      {"setItem", Json{"x", 5}, "false"},
      {"setItem", Json{5, "x"}, "false"},
      {"setItem", Json{"only"}, "false"},
      {"setItem", std::nullopt, none},
      {"getItem", Json{"a"}, "string:1"},
      {"getItem", Json{"missing"}, "null:"},
      {"getItem", Json{"n"}, "string:null:"},
      {"getItem", Json{7}, "null:"},
      {"getItem", Json::array(), "null:"},
      {"getItem", std::nullopt, none},
      {"getLength", Json::array(), "2"},
      {"key", Json::array(), "\"a\""},
      {"key", Json{"1"}, "\"n\""},
      {"key", Json{1.9}, "\"n\""},
      {"key", Json{-1}, "null"},
      {"key", Json{2}, "null"},
      {"key", Json::array({Json::object()}), "\"a\""},
      {"getAllKeys", std::nullopt, R"(["a","n"])"},
      {"SyncexecMethod", Json{"getItem", {"n"}}, "string:null:"},
      {"SyncexecMethod", Json{"getItemAsync", {"cb", "a"}}, "1"},
      {"SyncexecMethod", Json{"getLength", Json::array()}, "2"},
      {"SyncexecMethod", Json{"removeItemAsync", {"cb", "a"}}, none},
      {"SyncexecMethod", Json{"getItem"}, none},
      {"SyncexecMethod", Json{"getItem", "n"}, none},
      {"SyncexecMethod", Json{"nothing", Json::array()}, none},
      {"SyncexecMethod", Json{"getItem:", {"n"}}, none},
      {"SyncexecMethod", Json{7, {"n"}}, none},
      {"getItem", Json{"a"}, "string:1"},
      {"removeItem", Json{5}, "false"},
      {"SyncexecMethod", Json{"removeItemASync", {"cb", "a"}}, "true"},
      {"getItem", Json{"a"}, "null:"},
      {"removeItem", Json{"n"}, "true"},
      {"removeItem", Json{"never"}, "true"},
      {"getLength", Json::array(), "0"},
      {"setItem", Json{"z", "ü\"\n"}, "true"},
      {"getItem", Json{"z"}, "string:ü\"\n"},
      {"clear", std::nullopt, none},
      {"getLength", Json::array(), "1"},
      {"clear", Json::array(), "true"},
      {"getAllKeys", Json::array(), "[]"},
  };
  // Several rows repeat an action, so the running number is what identifies a failing one.
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(sync(c.action, c.args), c.result) << "case " << i << ": " << c.action << " "
                                                << (c.args ? c.args->dump() : "nil");
    ++i;
  }
}

// One store runs through all the rows. The keys are compared after each, so a failed answer is
// also shown to have changed nothing.
TEST_F(KXNStorageTest, AsynchronousActionsAndTheirArgumentChecks) {
  struct Case {
    const char* action;
    std::optional<Json> args;
    std::string answer;  // "" when nothing is answered
    std::vector<std::string> keysAfter;
  };
  // The callback id comes first and the action's own arguments follow it; without a list there is
  // no callback to answer. getItemAsync fails for a stored "null:" just as for a missing key,
  // although the key stays. Removing the key 1, which is not text, answers success and changes
  // nothing. clearAsync wants a second argument, for which even null will do.
  const Case cases[] = {
      {"getAllKeysAsync", Json{"c"}, R"({"status":1,"message":{"keys":[]},"keepCallback":false})", {}},
      {"setItemAsync", Json{"c"}, kFailed, {}},
      {"setItemAsync", Json{"c", "k"}, kFailed, {}},
      {"setItemAsync", Json{"c", "k", 5}, kFailed, {}},
      {"setItemAsync", Json{"c", "k", "v"}, kOK, {"k"}},
      {"setItemAsync", Json{"c", "n", "null:"}, kOK, {"k", "n"}},
      {"setItemAsync", std::nullopt, "", {"k", "n"}},
      {"getItemAsync", Json{"c", "k"}, R"({"status":1,"message":{"data":"v"},"keepCallback":false})", {"k", "n"}},
      {"getItemAsync", Json{"c", "n"}, kFailed, {"k", "n"}},
      {"getItemAsync", Json{"c", "missing"}, kFailed, {"k", "n"}},
      {"getItemAsync", Json{"c", 3}, kFailed, {"k", "n"}},
      {"getItemAsync", Json{"c"}, kFailed, {"k", "n"}},
      {"getAllKeysAsync", Json{"c"}, R"({"status":1,"message":{"keys":["k","n"]},"keepCallback":false})", {"k", "n"}},
      {"removeItemAsync", Json{"c"}, kFailed, {"k", "n"}},
      {"removeItemAsync", Json{"c", 1}, kOK, {"k", "n"}},
      {"removeItemAsync", Json{"c", "n"}, kOK, {"k"}},
      {"clearAsync", Json{"c"}, kFailed, {"k"}},
      {"clearAsync", std::nullopt, "", {"k"}},
      {"clearAsync", Json{"c", nullptr}, kOK, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(async(c.action, c.args, "c"), c.answer) << "case " << i << ": " << c.action;
    EXPECT_EQ(keys(), c.keysAfter) << "case " << i << ": " << c.action;
    ++i;
  }
}

// A key or value that is not text is stored in neither form, and both say so: false, or
// the error answer; the system log says why.
TEST_F(KXNStorageTest, AValueThatIsNotTextIsNotStoredAndTheLogSaysWhy) {
  struct Case {
    // Chooses the form of the call. Asynchronous lists begin with the callback id, so key and
    // value stand one place further back in them.
    bool async;
    Json args;
    const char* line;
  };
  // Each row spoils a single argument. The expected line names the action, whether key or value
  // was at fault and the JSON type that was found, with "missing" for an absent one.
  const Case cases[] = {
      {true, Json{"c", "n", 5}, "storage: setItemAsync stored nothing: the value is number, not a string"},
      {false, Json{"n", 5}, "storage: setItem stored nothing: the value is number, not a string"},
      {true, Json{"c", {1}, "v"}, "storage: setItemAsync stored nothing: the key is array, not a string"},
      {false, Json{"n"}, "storage: setItem stored nothing: the value is missing, not a string"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    if (c.async) {
      EXPECT_EQ(async("setItemAsync", c.args, "c"), kFailed);
    } else {
      EXPECT_EQ(sync("setItem", c.args), "false");
    }
    // Has to end before the next row begins, since gtest allows one capture of stderr at a time.
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.line), std::string::npos) << c.args.dump() << ": " << log;
    EXPECT_TRUE(keys().empty()) << c.args.dump();
  }
}

// Called this way the action returns no value, yet its callback has been answered by the time the
// call returns, without the test running the loop in between.
TEST_F(KXNStorageTest, AsynchronousActionsCalledSynchronouslyRunOnTheMainThread) {
  // Without the plugin made and its store read, the action could still be waiting for the read
  // when the answers are counted.
  plugin();
  (void)keys();
  EXPECT_EQ(sync("setItemAsync", Json{"c", "k", "v"}), std::nullopt);
  auto answers = t_.sink().answersFor("c");
  // Fatal, because the lines below index the first answer.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
  EXPECT_EQ(stored("k"), "v");
}

// Mixes both forms of writing with a key that is set and removed again, so reading back must apply
// the changes in order or "gone" would return.
TEST_F(KXNStorageTest, WritesPersistAtOnceAndSurviveANewStart) {
  sync("setItem", Json{"a", "1"});
  async("setItemAsync", Json{"c", "b", "2"}, "c");
  sync("setItem", Json{"gone", "x"});
  sync("removeItem", Json{"gone"});
  // The file is named after the domain; its log has the same name with ".log" added.
  std::string file = dataPath() + "/localStorage_testapp.json";
  ASSERT_TRUE(fs::exists(file));

  // A fresh process that never folded its log: nothing in memory, the snapshot and the
  // log read back in order.
  StorageManager::sharedManager().resetForTesting();
  start();
  EXPECT_EQ(sync("getAllKeys", Json::array()), R"(["a","b"])");
  EXPECT_EQ(sync("getItem", Json{"b"}), "string:2");

  // At the end the log is folded: the snapshot alone holds the store.
  sync("setItem", Json{"c", "3"});
  StorageManager::sharedManager().serializeAll();
  EXPECT_FALSE(fs::exists(file + ".log"));
  std::ifstream in(file);
  // Compared as parsed JSON, so the layout of the file may change without breaking the test.
  EXPECT_EQ(Json::parse(in), (Json{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
}

TEST_F(KXNStorageTest, AChangeIsAppendedNotTheWholeStoreRewritten) {
  std::string file = dataPath() + "/localStorage_testapp.json";
  sync("setItem", Json{"first", "1"});
  // Folds what is there, so that the log counted below holds no lines from before the loop.
  StorageManager::sharedManager().serializeAll();
  auto snapshot = fs::last_write_time(file);
  // A file replaced by renaming another over it gets a different inode, which shows a rewrite even
  // when the modification time is too coarse to do so. A path that cannot be looked up gives 0.
  auto inode = [](const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  ino_t before = inode(file);
  // 500 sets and the one removal after them make the 501 lines expected below, one for each
  // change.
  for (int i = 0; i < 500; ++i) sync("setItem", Json{"k" + std::to_string(i), std::string(20, 'v')});
  sync("removeItem", Json{"k0"});
  // The snapshot stayed as it was; the changes are lines of the log.
  EXPECT_EQ(inode(file), before);
  EXPECT_EQ(fs::last_write_time(file), snapshot);
  std::ifstream log(file + ".log");
  size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_EQ(lines, 501u);

  // A log larger than its threshold and than twice the snapshot is folded into it.
  std::string big(64 << 10, 'x');
  // Sets one key to 64 KiB again and again, so the log grows by a whole value each time while the
  // live content does not. The loop runs until the values alone exceed the threshold: were that 1
  // MiB, n would go from 0 to 16, which is 17 writes.
  for (uint64_t n = 0; n * big.size() <= StorageDomain::kCompactLogBytes; ++n) sync("setItem", Json{"big", big});
  EXPECT_NE(inode(file), before);
  // The fold may have taken the log away or later changes may have begun a new one, so a missing
  // file counts as size 0.
  EXPECT_LT(fs::exists(file + ".log") ? fs::file_size(file + ".log") : 0, StorageDomain::kCompactLogBytes);
  StorageManager::sharedManager().resetForTesting();
  start();
  // "first", k1 to k499 and "big" make 1 + 499 + 1 = 501 keys.
  EXPECT_EQ(sync("getLength", Json::array()), "501");
  EXPECT_EQ(sync("getItem", Json{"k0"}), "null:");
}

TEST_F(KXNStorageTest, ATornLastChangeIsDroppedAndTheRestKept) {
  write("localStorage_testapp.json", R"({"a":"1"})");
  // One JSON array per line, the last without its closing quote, bracket and newline, as an append
  // cut off half way would leave it. Applied to {"a":"1"}, the first line adds b, the second drops
  // a and the torn one is ignored, so b alone remains.
  write("localStorage_testapp.json.log", "[\"set\",\"b\",\"2\"]\n[\"remove\",\"a\"]\n[\"set\",\"c\",\"3");
  StorageManager::sharedManager().resetForTesting();
  start();
  EXPECT_EQ(keys(), (std::vector<std::string>{"b"}));
  // The log must not stay with its broken end, or later changes would be appended behind the torn
  // line.
  EXPECT_FALSE(exists("localStorage_testapp.json.log"));
}

// A change that does not reach the disk is said, and the store keeps what the disk has.
TEST_F(KXNStorageTest, AWriteThatFailsAnswersTheErrorForm) {
  // The one entry that reaches the disk; it has to read "old" after every row, whatever the row
  // tried.
  sync("setItem", Json{"kept", "old"});
  std::string log = dataPath() + "/localStorage_testapp.json.log";
  struct Case {
    const char* action;
    Json args;
    bool sync;
    std::string answer;
  };
  // A synchronous call reports the failed write as false, also when SyncexecMethod runs
  // setItemAsync, while the asynchronous form answers with kFailed on its callback.
  const Case cases[] = {
      {"setItem", Json{"new", "v"}, true, "false"},
      {"setItem", Json{"kept", "changed"}, true, "false"},
      {"removeItem", Json{"kept"}, true, "false"},
      {"clear", Json::array(), true, "false"},
      {"SyncexecMethod", Json{"setItem", {"new", "v"}}, true, "false"},
      {"SyncexecMethod", Json{"setItemAsync", {"cb", "new", "v"}}, true, "false"},
      {"setItemAsync", Json{"c", "new", "v"}, false, kFailed},
      {"removeItemAsync", Json{"c", "kept"}, false, kFailed},
      {"clearAsync", Json{"c", nullptr}, false, kFailed},
  };
  {
    // A change is appended to the log, so failing writes to that file alone is enough. The
    // enclosing block ends the fault before the store is read again.
    vor::ScopedFileFault full(vor::FileOp::Write, log, ENOSPC);
    for (const Case& c : cases) {
      std::string got = c.sync ? sync(c.action, c.args).value_or("<none>") : async(c.action, c.args, "c");
      EXPECT_EQ(got, c.answer) << c.action << " " << c.args.dump();
      EXPECT_EQ(keys(), (std::vector<std::string>{"kept"})) << c.action;
      // Memory is checked as well as the answer: a change applied there before its write failed
      // must not remain visible.
      EXPECT_EQ(stored("kept"), "old") << c.action;
    }
  }
  StorageManager::sharedManager().resetForTesting();
  start();
  EXPECT_EQ(keys(), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(sync("setItem", Json{"new", "v"}), "true");
}

TEST_F(KXNStorageTest, ADamagedStoreFileIsKeptAsideNotOverwritten) {
  std::string file = dataPath() + "/localStorage_testapp.json";
  // The closing brace is missing, so the snapshot does not parse.
  std::ofstream(file) << "{\"a\": 1";
  StorageManager::sharedManager().resetForTesting();
  start();
  EXPECT_EQ(sync("getLength", Json::array()), "0");
  // The set-aside copy has to equal the damaged bytes exactly, while the store itself starts
  // empty.
  std::ifstream in(file + ".corrupt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"a\": 1");
}

// A store never grows past what a start reads back: the change that would take it past
// its limit is refused with the error road, and every earlier key is there at the next
// start (a store written past the limit was read as empty and then wiped).
TEST_F(KXNStorageTest, AStorePastItsLimitIsRefusedAndKeptWholeAcrossAStart) {
  // At 64 KiB, values of 1000 bytes reach the limit after about 65 of them, and somewhat earlier
  // once keys and punctuation are added.
  StorageDomain::setMaxFileBytesForTesting(64 << 10);
  struct Restore {
    // Runs on every way out, the early return of a failed ASSERT included, because the limit is
    // static and would otherwise carry over into later tests.
    ~Restore() { StorageDomain::setMaxFileBytesForTesting(0); }
  } restore;
  const std::string value(1000, 'v');
  int accepted = 0;
  while (accepted < 200 && sync("setItem", Json{"k" + std::to_string(accepted), value}) == "true") ++accepted;
  // Bounds instead of an exact count, as that depends on the file's overhead. Staying below 200
  // shows that a refusal ended the loop and not its own cap.
  ASSERT_GT(accepted, 30);
  ASSERT_LT(accepted, 200);
  EXPECT_EQ(async("setItemAsync", Json{"c", "one more", value}, "c"), kFailed);
  EXPECT_EQ(sync("setItem", Json{"small", "s"}), "true");  // what fits still goes in
  StorageManager::sharedManager().resetForTesting();
  start();
  // The accepted keys, k0 and onwards, plus "small"; the refused ones are not counted.
  EXPECT_EQ(sync("getLength", Json::array()), std::to_string(accepted + 1));
  EXPECT_EQ(sync("getItem", Json{"k0"}), "string:" + value);
  EXPECT_EQ(sync("getItem", Json{"small"}), "string:s");
}

// A store that could not be read (here: larger than a start reads) is never written
// over: it is kept aside, the system log says so, and the domain starts without it.
TEST_F(KXNStorageTest, AStoreThatCouldNotBeReadIsKeptAsideNotOverwritten) {
  // The file written below holds ten values of 1000 bytes, well over 4 KiB.
  StorageDomain::setMaxFileBytesForTesting(4 << 10);
  struct Restore {
    ~Restore() { StorageDomain::setMaxFileBytesForTesting(0); }
  } restore;
  Json big = Json::object();
  for (int i = 0; i < 10; ++i) big["k" + std::to_string(i)] = std::string(1000, 'b');
  write("localStorage_testapp.json", big.dump());
  StorageManager::sharedManager().resetForTesting();
  // Spans the start and the first write, so the messages are found whichever of the two sets the
  // file aside.
  testing::internal::CaptureStderr();
  start();
  EXPECT_EQ(sync("setItem", Json{"new", "n"}), "true");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("localStorage_testapp.json could not be read"), std::string::npos) << err;
  EXPECT_NE(err.find("kept as localStorage_testapp.json.unread"), std::string::npos) << err;
  std::ifstream aside(dataPath() + "/localStorage_testapp.json.unread");
  EXPECT_EQ(Json::parse(aside), big);
  // Nothing of the oversized store was taken over in part; the one key is that written after the
  // start.
  EXPECT_EQ(keys(), (std::vector<std::string>{"new"}));
}

// The store is read off the main thread: the plugin is made at once however long the
// read takes (a first synchronous call waited for its creation on the main thread and
// was answered "could not be created"); calls made meanwhile wait for the store and get
// what it holds, the main thread's asynchronous ones without blocking it.
TEST_F(KXNStorageTest, AStoreIsReadOffTheMainThreadAndTheFirstCallsWaitForIt) {
  write("localStorage_testapp.json", R"({"k":"stored"})");
  StorageManager::sharedManager().resetForTesting();
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  // The load waits on this gate, so the read stays unfinished for as long as the test wants. The
  // hook holds its own copy of the shared future.
  StorageDomain::setLoadGateForTesting([gate] { gate.wait(); });
  // The gate opens however the test ends: a held load must not outlive its folder.
  struct Restore {
    std::promise<void>& open;
    // Tells the destructor that the test has opened the gate itself, since a second set_value on
    // one promise throws.
    bool opened = false;
    ~Restore() {
      if (!opened) open.set_value();
      StorageDomain::setLoadGateForTesting(nullptr);
    }
  } restore{open};
  // Made on the main thread while the read is held.
  t_.app()->mainFrame();
  // Has to return while the load is held. If the read took place here, this line would wait for a
  // gate that only later code opens.
  auto made = t_.app()->feature()->pluginFor("Storage", t_.mainFrameID());
  ASSERT_TRUE(made.ok()) << made.error().message;
  // Accepted although the store is not there yet, and therefore still without an answer on the
  // next line.
  ASSERT_TRUE(t_.call("Storage", "getItemAsync", Json{"early", "k"}).ok());
  EXPECT_TRUE(t_.sink().answersFor("early").empty());
  std::optional<std::string> got;
  auto app = t_.app();
  // A synchronous call blocks until the store is read, so it gets a thread of its own and the main
  // thread stays free to open the gate.
  std::thread page([&] {
    LMRCallDispatcher::dispatch(app, {"Storage", "getItem", Json{"k"}, "testapp", LMRCallMode::Sync, "a test"},
                                [&](LMRCallResult r) {
                                  if (r.ok() && *r) got = **r;
                                });
  });
  open.set_value();
  restore.opened = true;
  // The thread has to be finished before got is read, as its call is what sets it.
  page.join();
  EXPECT_EQ(got, "string:stored");
  // The asynchronous answer needs the main loop, so the loop runs until it arrives or the bound is
  // reached.
  ASSERT_TRUE(t_.loop().runUntil([&] { return t_.sink().countFor("early") > 0; }, vor::kTestHangBound));
  EXPECT_EQ(t_.sink().answersFor("early").at(0).text, R"({"status":1,"message":{"data":"stored"},"keepCallback":false})");
}

// Four threads set 25 keys each under names that do not collide, such as t2-7, while the main
// thread keeps removing another key. A lost update would leave the final length below 4 * 25 =
// 100.
TEST_F(KXNStorageTest, SynchronousCallsFromOtherThreadsShareTheStoreSafely) {
  async("setItemAsync", Json{"c", "main", "1"}, "c");  // makes the plugin
  auto app = t_.app();
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([app, n] {
      for (int i = 0; i < 25; ++i) {
        LMRCallDispatcher::dispatch(
            app, {"Storage", "setItem", Json{"t" + std::to_string(n) + "-" + std::to_string(i), "v"}, "testapp",
                  LMRCallMode::Sync, "a test"},
            [](LMRCallResult) {});
        LMRCallDispatcher::dispatch(app, {"Storage", "getLength", Json::array(), "testapp", LMRCallMode::Sync, "a test"},
                                    [](LMRCallResult) {});
      }
    });
  }
  // Only the first round finds the key; the others remove one that is already gone and still
  // compete for the store.
  for (int i = 0; i < 25; ++i) async("removeItemAsync", Json{"c", "main"}, "c");
  for (auto& th : threads) th.join();
  EXPECT_EQ(sync("getLength", Json::array()), "100");
}

// --- migration -----------------------------------------------------------------------

std::string plistOf(const Json& value, vor::plist::Format format) {
  auto bytes = vor::plist::serialize(value, format);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

// The Json form of a property list UID, by which an archive's objects refer to each other through
// their index in $objects.
Json uid(int n) { return Json{{"$uid", n}}; }

// A keyed archive, as the platform writes it, of {"k1": "v1", "k2": NSMutableString "v2",
// "k3": 5, 7: "x"}: the number key can only be said in an archive.
Json legacyArchive() {
  Json cls = {{"$classname", "NSMutableDictionary"}, {"$classes", {"NSMutableDictionary", "NSDictionary", "NSObject"}}};
  Json strCls = {{"$classname", "NSMutableString"}, {"$classes", {"NSMutableString", "NSString", "NSObject"}}};
  // Positions are what count here. Object 1 is the dictionary, 2 to 5 are its keys, 6, 7, 9 and 10
  // its values, 8 and 11 the class descriptions. The value of k2 is object 7, which holds "v2" and
  // names 8 as its class. An element added in the middle shifts every number behind it.
  Json objects = Json::array({"$null",
                              {{"NS.keys", {uid(2), uid(3), uid(4), uid(5)}},
                               {"NS.objects", {uid(6), uid(7), uid(9), uid(10)}},
                               {"$class", uid(11)}},
                              "k1", "k2", "k3", 7, "v1",
                              {{"NS.string", "v2"}, {"$class", uid(8)}},
                              strCls, 5, "x", cls});
  // Decoding begins at $top, whose root leads to object 1.
  return {{"$version", 100000}, {"$archiver", "NSKeyedArchiver"}, {"$top", {{"root", uid(1)}}}, {"$objects", objects}};
}

std::string encipher(const std::string& plain, const std::string& key = kTestKey) {
  return qx_AESEncryptWithKey(plain, key).value_or(std::string());
}

TEST_F(KXNStorageTest, APropertyListCarriesOverItsStringEntriesInEitherFormat) {
  for (auto format : {vor::plist::Format::XML, vor::plist::Format::Binary}) {
    // The second round must begin like the first: with the store's file left in place, the keys
    // carried over from XML would hide a failure to read the binary form.
    StorageManager::sharedManager().resetForTesting();
    fs::remove(dataPath() + "/localStorage_testapp.json");
    // Here b is a number and c is binary data, so only a and d are text and carry over.
    write("storage.plist", plistOf(Json{{"a", "1"}, {"b", 2}, {"c", {{"$data", "AAE="}}}, {"d", "ü"}}, format));
    start();
    EXPECT_EQ(keys(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(stored("a"), "1");
    EXPECT_EQ(stored("d"), "ü");
    EXPECT_FALSE(exists("storage.plist"));
  }
}

// One start carries over one usable file, the property list before the archive, so the archive
// waits for the next start.
TEST_F(KXNStorageTest, BothLegacyFilesTakeTwoStarts) {
  write("storage.plist", plistOf(Json{{"p", "1"}}, vor::plist::Format::XML));
  write("egarotsn", encipher(plistOf(legacyArchive(), vor::plist::Format::Binary)));
  // start() would not do here: it makes the plugin, which is a start already, and then calls
  // onAppStarted for another, so both files could be gone.
  sync("getLength", Json::array());  // the plugin is made: the first start
  EXPECT_FALSE(exists("storage.plist"));
  EXPECT_TRUE(exists("egarotsn"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"p"}));

  start();
  EXPECT_FALSE(exists("egarotsn"));
  // Two of the archive's four entries are absent: k3 has a number for its value, and the key 7 is
  // not text.
  EXPECT_EQ(keys(), (std::vector<std::string>{"p", "k1", "k2"}));
  EXPECT_EQ(stored("k1"), "v1");
  EXPECT_EQ(stored("k2"), "v2");
  // Carried over for good: a later process reads them from the store's file.
  StorageManager::sharedManager().resetForTesting();
  start();
  EXPECT_EQ(keys(), (std::vector<std::string>{"p", "k1", "k2"}));
}

TEST_F(KXNStorageTest, ALegacyFileThatCannotBeUsedStaysAndCarriesNothing) {
  std::string archive = plistOf(legacyArchive(), vor::plist::Format::Binary);
  Json dangling = legacyArchive();
  // k1's value now refers to object 99, while the list ends at 11.
  dangling["$objects"][1]["NS.objects"][0] = uid(99);
  Json cycle = legacyArchive();
  // k1's value is now the dictionary itself, so a reader that followed references without keeping
  // track would not come to an end.
  cycle["$objects"][1]["NS.objects"][0] = uid(1);
  Json array = legacyArchive();
  // Object 2 is the text "k1", so the root is no longer a dictionary.
  array["$top"]["root"] = uid(2);
  std::string cipher = encipher(archive);
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
  };
  // The rows first spoil the cipher or its key, then encipher correctly something that holds no
  // usable dictionary, and end with two files for the property list, which is not enciphered.
  const Case cases[] = {
      {"truncated cipher", "egarotsn", cipher.substr(0, cipher.size() - 5)},
      {"garbled cipher", "egarotsn", std::string(cipher.size(), '\x5a')},
      {"empty file", "egarotsn", ""},
      {"another key", "egarotsn", encipher(archive, "fedcba9876543210")},
      {"plain archive", "egarotsn", archive},
      {"UID past $objects", "egarotsn", encipher(plistOf(dangling, vor::plist::Format::Binary))},
      {"cycle", "egarotsn", encipher(plistOf(cycle, vor::plist::Format::Binary))},
      {"root not a dictionary", "egarotsn", encipher(plistOf(array, vor::plist::Format::Binary))},
      {"enciphered text", "egarotsn", encipher("not a property list")},
      {"property list not a dictionary", "storage.plist", plistOf(Json{"a", "b"}, vor::plist::Format::XML)},
      {"not a property list", "storage.plist", "<?xml garbage"},
  };
  for (const Case& c : cases) {
    // An unusable file stays where it is, so both names are cleared or a row would also meet the
    // file of the one before.
    fs::remove(dataPath() + "/egarotsn");
    fs::remove(dataPath() + "/storage.plist");
    write(c.file, c.bytes);
    start();
    EXPECT_TRUE(keys().empty()) << c.what;
    EXPECT_TRUE(exists(c.file)) << c.what;
  }
}

TEST_F(KXNStorageTest, AMigrationIsStoredInOneWriteOrTheLegacyFileStays) {
  Json dict = Json::object();
  // With this many entries, a migration stored piece by piece could leave a part of them behind
  // when a write fails.
  for (int i = 0; i < 3000; ++i) dict["k" + std::to_string(i)] = "v" + std::to_string(i);
  write("storage.plist", plistOf(dict, vor::plist::Format::Binary));
  std::string file = dataPath() + "/localStorage_testapp.json";
  {
    // Both files of the store fail, so it does not matter whether a migration is written as a
    // snapshot or as log lines.
    vor::ScopedFileFault full(vor::FileOp::Write, file, ENOSPC);
    vor::ScopedFileFault fullLog(vor::FileOp::Write, file + ".log", ENOSPC);
    StorageManager::sharedManager().resetForTesting();
    start();
    // No keys and the legacy file still present: nothing was carried over by halves, and a later
    // start can repeat the whole.
    EXPECT_TRUE(keys().empty());
    EXPECT_TRUE(exists("storage.plist"));
  }
  StorageManager::sharedManager().resetForTesting();
  start();
  EXPECT_EQ(keys().size(), 3000u);
  EXPECT_EQ(stored("k2999"), "v2999");
  EXPECT_FALSE(exists("storage.plist"));
}

// The garbage stays in the folder, so if the archive had to wait for that file to go, it would
// never be carried over.
TEST_F(KXNStorageTest, AnUnusablePropertyListDoesNotHoldTheArchiveBack) {
  write("storage.plist", "garbage");
  write("egarotsn", encipher(plistOf(legacyArchive(), vor::plist::Format::Binary)));
  start();
  EXPECT_EQ(keys(), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_TRUE(exists("storage.plist"));
  EXPECT_FALSE(exists("egarotsn"));
}

TEST_F(KXNStorageTest, LinksInTheDataFolderAreNeverFollowed) {
  // Lies outside the data folder and holds both targets, one that a followed link would read from
  // and one it would write to.
  vor::TempDir outside;
  std::string secret = outside / "secret.plist";
  std::ofstream(secret) << plistOf(Json{{"stolen", "1"}}, vor::plist::Format::XML);
  std::string victim = outside / "victim.json";
  std::ofstream(victim) << "{}";
  fs::create_symlink(secret, dataPath() + "/storage.plist");
  StorageManager::sharedManager().resetForTesting();
  // create_symlink throws when the name is taken, so a store file already there has to go first.
  fs::remove(dataPath() + "/localStorage_testapp.json");
  fs::create_symlink(victim, dataPath() + "/localStorage_testapp.json");

  start();
  sync("setItem", Json{"k", "v"});
  // The target is a property list that would migrate normally, so the absent key shows that the
  // link was what stopped it.
  EXPECT_EQ(stored("stolen"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(dataPath() + "/storage.plist"));
  EXPECT_TRUE(fs::exists(secret));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
  // The store's own file replaced the link instead of writing through it.
  EXPECT_FALSE(fs::is_symlink(dataPath() + "/localStorage_testapp.json"));
}

TEST(KXNStorageKeyTest, WithoutAConfiguredKeyTheArchiveStays) {
  // Builds its own application because the fixture's settings contain storageLegacyKey.
  LMRTestApplication t(Json{{"features", {{"Storage", "KXNStorage"}}}});
  StorageManager::sharedManager().resetForTesting();
  std::string data = t.app()->appInfo()->dataPath();
  fs::create_directories(data);
  std::ofstream(data + "/egarotsn", std::ios::binary)
      << encipher(plistOf(legacyArchive(), vor::plist::Format::Binary));
  auto r = t.call("Storage", "getLength", Json::array(), true);
  ASSERT_TRUE(r.ok());
  // The call itself works without the key; the archive is neither carried over nor removed.
  EXPECT_EQ(*r, "0");
  EXPECT_TRUE(fs::exists(data + "/egarotsn"));
  StorageManager::sharedManager().resetForTesting();
}

// The app info gets a data path but no id, and the plugin is driven by hand in the order a host
// would use: context, onCreate, the action, onAppClose.
TEST(KXNStorageDomainTest, AnApplicationWithoutAnIdStoresUnderTheEmptyDomain) {
  vor::TempDir dir;
  vor::ScopedSandboxRoot root(dir.path());
  StorageManager::sharedManager().resetForTesting();
  auto info = rt::make<LMRAppInfo>();
  info->setDataPath(dir / "data");
  auto context = rt::make<LMRAppContext>();
  context->setAppInfo(info);
  auto plugin = rt::make<KXNStorage>();
  plugin->setAppContext(context.get());
  plugin->onCreate();
  auto set = rt::make<KXMethod>("Storage", "setItem", Json{"k", "v"}, "", true);
  EXPECT_EQ(LMRPluginResult::bytesOfSyncResult(plugin->setItem(set.get()).get()), "true");
  EXPECT_EQ(plugin->domain(), "");
  EXPECT_EQ(StorageManager::sharedManager().storageWithDomain("")->getItem("k"), "v");
  plugin->onAppClose();
  // The empty domain leaves nothing between the underscore and the extension.
  EXPECT_TRUE(fs::exists(dir / "data/localStorage_.json"));
  StorageManager::sharedManager().resetForTesting();
}

}  // namespace
