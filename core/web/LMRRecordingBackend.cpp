/*
 * Loads a page's text over http(s) or from a file and passes it to the engine, without running the
 * page. Navigation first changes the engine's history and address and then starts the load; a
 * reload skips the first step. Http requests run on the global queue, where redirects are followed
 * by hand, while files are read on the calling thread. Results go to the engine through the main
 * loop, together with the generation the load was started with, so a result stays tied to its
 * load.
 */
#include "core/web/LMRRecordingBackend.h"

#include <curl/curl.h>

#include <fstream>
#include <sstream>

#include "core/net/LMRURLCache.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TLSTrust.h"

namespace {

// Returning anything but size * n makes curl stop the transfer with an error, so httpGet returns
// false.
size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
  if (s->size() > (64u << 20)) return 0;  // a page larger than 64 MiB is refused
  s->append(data, size * n);
  return size * n;
}

// Scheme, host and port of an address; nothing when it has none.
std::optional<std::string> originOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    std::string parts;
    bool ok = true;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
      char* v = nullptr;
      // CURLU_DEFAULT_PORT fills in a port the address leaves out, so an http address without a
      // port has the same origin as one that names port 80.
      ok = ok && curl_url_get(u, part, &v, CURLU_DEFAULT_PORT) == CURLUE_OK;
      if (v) parts += std::string(v) + "\n";
      curl_free(v);
    }
    if (ok) out = parts;
  }
  curl_url_cleanup(u);
  return out;
}

// GET over http(s) with certificate verification; at most 10 redirects, on http(s).
// `headers` go with each request on the first address's origin, never to another.
bool httpGet(const std::string& url, const LMRLoadHeaders& headers, std::string& body) {
  const std::optional<std::string> origin = originOf(url);
  std::string current = url;
  // Eleven requests at most: the first and ten redirects. Each has its own limit of 30 seconds, so
  // a chain may take 330.
  for (int hop = 0; hop <= 10; ++hop) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_slist* fields = nullptr;
    // Compared anew on each hop, with the first address and not with the hop before. If the first
    // address has no readable origin, no headers are sent.
    if (origin && originOf(current) == origin) {
      for (const auto& [name, value] : headers) {
        // "Name;" is how curl sends a field with an empty value.
        fields = curl_slist_append(fields, (name + (value.empty() ? ";" : ": " + value)).c_str());
      }
    }
    // `collect` appends, so the body of a redirect answer must go before the next request.
    body.clear();
    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects that curl followed itself would bypass the choice of headers and the scheme check
    // made here for each hop.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (fields) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, fields);
    vor::applyTLSTrust(curl, vor::tlsTrust());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
    // Copied because curl frees its string with the handle.
    std::string location = next ? next : "";
    curl_easy_cleanup(curl);
    curl_slist_free_all(fields);
    if (rc != CURLE_OK) return false;
    // A 3xx answer without a location is not followed and counts as success below.
    if (status >= 300 && status < 400 && !location.empty()) {
      if (location.rfind("http://", 0) != 0 && location.rfind("https://", 0) != 0) return false;
      current = location;
      continue;
    }
    return status >= 200 && status < 400;
  }
  return false;
}

}  // namespace

void LMRRecordingBackend::navigate(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers) {
  // For example, [a, b, c] at index 1 becomes [a, b, d] at index 2 when d is opened.
  std::vector<std::string> history = engine_.history();
  int64_t index = engine_.historyIndex();
  // A new page from the middle drops what was ahead.
  if (index + 1 < static_cast<int64_t>(history.size())) history.resize(static_cast<size_t>(index + 1));
  history.push_back(url);
  index = static_cast<int64_t>(history.size()) - 1;
  showEntry(std::move(history), index);
  load(url, generation, headers);
}

void LMRRecordingBackend::moveInHistory(int offset, const std::string& url, uint64_t generation) {
  // The caller must keep the sum inside the history, since showEntry indexes it without a check.
  // The request headers of the first visit are not sent again.
  showEntry(engine_.history(), engine_.historyIndex() + offset);
  load(url, generation, {});
}

void LMRRecordingBackend::showEntry(std::vector<std::string> history, int64_t index) {
  std::string url = history[static_cast<size_t>(index)];
  engine_.pageHistoryChanged(std::move(history), index);
  engine_.pageMoved(url);
}

void LMRRecordingBackend::reload(const std::string& url, uint64_t generation) { load(url, generation, {}); }

void LMRRecordingBackend::loadHTML(const std::string& html, const std::string& baseURL, const std::string& mimeType,
                                   uint64_t generation) {
  (void)mimeType;  // only the title is read
  rt::Ref<LMRWebEngine> engine(&engine_);
  std::optional<std::string> path = filePathOf(baseURL);
  // Checked before the history changes, so a refused base address adds no entry.
  if (path && !mayShowAt(*path, engine_.frame())) {
    vor::dispatchMain([engine, generation] { engine->pageRead(generation, false, {}); });
    return;
  }
  std::vector<std::string> history = engine_.history();
  int64_t index = engine_.historyIndex();
  if (index + 1 < static_cast<int64_t>(history.size())) history.resize(static_cast<size_t>(index + 1));
  history.push_back(baseURL);
  const int64_t shown = static_cast<int64_t>(history.size()) - 1;  // read before the list moves
  showEntry(std::move(history), shown);
  vor::dispatchMain([engine, generation, html] { engine->pageRead(generation, true, html); });
}

void LMRRecordingBackend::load(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers) {
  rt::Ref<LMRWebEngine> engine(&engine_);
  if (isHttp(url)) {
    vor::globalQueue().async([engine, generation, url, headers] {
      std::string body;
      bool ok = httpGet(url, headers, body);
      // Must come before the body is moved into the block for the main loop.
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
  // A refusal ends the load through pageFinishedLoading with its reason, while a file that may be
  // read but does not open goes to pageRead with `ok` false.
  std::optional<std::string> why = path ? whyUnreadable(*path, engine_.frame())
                                        : std::optional<std::string>("the file is not one the application may read");
  if (why) {
    vor::dispatchMain([engine, generation, why] { engine->pageFinishedLoading(generation, false, *why, {}); });
    return;
  }
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string content = ss.str();
  // Copying through the stream buffer leaves the flags of `in` alone, so `ok` tells whether the
  // file opened. An empty file sets the fail bit on `ss`, not on `in`, and loads as empty text.
  bool ok = static_cast<bool>(in) || in.eof();
  vor::dispatchMain([engine, generation, ok, content = std::move(content)]() mutable {
    engine->pageRead(generation, ok, std::move(content));
  });
}

void LMRRecordingBackend::evaluate(uint64_t id, const std::string& script, ScriptCompletion completion) {
  engine_.holdScript(id, script, std::move(completion));
}
