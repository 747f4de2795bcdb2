/*
 * Splits URL text into components, joins them again, resolves relative references and converts
 * between file paths and file URLs. Components are stored as written, still percent-encoded: parse
 * only checks them, and decoding waits until filePath or percentDecode asks for it. That lets
 * toString write them back without encoding anything again. Input that breaks the syntax gives an
 * empty optional.
 */
#include "platform/foundation/URL.h"

#include <filesystem>
#include <system_error>

#include "platform/foundation/NSPath.h"
#include "platform/foundation/TextEncoding.h"

namespace vor {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
bool isPchar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// Compares by setting the ASCII case bit. The callers pass a lowercase letter as `b`, so only that
// letter in either case matches.
bool lower(char a, char b) { return (a | 0x20) == (b | 0x20); }

// Every character passes `allowed` or starts a valid %XX escape.
template <class Pred>
bool validComponent(std::string_view text, Pred allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text, so a trailing "%4" is refused.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(c)) {
      return false;
    }
  }
  return true;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Fills in user, password, host and port. `url` may be partly filled when this returns false;
// parse then discards it.
bool parseAuthority(std::string_view auth, URL& url) {
  // Splitting at the last "@" puts any earlier one in the user or password, where it is not an
  // allowed character, so "a@b@host" is refused.
  size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    auth.remove_prefix(at + 1);
    size_t colon = info.find(':');
    std::string_view user = info.substr(0, colon);
    auto userChar = [](char c) { return isUnreserved(c) || isSubDelim(c); };
    if (!validComponent(user, userChar)) return false;
    url.user = std::string(user);
    if (colon != std::string_view::npos) {
      std::string_view password = info.substr(colon + 1);
      if (!validComponent(password, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) return false;
      url.password = std::string(password);
    }
  }
  std::string_view host;
  std::string_view rest;
  // A bracketed IP literal holds colons that do not start a port: "[::1]:80" gives the host
  // "[::1]", brackets kept, and the rest ":80".
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return false;
    host = auth.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2)) {
      if (!isHex(c) && c != ':' && c != '.') return false;
    }
    rest = auth.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    size_t colon = auth.find(':');
    host = auth.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : auth.substr(colon);
    if (!validComponent(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return false;
  }
  url.host = std::string(host);
  if (!rest.empty()) {
    std::string_view digits = rest.substr(1);
    // Five digits at most keep the sum below from overflowing before the range check. A bare
    // "host:" passes and leaves the port unset.
    if (digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
      if (!isDigit(c)) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    if (!digits.empty()) url.port = static_cast<uint16_t>(value);
  }
  return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  // Moves the path from `in` to `out` one segment at a time. For "/a/b/../c", `out` reaches
  // "/a/b", then "/../c" cuts it back to "/a" and leaves "/c", giving "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // Drops "/." but leaves the slash that begins the next segment.
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t slash = out.rfind('/');
      // Removes the last segment with its slash. With nothing left to remove, ".." has no effect,
      // so a path cannot climb above the root.
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Searching from 1 skips the segment's own leading slash, so at least one character moves on
      // each pass. Empty segments, as in "//", are kept.
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

bool keeps(char c, PercentEncodeSet set) {
  if (isUnreserved(c)) return true;
  switch (set) {
    case PercentEncodeSet::Query:
    case PercentEncodeSet::Fragment: return isSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '?';
    // A literal ";" is escaped in a path, though the syntax allows it and parse accepts it.
    case PercentEncodeSet::Path: return (isSubDelim(c) && c != ';') || c == ':' || c == '@' || c == '/';
    case PercentEncodeSet::Unreserved: return false;
  }
  return false;
}

std::string encode(std::string_view text, PercentEncodeSet set, bool keepEscapes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool escape = c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2]);
    // Only the "%" needs the exception, as the hex digits after it are unreserved and pass on
    // their own. Without keepEscapes, "%41" becomes "%2541".
    if (keeps(c, set) || (keepEscapes && escape)) {
      out += c;
    } else {
      // Unsigned, because a negative char shifted right would index before kHex. E9 gives "%E9".
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  URL url;
  size_t colon = text.find(':');
  // A colon ends a scheme only if it comes before any "/", "?" or "#": "a/b:c" is a relative path.
  size_t stop = text.find_first_of("/?#");
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    std::string_view scheme = text.substr(0, colon);
    if (!validScheme(scheme)) return std::nullopt;  // a relative path's first segment may not hold ":"
    url.scheme = std::string(scheme);
    text.remove_prefix(colon + 1);
  }
  // The order matters: a fragment may contain "?" and a query may contain "/", so the fragment
  // comes off first, then the query, and only then is the authority's end looked for.
  size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    std::string_view fragment = text.substr(hash + 1);
    if (!validComponent(fragment, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) return std::nullopt;
    url.fragment = std::string(fragment);
    text = text.substr(0, hash);
  }
  size_t question = text.find('?');
  if (question != std::string_view::npos) {
    std::string_view query = text.substr(question + 1);
    if (!validComponent(query, [](char c) { return isPchar(c) || c == '/' || c == '?'; })) return std::nullopt;
    url.query = std::string(query);
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    size_t slash = text.find('/');
    if (!parseAuthority(text.substr(0, slash), url)) return std::nullopt;
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  // After an authority the path is either empty or starts with "/", because the authority ran up
  // to the first slash.
  if (!validComponent(text, [](char c) { return isPchar(c) || c == '/'; })) return std::nullopt;
  url.path = std::string(text);
  return url;
}

std::string URL::toString() const {
  std::string out;
  // Appended piece by piece: a literal joined to a temporary with `+` makes GCC's
  // optimiser report a false overlap (-Wrestrict).
  if (!scheme.empty()) {
    out += scheme;
    out += ':';
  }
  if (host) {
    out += "//";
    // A password is written only along with a user.
    if (user) {
      out += *user;
      if (password) {
        out += ':';
        out += *password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
    // Without this slash a relative path set by hand would run into the host or port.
    if (!path.empty() && path[0] != '/') out += '/';
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// Follows RFC 3986 section 5.2.2: the first component this reference has, of scheme, host and
// path, decides how much comes from the base. A base without a scheme cannot serve, so the
// reference comes back unchanged.
URL URL::resolvedAgainst(const URL& base) const {
  if (base.scheme.empty()) return *this;
  URL target;
  // Without an authority a path beginning "//" would read back as one: give it an
  // empty authority, so the text means the path.
  auto authorityForPath = [](URL& t) {
    if (!t.host && t.path.starts_with("//")) t.host = "";
  };
  if (!scheme.empty()) {
    target = *this;
    target.path = removeDotSegments(path);
    authorityForPath(target);
    return target;
  }
  if (host) {
    target = *this;
    target.path = removeDotSegments(path);
  } else {
    target.user = base.user;
    target.password = base.password;
    target.host = base.host;
    target.port = base.port;
    if (path.empty()) {
      target.path = base.path;
      // An empty path keeps the base's path, and also its query unless the reference has one, so
      // "#top" stays on the same document.
      target.query = query ? query : base.query;
    } else {
      if (path[0] == '/') {
        target.path = removeDotSegments(path);
      } else if (base.host && base.path.empty()) {
        // The base has a host but no path, so the merged path needs a slash to separate it from
        // the host.
        target.path = removeDotSegments("/" + path);
      } else {
        size_t slash = base.path.rfind('/');
        // Replaces what follows the base's last slash: "c" against "/a/b" gives "/a/c", but
        // against "/a/b/" it gives "/a/b/c".
        std::string merged = slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
        target.path = removeDotSegments(merged);
      }
      target.query = query;
    }
  }
  target.scheme = base.scheme;
  // The base's fragment is never inherited.
  target.fragment = fragment;
  authorityForPath(target);
  return target;
}

URL URL::fileURLWithPath(std::string_view path, bool isDirectory) {
  std::string absolute(path);
  if (absolute.empty() || absolute[0] != '/') {
    std::error_code ec;
    // A relative path is taken from the current directory. The error code makes a failed lookup
    // give an empty path instead of throwing.
    absolute = nspath::appendingPathComponent(std::filesystem::current_path(ec).string(), absolute);
  }
  // The trailing slash matters to resolvedAgainst, which would otherwise replace the directory's
  // own name with the relative path.
  if (isDirectory && absolute.back() != '/') absolute += '/';
  URL url;
  url.scheme = "file";
  url.host = "";
  // A "%" in a file name is a character, never an escape.
  url.path = encode(absolute, PercentEncodeSet::Path, false);
  return url;
}

bool URL::isFileURL() const {
  // parse keeps the scheme's case as written, so "FILE" must match too.
  return scheme.size() == 4 && lower(scheme[0], 'f') && lower(scheme[1], 'i') && lower(scheme[2], 'l') &&
         lower(scheme[3], 'e');
}

std::optional<std::string> URL::filePath() const {
  if (!isFileURL() || path.empty() || path[0] != '/') return std::nullopt;
  // Only an empty host or "localhost" names this machine; a path on any other host has no local
  // equivalent.
  if (host && !host->empty()) {
    static constexpr std::string_view kLocal = "localhost";
    if (host->size() != kLocal.size()) return std::nullopt;
    for (size_t i = 0; i < kLocal.size(); ++i) {
      if (!lower((*host)[i], kLocal[i])) return std::nullopt;
    }
  }
  auto decoded = percentDecode(path);
  // No file name holds a NUL; one would end the name the system opens early.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  while (decoded->size() > 1 && decoded->back() == '/') decoded->pop_back();
  return decoded;
}

// Escapes already in the text stay as they are, so "a%20b" is unchanged, while the bare "%" in
// "50%" becomes "%25".
std::string percentEncode(std::string_view text, PercentEncodeSet set) { return encode(text, set, true); }

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    // Setting the case bit folds "B" to "b", which gives 11. For "%2F" the line below then
    // computes 2 * 16 + 15 = 47, a "/".
    auto value = [](char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; };
    out += static_cast<char>(value(text[i + 1]) << 4 | value(text[i + 2]));
    i += 2;
  }
  // Checked only after all escapes are decoded, since one character may span several: "%C3%A9" is
  // é, but "%C3" alone is refused.
  if (!isValidUTF8(out)) return std::nullopt;
  return out;
}

}  // namespace vor
