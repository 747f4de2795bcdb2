/*
 * Sorts a media URL into a kind and pairs it with the FFmpeg protocols it may use. classifySource
 * takes the scheme first, then the host and port, and tries the scheme groups in turn; whatever
 * matches none is refused. Text without a scheme is taken as a plain path, while a file: URL is
 * stripped and decoded into one. The functions share no mutable state.
 */
#include "platform/media/MediaSource.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <utility>

#include "runtime/Ascii.h"

namespace vor::media {
namespace {

constexpr std::string_view kNetworkProtocols = "http,https,tls,tcp,crypto,hls,httpproxy,data";

// RFC 3986 scheme followed by ':'; empty when `url` has none.
std::string_view schemeOf(std::string_view url) {
  // A leading '/' fails here, so "/data/a:b.mp4" has no scheme although it holds a colon. A
  // relative "a:b.mp4" does yield the scheme "a".
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (size_t i = 1; i < url.size(); ++i) {
    char c = url[i];
    if (c == ':') return url.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return {};
  }
  return {};
}

// Host (lower-case, without brackets) and explicit port of a URL's authority.
std::pair<std::string, int> authorityOf(std::string_view url) {
  size_t p = url.find("://");
  if (p == std::string_view::npos) return {"", -1};
  std::string_view rest = url.substr(p + 3);
  // The path goes first, so an '@' or ':' later in the URL is not mistaken for user info or a
  // port: "media.example/x:y" keeps no port.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest, port;
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    // For "[::1]:80" the bracket closes at index 4, so the host is the 3 characters from index 1,
    // "::1", and the port text starts at index 6.
    host = rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1);
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
      port = rest.substr(close + 2);
  } else if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  int n = -1;
  // Five digits at most keep std::stoi in range; "99999999" leaves the port at -1 instead of
  // throwing.
  if (!port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    n = std::stoi(std::string(port));
  return {vor::asciiLower(host), n};
}

}  // namespace

std::string percentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2 * 16 + 15 = 47, which is '/'. Decoded bytes are not scanned again, so
        // "%2541" becomes "%41" and not "A".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

MediaSource classifySource(std::string_view url) {
  MediaSource src;
  src.location = std::string(url);
  if (url.empty()) return src;
  std::string scheme = vor::asciiLower(schemeOf(url));
  // Refused sources keep the URL for messages.
  const MediaSource unsupported = src;

  if (scheme.empty()) {
    src.kind = SourceKind::File;
    src.scheme = "file";
    src.whitelist = "file";
    return src;
  }
  src.scheme = scheme;
  std::tie(src.host, src.port) = authorityOf(url);
  // FFmpeg looks protocols up by their lower-case names.
  src.location = scheme + std::string(url.substr(scheme.size()));

  if (scheme == "file") {
    std::string_view rest = url.substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      size_t slash = rest.find('/');
      std::string_view authority = rest.substr(0, slash);
      // Only this machine: a file URL naming another host is not a local file.
      if (!authority.empty() && vor::asciiLower(authority) != "localhost") return unsupported;
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    // The query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of
    // the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    src.kind = SourceKind::File;
    src.location = percentDecode(rest);
    src.host.clear();
    src.port = -1;
    src.whitelist = "file";
    if (src.location.empty()) return unsupported;
    return src;
  }

  // Wrappers that only buffer: allowed around a network URL.
  for (std::string_view wrapper : {"async", "cache"}) {
    if (scheme == wrapper) {
      MediaSource inner = classifySource(url.substr(wrapper.size() + 1));
      if (inner.kind != SourceKind::Network) return unsupported;
      inner.location = scheme + ":" + inner.location;
      inner.whitelist = std::string(wrapper) + "," + inner.whitelist;
      return inner;
    }
  }

  if (scheme == "http" || scheme == "https" || scheme == "hls+http" || scheme == "hls+https" ||
      scheme == "data") {
    src.kind = SourceKind::Network;
    src.whitelist = std::string(kNetworkProtocols);
    return src;
  }
  if (scheme == "ftp") {
    src.kind = SourceKind::Network;
    src.whitelist = "ftp," + std::string(kNetworkProtocols);
    return src;
  }
  if (scheme == "rtmp" || scheme == "rtmps" || scheme == "rtmpt" || scheme == "rtmpts" ||
      scheme == "rtsp" || scheme == "rtsps") {
    src.kind = SourceKind::Stream;
    // The additions below stack: "rtmpts" ends with "rtmpts,tcp,udp,rtp,tls,http,https".
    src.whitelist = scheme + ",tcp,udp,rtp";
    if (scheme == "rtmps" || scheme == "rtmpts" || scheme == "rtsps") src.whitelist += ",tls";
    if (scheme == "rtmpt" || scheme == "rtmpts") src.whitelist += ",http,https";
    return src;
  }
  if (scheme == "udp" || scheme == "udplite" || scheme == "rtp") {
    src.kind = SourceKind::Stream;
    src.whitelist = "rtp,udp,udplite";
    return src;
  }
  // Refusal is the default, so a new scheme stays closed until a branch above names it.
  return unsupported;
}

}  // namespace vor::media
