// The document chooser: the picker, copying the picked documents into the public
// downloads root, and the "documents" world event of the simulated user.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/channel/LMRPageChannel.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/URL.h"
#include "plugins/file/KXDocument.h"
#include "plugins/file/KXFile.h"
#include "plugins/file/KXFileSupport.h"

using namespace kxfile;

namespace {

// The local file a document URL names, if it names one.
std::optional<std::string> documentFilePath(const std::string& url) {
  // A plain absolute path is taken as it stands. One with an embedded NUL is refused because
  // open() reads a C string: "/a", NUL, "b" would open /a.
  if (!url.empty() && url[0] == '/') {
    if (url.find('\0') != std::string::npos) return std::nullopt;
    return url;
  }
  auto parsed = vor::URL::parse(url);
  if (!parsed || !parsed->isFileURL()) return std::nullopt;
  return parsed->filePath();
}

std::string documentName(const std::string& url) {
  std::string text = url;
  if (size_t cut = text.find_first_of("?#"); cut != std::string::npos) text.resize(cut);
  size_t slash = text.find_last_of('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  return vor::percentDecode(last).value_or(last);
}

// The simulated user at the document picker shown last.
std::optional<std::string> handleDocumentsWorldEvent(const vor::Json& line) {
  auto pick = line.find("pick");
  auto cancel = line.find("cancel");
  bool hasPick = pick != line.end(), hasCancel = cancel != line.end();
  if (hasPick == hasCancel) return "a documents line does one of \"pick\" and \"cancel\"";
  if (hasCancel && !(cancel->is_boolean() && cancel->get<bool>())) return "\"cancel\" must be true";
  // Three outcomes stay apart: nullopt for a null "pick", an empty list, and a list of URLs. A
  // single string becomes a list of one.
  std::optional<std::vector<std::string>> urls;
  if (hasPick && !pick->is_null()) {
    bool ok = pick->is_array() || pick->is_string();
    std::vector<std::string> list;
    if (pick->is_string()) list.push_back(pick->get<std::string>());
    for (const auto& u : pick->is_array() ? *pick : vor::Json::array()) {
      if (!u.is_string()) ok = false;
      else list.push_back(u.get<std::string>());
    }
    if (!ok) return "\"pick\" must be a document URL, a list of them, or null";
    urls = std::move(list);
  }
  rt::Ref<rt::Object> keep;
  vor::SimulatedDialog* top = vor::SimulatedUser::topDialog(keep);
  // The cast gives null both for no dialog and for a dialog of another kind on top, so they share
  // one message.
  auto* picker = dynamic_cast<UIDocumentPickerViewController*>(top);
  if (!picker) return std::string("no document picker is shown");
  auto done = hasCancel ? picker->simulateCancel() : picker->simulatePickDocuments(urls);
  if (!done) return done.error().message;
  return std::nullopt;
}

// The value itself isn't used here; its initializer runs at program start and registers the event
// as a side effect. The waiting form is given the same top-dialog test that the handler makes.
const bool registered = [] {
  LMRPageChannel::registerWorldEvent(
      "documents", handleDocumentsWorldEvent,
      LMRPageChannel::waitsFor(
          [] {
            rt::Ref<rt::Object> keep;
            return dynamic_cast<UIDocumentPickerViewController*>(vor::SimulatedUser::topDialog(keep)) != nullptr;
          },
          handleDocumentsWorldEvent, "no document picker is shown", "a document picker"));
  return true;
}();

}  // namespace

// --- KXDocument --------------------------------------------------------------------

bool KXDocument::loadFromContents(const std::optional<std::string>& contents) {
  data_ = contents;
  return data_.has_value();
}

// The callback runs exactly once, before this returns, with nullopt for a failure.
// downloadDocumentFileWithURLs relies on that when its lambda writes to a local by reference.
void KXDocument::downloadWithDocumentURL(const std::string& url,
                                         const std::function<void(std::optional<std::string>)>& callback) {
  KXDocument document;
  std::optional<std::string> contents;
  if (auto path = documentFilePath(url)) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The checks then use fstat
    // on the open descriptor, so they concern the very file that is read.
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxBytes) {
      std::string bytes;
      // The size is tested again while reading because the file may grow after fstat. bytes can
      // pass kMaxBytes by at most one buffer of 65536 bytes before the loop stops, and the result
      // is then dropped.
      char buf[64 * 1024];
      ssize_t n = 0;
      while ((n = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() <= kMaxBytes) bytes.append(buf, static_cast<size_t>(n));
      // n is 0 only at the end of the file; a read error leaves -1, so a partly read document is
      // never handed on.
      if (n == 0 && bytes.size() <= kMaxBytes) contents = std::move(bytes);
    }
    if (fd >= 0) ::close(fd);
  }
  callback(document.loadFromContents(contents) ? document.data() : std::nullopt);
}

// --- the plugin's side ---------------------------------------------------------------

namespace {

const std::vector<std::string> kDocumentTypes = {
    "public.content",           "public.text",   "public.source-code",         "public.image",
    "public.xml",               "public.data",   "public.audiovisual-content", "com.adobe.pdf",
    "com.apple.keynote.key",    "com.microsoft.word.doc", "com.microsoft.excel.xls",
    "com.microsoft.powerpoint.ppt"};

}  // namespace

void KXFile::chooseFile(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  // Kept before the checks below, as choiceCallback falls back on it for a picker that has no
  // entry in choices_.
  chooseFileCBID_ = cb;
  if (!KXDocument::iCloudEnable()) return answerError(cb, kSecurity);
  const vor::Json* options = method->getArgumentAtIndex(1);
  bool multiple = false;
  if (options && options->is_object()) {
    multiple = KXPluginParamHelper::getBoolValueInDict(options, "multiple", false);
    if (auto it = options->find(g_lmr_string_filename); it != options->end()) {
      if (auto name = KXPluginParamHelper::getStringValue(&*it)) chooseFileSaveFileName_ = *name;
    }
  }
  auto picker = rt::make<UIDocumentPickerViewController>(kDocumentTypes, UIDocumentPickerModeOpen);
  picker->setAllowsMultipleSelection(multiple);
  picker->setDelegate(this, this);
  std::erase_if(choices_, [](const auto& c) { return !c.first.lock(); });
  // Pairing each picker with its own callback id lets two open choosers answer their own calls.
  // The reference is weak, so the list keeps no picker alive.
  choices_.emplace_back(rt::WeakRef<UIDocumentPickerViewController>(picker.get()), cb);
  rt::Ref<KXFile> self(this);
  rt::WeakRef<UIDocumentPickerViewController> weakPicker(picker.get());
  presentViewController(picker.get(), true, nullptr, [self, weakPicker](const std::string&) {
    // Never shown: the page hears it as a cancel.
    if (rt::Ref<UIDocumentPickerViewController> p = weakPicker.lock()) self->documentPickerWasCancelled(p.get());
  });
  picker->presentationAsked();
}

// The entry is erased as it is found, so a picker's id is taken from the list once.
std::string KXFile::choiceCallback(UIDocumentPickerViewController* picker) {
  for (auto it = choices_.begin(); it != choices_.end(); ++it) {
    if (it->first.lock().get() == picker) {
      std::string cb = it->second;
      choices_.erase(it);
      return cb;
    }
  }
  return chooseFileCBID_;
}

void KXFile::documentPickerDidPickDocumentsAtURLs(UIDocumentPickerViewController* picker,
                                                  const std::vector<std::string>& urls) {
  downloadDocumentFileWithURLs(picker, urls);
}

void KXFile::documentPickerDidPickDocumentAtURL(UIDocumentPickerViewController* picker,
                                                const std::optional<std::string>& url) {
  downloadDocumentFileWithURLs(picker, url ? std::optional(std::vector<std::string>{*url}) : std::nullopt);
}

void KXFile::documentPickerWasCancelled(UIDocumentPickerViewController* picker) {
  std::string cb = choiceCallback(picker);
  if (!cb.empty()) answerError(cb, kAbort);
}

void KXFile::downloadDocumentFileWithURLs(UIDocumentPickerViewController* picker,
                                          std::optional<std::vector<std::string>> urls) {
  // Taken at once, before the work is queued, so the background task never touches choices_.
  std::string cb = choiceCallback(picker);
  if (!urls || urls->empty()) {
    if (!cb.empty()) answerError(cb, kQuotaExceeded);
    return;
  }
  // These members are copied here because a later chooseFile can change the saved name while the
  // task is running.
  std::string folder = publicDownloads_ + "/";
  std::string savedName = chooseFileSaveFileName_;
  rt::Ref<KXFile> self(this);
  // One task stores the choice's documents in order, so the answer counts them exactly.
  vor::globalQueue(vor::QueuePriority::Default).async([self, cb, folder, savedName, urls = std::move(*urls)] {
    std::vector<std::string> stored;
    bool failed = false;
    for (const std::string& url : urls) {
      std::optional<std::string> bytes;
      KXDocument::downloadWithDocumentURL(url, [&](std::optional<std::string> data) { bytes = std::move(data); });
      std::optional<std::string> path;
      if (bytes) {
        std::string name = savedName.empty() ? documentName(url) : savedName;
        path = KWPathUtil::absolutePath("", folder, name, "dowload", "unknow");
      }
      bool written = false;
      if (path) {
        auto dir = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(*path), false);
        // written stays false when the folder can't be opened. When the folder opens but the write
        // fails, whatever is left under the name is removed.
        written = dir && dir->writeAtomically(vor::nspath::lastPathComponent(*path), *bytes).ok();
        if (!written && dir) (void)dir->remove(vor::nspath::lastPathComponent(*path));
      }
      if (!written) {
        LMRLOG::NSLog("file: cannot store the chosen document " + url);
        failed = true;
        // The choice succeeds or fails as a whole. If the second of three documents fails, the
        // third is never read and the first one's copy is removed below.
        break;
      }
      stored.push_back(*path);
    }
    if (failed) {
      // The page learns no path of a failed choice: its copies would only be left over.
      for (const std::string& p : stored) {
        if (auto dir = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(p), false)) {
          (void)dir->remove(vor::nspath::lastPathComponent(p));
        }
      }
    }
    // The answer goes back through the main thread, and self keeps the plugin alive until then.
    // With no callback id nobody is told, yet files already stored remain.
    LMRCore::runInMainThread([self, cb, failed, stored] {
      if (cb.empty()) return;
      if (failed) return self->answerError(cb, kQuotaExceeded);
      self->toSucessCallback(cb, vor::Json{{"files", stored}});
    });
  });
}
