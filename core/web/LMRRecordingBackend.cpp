#include "core/web/LMRRecordingBackend.h"

#include <curl/curl.h>

#include <fstream>
#include <sstream>

#include "core/net/LMRURLCache.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TLSTrust.h"

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
  if (s->size() > (64u << 20)) return 0;  // a page larger than 64 MiB is refused
  s->append(data, size * n);
  return size * n;
}

// GET over http(s) with certificate verification; redirects stay on http(s).
bool httpGet(const std::string& url, std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  vor::applyTLSTrust(curl, vor::tlsTrust());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && status >= 200 && status < 400;
}

}  // namespace

void LMRRecordingBackend::navigate(const std::string& url, uint64_t generation) {
  std::vector<std::string> history = engine_.history();
  int64_t index = engine_.historyIndex();
  // A new page from the middle drops what was ahead.
  if (index + 1 < static_cast<int64_t>(history.size())) history.resize(static_cast<size_t>(index + 1));
  history.push_back(url);
  index = static_cast<int64_t>(history.size()) - 1;
  showEntry(std::move(history), index);
  load(url, generation);
}

void LMRRecordingBackend::moveInHistory(int offset, const std::string& url, uint64_t generation) {
  showEntry(engine_.history(), engine_.historyIndex() + offset);
  load(url, generation);
}

void LMRRecordingBackend::showEntry(std::vector<std::string> history, int64_t index) {
  std::string url = history[static_cast<size_t>(index)];
  engine_.pageHistoryChanged(std::move(history), index);
  engine_.pageMoved(url);
}

void LMRRecordingBackend::reload(const std::string& url, uint64_t generation) { load(url, generation); }

void LMRRecordingBackend::loadHTML(const std::string& html, const std::string& baseURL, uint64_t generation) {
  (void)baseURL;  // the address stays the history's
  rt::Ref<LMRWebEngine> engine(&engine_);
  vor::dispatchMain([engine, generation, html] { engine->pageRead(generation, true, html); });
}

void LMRRecordingBackend::load(const std::string& url, uint64_t generation) {
  rt::Ref<LMRWebEngine> engine(&engine_);
  if (isHttp(url)) {
    vor::globalQueue().async([engine, generation, url] {
      std::string body;
      bool ok = httpGet(url, body);
      if (ok) LMRURLCache::sharedURLCache().storeCachedResponse(url, body);
      vor::dispatchMain([engine, generation, ok, body = std::move(body)]() mutable {
        engine->pageRead(generation, ok, std::move(body));
      });
    });
    return;
  }

  // A file: by file URL or absolute path, and only inside the application's readable
  // places.
  std::optional<std::string> path = filePathOf(url);
  std::string content;
  bool ok = path && mayReadFile(*path, engine_.frame());
  if (ok) {
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    content = ss.str();
    ok = static_cast<bool>(in) || in.eof();
  }
  vor::dispatchMain([engine, generation, ok, content = std::move(content)]() mutable {
    engine->pageRead(generation, ok, std::move(content));
  });
}

void LMRRecordingBackend::evaluate(uint64_t id, const std::string& script, ScriptCompletion completion) {
  engine_.holdScript(id, script, std::move(completion));
}
