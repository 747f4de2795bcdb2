/*
 * Sorts a player's options by category into the lists and settings the engine runs with.
 * makeEngineConfig classifies the URL first, because the source kind decides which network-only
 * entries are added. Format options get most of the work: some keys are consumed or rewritten,
 * protected ones are refused with a note, and the rest pass through as text. Cookies can arrive
 * twice: from a Cookie header line while the config is built, and from the cookie source, which
 * withSourceCookies asks when it is called. Both take the same path through cookieDomain and
 * cookiesForHost.
 */
#include "packages/playback/EngineConfig.h"

#include <algorithm>
#include <cctype>

#include "platform/media/MediaInput.h"

namespace vor::playback {
namespace {

// Strips spaces and tabs only. A stray CR or LF survives on purpose, so the later checks for line
// breaks can still see it.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Compares ASCII-style without case. The casts matter because std::tolower is undefined for
// negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Text is read as a leading decimal number: "12abc" gives 12, and text without leading digits
// gives 0.
int64_t intValue(const VLPlayerOptions::Value& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  const std::string& s = std::get<std::string>(v);
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  return end == s.c_str() ? 0 : n;
}

}  // namespace

// Consumes the block line by line. The last line may lack its CRLF: find then returns npos, substr
// takes the rest, and the block becomes empty, which ends the loop.
std::vector<std::pair<std::string, std::string>> parseHeaderLines(std::string_view block) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!block.empty()) {
    size_t end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    out.emplace_back(std::string(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return out;
}

// A host containing a colon is an IPv6 literal and needs brackets, or its own colons would blend
// with the port's. A negative port means none is appended.
std::string cookieDomain(const media::MediaSource& source) {
  std::string host = source.host.find(':') != std::string::npos ? "[" + source.host + "]" : source.host;
  return source.port >= 0 ? host + ":" + std::to_string(source.port) : host;
}

// Each pair becomes one newline-terminated line. Pieces without "=" or with an empty name are
// dropped; only the first "=" is looked for, so a value may contain more of them.
std::string cookiesForHost(std::string_view cookieHeader, std::string_view host) {
  std::string out;
  while (!cookieHeader.empty()) {
    size_t semi = cookieHeader.find(';');
    std::string pair = trim(cookieHeader.substr(0, semi));
    cookieHeader = semi == std::string_view::npos ? std::string_view{} : cookieHeader.substr(semi + 1);
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out += pair + "; path=/; domain=" + std::string(host) + "\n";
  }
  return out;
}

// Works on a copy, so the config keeps its header-derived cookies for another call. The old entry
// is erased before the new one is added, leaving a single "cookies" key.
OptionList withSourceCookies(const EngineConfig& config) {
  OptionList format = config.format;
  if (!config.cookieSource) return format;
  std::string header = config.cookieSource();
  if (header.empty() || header.find_first_of("\r\n") != std::string::npos) return format;
  std::erase_if(format, [](auto& kv) { return kv.first == "cookies"; });
  format.emplace_back("cookies", cookiesForHost(header, cookieDomain(config.source)));
  return format;
}

EngineConfig makeEngineConfig(std::string_view url, const VLPlayerOptions& options) {
  EngineConfig c;
  c.source = media::classifySource(url);
  const bool network = c.source.kind == media::SourceKind::Network;

  std::string pageAgent, coreAgent, cookieHeader;
  bool hasHeaders = false;
  std::string headers;
  for (auto& [key, value] : options.entries(VLOptionCategoryFormat)) {
    std::string v = VLPlayerOptions::text(value);
    if (key == "dns_cache_clear") continue;
    if (key == "user-agent") {
      pageAgent = v;
    } else if (key == "user_agent") {
      coreAgent = v;
    } else if (key == "reconnect") {
      // FFmpeg's HTTP takes a boolean and refuses 2; other protocols do not know it.
      if (network)
        c.format.emplace_back(key, intValue(value) != 0 ? "1" : "0");
      else
        c.notes.push_back("format option reconnect ignored for this source");
    } else if (key == "headers") {
      hasHeaders = true;
      // A repeated "headers" entry replaces what an earlier one gave, cookies included.
      headers.clear();
      cookieHeader.clear();
      for (auto& [name, val] : parseHeaderLines(v)) {
        if (iequals(name, "Cookie")) {
          if (val.find_first_of("\r\n") == std::string::npos)
            cookieHeader = val;
          else
            c.notes.push_back("cookie header refused");
          continue;
        }
        // A stray CR or LF stays in the line, and the input layer refuses the line.
        headers += name + ":" + val + "\r\n";
      }
    } else if (media::isProtectedFormatOption(key)) {
      c.notes.push_back("format option " + key + " refused");
    } else {
      c.format.emplace_back(key, v);
    }
  }
  // An agent equal to the default counts as not set, since the options start out with it;
  // otherwise it would always hide "user_agent".
  const std::string& agent = !pageAgent.empty() && pageAgent != VLPlayerOptions::defaultUserAgent()
                                 ? pageAgent
                                 : !coreAgent.empty() ? coreAgent
                                                      : VLPlayerOptions::defaultUserAgent();
  if (network) c.format.emplace_back("user_agent", agent);
  // Keeping the connection open makes a cut before the announced length an error
  // rather than an early end of the media.
  const bool http = c.source.scheme == "http" || c.source.scheme == "https";
  // An explicit "multiple_requests" wins whatever its value, so "0" stays "0".
  const bool keepAliveSet = std::any_of(c.format.begin(), c.format.end(),
                                        [](auto& kv) { return kv.first == "multiple_requests"; });
  if (http && !keepAliveSet) c.format.emplace_back("multiple_requests", "1");
  if (hasHeaders && !headers.empty()) c.format.emplace_back("headers", headers);
  if (!cookieHeader.empty() && network && !c.source.host.empty())
    c.format.emplace_back("cookies", cookiesForHost(cookieHeader, cookieDomain(c.source)));
  // Left empty for other sources, which makes withSourceCookies return the options unchanged.
  if (network && !c.source.host.empty()) c.cookieSource = options.cookieSource();

  for (auto& [key, value] : options.entries(VLOptionCategoryCodec))
    c.codec.emplace_back(key, VLPlayerOptions::text(value));
  for (auto& [key, value] : options.entries(VLOptionCategorySws))
    c.sws.emplace_back(key, VLPlayerOptions::text(value));
  for (auto& [key, value] : options.entries(VLOptionCategoryPlayer)) {
    if (key == "enable-accurate-seek") {
      c.accurateSeek = intValue(value) != 0;
    } else if (key == "vol") {
      // Clamped as 64-bit before narrowing, so a huge value cannot wrap. The ceiling is 4096, 16
      // times the default of 256.
      c.volumeGain256 = static_cast<int>(std::clamp<int64_t>(intValue(value), 0, 256 * 16));
    } else {
      c.notes.push_back("player option " + key + " has no effect");
    }
  }
  return c;
}

}  // namespace vor::playback
