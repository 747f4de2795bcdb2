// The document chooser with a scripted user at the document picker.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/channel/LMRPageChannel.h"
#include "platform/ui/UIDocumentPickerViewController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/file/testing/FileTestApp.h"

namespace fs = std::filesystem;

namespace {

// The simulated UI is global, so it is reset on both sides of a test. The fixture declares reset_
// ahead of root_ and window_: members are built in order and destroyed in reverse, so the first
// reset runs before those two exist and the second after the fixture has let go of them.
struct UIReset {
  UIReset() { vor::resetUIForTesting(); }
  ~UIReset() { vor::resetUIForTesting(); }
};

// Tests go through choose(), pick() and answers() in that order. An ASSERT inside a helper returns
// only from the helper, so a test checks picker() again before it uses the pointer.
class KXFileChooserTest : public FileTestApp {
 protected:
  KXFileChooserTest() {
    window_->setRootViewController(root_.get());
    window_->makeKeyAndVisible();
    t_.core()->setPersentViewController(root_.get());
    t_.app()->mainFrame();
  }

  // The second drain is needed because moving the clock on by a second can make timers due whose
  // work is queued only then.
  void settle() {
    t_.loop().runUntilIdle();
    t_.loop().advance(vor::seconds(1));
    t_.loop().runUntilIdle();
  }
  // Asks for a choice; the picker is then on top.
  void choose(const std::string& cb, const vor::Json& options) {
    auto r = t_.call("File", "chooseFile", vor::Json::array({cb, options}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    settle();
  }
  // Null when no dialog is on top, and also when the top one is of another type. It is looked up
  // afresh at each use because a picker leaves once it is answered.
  UIDocumentPickerViewController* picker() {
    return dynamic_cast<UIDocumentPickerViewController*>(vor::SimulatedUser::topDialog(keep_));
  }
  // No value stands for a picker that reports without a list, which is not the same as a cancel.
  // The loop is not run here; answers() does the waiting.
  void pick(const std::optional<std::vector<std::string>>& urls) {
    UIDocumentPickerViewController* p = picker();
    ASSERT_NE(p, nullptr) << "no document picker is shown";
    auto r = p->simulatePickDocuments(urls);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // The choice's answers once one came (and the loop settled after it).
  std::vector<LMRPageAnswer> answers(const std::string& cb) {
    // The wait ends at the first answer or at kHangBound, so a lost answer gives an empty list
    // instead of a hang. Settling afterwards lets a wrong second answer arrive, which gives the
    // tests' check for exactly one its meaning.
    t_.loop().runUntil([&] { return t_.sink().countFor(cb) > 0; }, kHangBound);
    settle();
    return t_.sink().answersFor(cb);
  }
  std::string document(const std::string& relative, const std::string& bytes) {
    put(outside_ / relative, bytes);
    // The path is joined as it is, without percent-encoding, so a name with a space needs its URL
    // written by hand, as the first test does.
    return "file://" + (outside_ / relative);
  }
  std::set<std::string> downloads() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(downloads_)) names.insert(e.path().filename().string());
    return names;
  }

  UIReset reset_;
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UIWindow> window_ = rt::make<UIWindow>();
  rt::Ref<rt::Object> keep_;
};

TEST_F(KXFileChooserTest, OneDocumentIsCopiedIntoTheDownloads) {
  choose("c1", vor::Json::object());
  ASSERT_NE(picker(), nullptr);
  EXPECT_FALSE(picker()->allowsMultipleSelection());
  EXPECT_EQ(picker()->documentPickerMode(), UIDocumentPickerModeOpen);
  ASSERT_EQ(picker()->documentTypes().size(), 12u);
  EXPECT_EQ(picker()->documentTypes().front(), "public.content");
  // A second document needs multiple selection.
  EXPECT_FALSE(picker()->simulatePickDocuments(std::vector<std::string>{"file:///a", "file:///b"}).ok());
  // A file of the same name is already there, so the copy has to take another name rather than
  // replace it.
  put(downloads_ + "/report 1.pdf", "older");
  document("in/report 1.pdf", "%PDF-1.4 bytes");
  // The URL has %20 where the name on disk has a space, so the path must be decoded before the
  // document is opened.
  pick(std::vector<std::string>{"file://" + (outside_ / "in/report%201.pdf")});
  auto a = answers("c1");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  ASSERT_EQ(a[0].message["files"].size(), 1u);
  std::string path = a[0].message["files"][0];
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(downloads_));
  EXPECT_NE(path, downloads_ + "/report 1.pdf");  // the older file stays
  EXPECT_EQ(contents(path), "%PDF-1.4 bytes");
  EXPECT_EQ(contents(downloads_ + "/report 1.pdf"), "older");
  EXPECT_EQ(picker(), nullptr);  // the picker left
}

TEST_F(KXFileChooserTest, SeveralDocumentsOfOneNameAllStayAndAnswerOnce) {
  std::string binary;
  // 31 is odd, so the low byte runs through all 256 values before it repeats: i = 8 gives 248, i =
  // 9 gives 279 - 256 = 23. Zero bytes are among them, and a copy that handled the data as text
  // could differ.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 31);
  choose("c1", {{"multiple", true}});
  ASSERT_TRUE(picker() && picker()->allowsMultipleSelection());
  pick(std::vector<std::string>{document("a/note.txt", "first"), document("b/note.txt", "second"),
                                document("c/data.bin", binary)});
  auto a = answers("c1");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  auto files = a[0].message["files"];
  ASSERT_EQ(files.size(), 3u);
  std::set<std::string> distinct(files.begin(), files.end());
  EXPECT_EQ(distinct.size(), 3u);
  EXPECT_EQ(contents(files[0]), "first");
  EXPECT_EQ(contents(files[1]), "second");
  EXPECT_EQ(contents(files[2]), binary);
  for (const auto& f : files) EXPECT_EQ(fs::path(f.get<std::string>()).parent_path(), fs::path(downloads_));
}

TEST_F(KXFileChooserTest, CancelledEmptyAndFailedChoicesAnswerOneError) {
  // The documents in the rows are written while the table is built, before the first choice opens.
  // The two mixed rows differ in order: with the bad document second, the good one may be copied
  // already and then has to be removed again.
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> urls;  // nothing: the user cancels
    bool cancel;
    int code;
    const char* message;
  } cases[] = {
      {"cancelled", std::nullopt, true, 3, "Cancel"},
      {"the picker gave nothing", std::nullopt, false, 10, "Execution error"},
      {"a cloud document", std::vector<std::string>{"https://cloud.example/doc.txt"}, false, 10, "Execution error"},
      {"one of two unreadable",
       std::vector<std::string>{"file:///nonexistent/vor/x.txt", document("ok.txt", "fine")}, false, 10,
       "Execution error"},
      {"the second of two unreadable",
       std::vector<std::string>{document("ok2.txt", "fine"), "file:///nonexistent/vor/y.txt"}, false, 10,
       "Execution error"},
      {"a folder", std::vector<std::string>{"file://" + outside_.path()}, false, 10, "Execution error"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id for each case, e1 to e6, since the sink keeps earlier answers and they are looked
    // up by id.
    std::string cb = "e" + std::to_string(++n);
    choose(cb, {{"multiple", true}});
    ASSERT_NE(picker(), nullptr);
    if (c.cancel) {
      ASSERT_TRUE(picker()->simulateCancel().ok());
    } else {
      pick(c.urls);
    }
    auto a = answers(cb);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 2);
    EXPECT_EQ(a[0].message, (vor::Json{{"code", c.code}, {"message", c.message}}));
    // A failed choice leaves none of its copies behind.
    EXPECT_TRUE(downloads().empty());
  }
}

TEST_F(KXFileChooserTest, TheGivenNameIsKeptSafeAndReused) {
  put(outside_ / "doc.txt", "one");
  choose("n1", {{"filename", "../../escape.txt"}});
  pick(std::vector<std::string>{"file://" + (outside_ / "doc.txt")});
  auto first = answers("n1");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].status, 1) << first[0].text;
  // Only the last component of ../../escape.txt counts, so the copy lands directly in the
  // downloads.
  EXPECT_EQ(first[0].message["files"][0], downloads_ + "/escape.txt");
  EXPECT_FALSE(fs::exists(fs::path(downloads_).parent_path().parent_path() / "escape.txt"));

  // Without a name the earlier one is used again; the first copy stays.
  choose("n2", {{"multiple", true}});
  // Both documents take the remembered name, not x.txt or y.txt. As escape.txt is taken, a number
  // goes before the extension and counts up in the order picked: (1) holds "two", (2) holds
  // "three".
  pick(std::vector<std::string>{document("x.txt", "two"), document("y.txt", "three")});
  auto second = answers("n2");
  ASSERT_EQ(second.size(), 1u);
  ASSERT_EQ(second[0].status, 1) << second[0].text;
  EXPECT_EQ(second[0].message["files"], (vor::Json{downloads_ + "/escape(1).txt", downloads_ + "/escape(2).txt"}));
  EXPECT_EQ(contents(downloads_ + "/escape.txt"), "one");
  EXPECT_EQ(contents(downloads_ + "/escape(1).txt"), "two");
  EXPECT_EQ(contents(downloads_ + "/escape(2).txt"), "three");
}

// Two choices open at once: each answers its own callback.
TEST_F(KXFileChooserTest, EachChoiceAnswersItsOwnCallback) {
  choose("first", vor::Json::object());
  // The second picker opens above the first, so pick() reaches the later choice and the earlier
  // one stays open below.
  choose("second", vor::Json::object());
  pick(std::vector<std::string>{document("s.txt", "s")});
  auto second = answers("second");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].status, 1);
  EXPECT_TRUE(t_.sink().answersFor("first").empty());
  ASSERT_NE(picker(), nullptr);
  ASSERT_TRUE(picker()->simulateCancel().ok());
  auto first = answers("first");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].message["code"], 3);
  EXPECT_EQ(t_.sink().answersFor("second").size(), 1u);
}

TEST_F(KXFileChooserTest, HostileCallsAreAnsweredOrIgnoredSafely) {
  // Options of the wrong type count as none; the choice still works.
  choose("h1", vor::Json::array({1, 2}));
  ASSERT_NE(picker(), nullptr);
  EXPECT_FALSE(picker()->allowsMultipleSelection());
  pick(std::vector<std::string>{document("h.txt", "h")});
  EXPECT_EQ(answers("h1").at(0).status, 1);
  // A synchronous call of the action runs it on the main thread as usual.
  auto sync = t_.call("File", "chooseFile", vor::Json::array({"h2", vor::Json::object()}), true);
  ASSERT_TRUE(sync.ok());
  settle();
  ASSERT_NE(picker(), nullptr);
  ASSERT_TRUE(picker()->simulateCancel().ok());
  EXPECT_EQ(answers("h2").at(0).message["code"], 3);
  // No callback id: nothing is answered, nothing breaks.
  choose("", vor::Json::object());
  ASSERT_NE(picker(), nullptr);
  pick(std::vector<std::string>{document("h3.txt", "h3")});
  // With no callback to wait for, the copy itself is the signal. Comparing the contents avoids
  // stopping at a file that exists but is not complete.
  EXPECT_TRUE(t_.loop().runUntil([&] { return contents(downloads_ + "/h3.txt") == "h3"; }, kHangBound));
  settle();
}

// A picker asked while the window is still busy with a transition counts at once.
TEST_F(KXFileChooserTest, APickRightAfterTheAskReachesThePicker) {
  auto other = rt::make<UIViewController>();
  root_->presentViewController(other.get(), true, nullptr);
  settle();
  root_->dismissViewControllerAnimated(true, nullptr);  // still running below
  // Called directly instead of through choose(), whose settle() would let the dismissal finish and
  // remove the overlap this test is about.
  auto r = t_.call("File", "chooseFile", vor::Json::array({"q1", vor::Json::object()}));
  ASSERT_TRUE(r.ok());
  pick(std::vector<std::string>{document("q.txt", "quick")});
  auto a = answers("q1");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 1) << a[0].text;
  EXPECT_EQ(picker(), nullptr);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// The simulated user through the page channel.
TEST_F(KXFileChooserTest, DocumentsWorldEvents) {
  std::vector<vor::Json> out;
  auto channel = std::make_shared<LMRPageChannel>([&](const std::string& line) { out.push_back(vor::Json::parse(line)); });
  // From here answers arrive in `out` as parsed lines, so the test reads them there and not
  // through answers().
  t_.app()->setPageSink(channel);
  auto feed = [&](const std::string& line) {
    channel->handleLine(line);
    settle();
  };
  std::string url = document("w.txt", "world");
  // Only the first line is well formed and gets as far as looking for a picker. The other three
  // are refused for their form although no picker is shown either, so the form is checked first.
  struct Refusal {
    std::string line;
    std::string error;
  } refusals[] = {
      {R"({"id":1,"world":"documents","cancel":true})", "no document picker is shown"},
      {R"({"id":2,"world":"documents"})", "a documents line does one of \"pick\" and \"cancel\""},
      {R"({"id":3,"world":"documents","pick":[1]})", "\"pick\" must be a document URL, a list of them, or null"},
      {R"({"id":4,"world":"documents","cancel":false})", "\"cancel\" must be true"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.line);
    out.clear();
    feed(r.line);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["error"], r.error);
  }
  out.clear();
  feed(R"({"feature":"File","action":"chooseFile","args":["w1",{}]})");
  // The refusal is the only line written: the chooseFile call before it has no id and gives no
  // reply. The picker stays open, and the next line picks from it.
  feed(R"({"id":5,"world":"documents","pick":[")" + url + R"(",")" + url + R"("]})");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["error"], "the document picker takes one document (multiple selection is off)");
  out.clear();
  feed(R"({"world":"documents","pick":")" + url + R"("})");
  t_.loop().runUntil([&] { return !out.empty(); }, kHangBound);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["callback"], "w1");
  // The plain name shows that the refused pick left no copy; an earlier w.txt would have forced a
  // numbered name.
  EXPECT_EQ(out[0]["message"]["files"], vor::Json::array({downloads_ + "/w.txt"}));
}

}  // namespace
