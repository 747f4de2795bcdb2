/*
 * Converts text between UTF-8 and other character sets. iconv does the work for sets other than
 * UTF-8, through a Converter that lives for one call, while UTF-8 itself is checked by hand in
 * sequenceAt, which validation, repair and lossy encoding share. Converter::run drives the
 * conversion loop and asks a callback what to do at an unconvertible character: strict callers
 * return 0 to fail, and lossy encodeText writes a replacement and skips the character. A failure
 * comes back as an empty optional, never as partial output.
 */
#include "platform/foundation/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vor {
namespace {

struct Entry {
  const char* name;
  TextEncoding encoding;
};

// Names must be lowercase here, since encodingForIANAName folds only the caller's name before
// comparing. An uppercase entry would never match.
constexpr Entry kNames[] = {
    {"utf-8", TextEncoding::UTF8},          {"utf8", TextEncoding::UTF8},
    {"unicode-1-1-utf-8", TextEncoding::UTF8},
    {"us-ascii", TextEncoding::ASCII},      {"ascii", TextEncoding::ASCII},
    {"iso-8859-1", TextEncoding::ISOLatin1}, {"iso8859-1", TextEncoding::ISOLatin1},
    {"iso_8859-1", TextEncoding::ISOLatin1}, {"latin1", TextEncoding::ISOLatin1},
    {"l1", TextEncoding::ISOLatin1},        {"windows-1252", TextEncoding::WindowsCP1252},
    {"cp1252", TextEncoding::WindowsCP1252}, {"gb18030", TextEncoding::GB18030},
    {"gbk", TextEncoding::GBK},             {"cp936", TextEncoding::GBK},
    {"x-gbk", TextEncoding::GBK},           {"gb2312", TextEncoding::GB2312},
    {"euc-cn", TextEncoding::GB2312},       {"csgb2312", TextEncoding::GB2312},
    {"big5", TextEncoding::Big5},           {"csbig5", TextEncoding::Big5},
    {"shift_jis", TextEncoding::ShiftJIS},  {"shift-jis", TextEncoding::ShiftJIS},
    {"sjis", TextEncoding::ShiftJIS},       {"euc-jp", TextEncoding::EUCJP},
    {"euc-kr", TextEncoding::EUCKR},        {"utf-16be", TextEncoding::UTF16BE},
    {"utf-16le", TextEncoding::UTF16LE},
};

// The switch covers every enumerator, so the return after it serves only a value cast from outside
// the enumeration. GB2312 is opened as EUC-CN, its byte encoding, and the UTF-16 names state their
// byte order.
const char* iconvName(TextEncoding e) {
  switch (e) {
    case TextEncoding::UTF8: return "UTF-8";
    case TextEncoding::ASCII: return "ASCII";
    case TextEncoding::ISOLatin1: return "ISO-8859-1";
    case TextEncoding::WindowsCP1252: return "CP1252";
    case TextEncoding::GB18030: return "GB18030";
    case TextEncoding::GBK: return "GBK";
    case TextEncoding::GB2312: return "EUC-CN";
    case TextEncoding::Big5: return "BIG5";
    case TextEncoding::ShiftJIS: return "SHIFT_JIS";
    case TextEncoding::EUCJP: return "EUC-JP";
    case TextEncoding::EUCKR: return "EUC-KR";
    case TextEncoding::UTF16BE: return "UTF-16BE";
    case TextEncoding::UTF16LE: return "UTF-16LE";
  }
  return "UTF-8";
}

// Length of the valid UTF-8 sequence at the start of `s` (positive), or minus the
// length of its maximal invalid prefix (at least 1 byte).
long sequenceAt(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte at once, so `s` must not be empty; both loops that walk text test for
  // that first.
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t need;
  // The range allowed for the next byte. Only the second byte of a sequence can have a narrower
  // one, so the loop below widens it again after each byte.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them may lead.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return -1;
  }
  for (size_t i = 1; i <= need; ++i) {
    // Input cut short: E2 82 at the end fails at i = 2 and gives -2, so both bytes count as one
    // invalid prefix.
    if (i >= s.size()) return -static_cast<long>(i);
    unsigned char x = b(i);
    // The offending byte is not counted, as it may start a sequence of its own: E2 82 78 gives -2
    // and leaves the "x" to be read next.
    if (x < lo || x > hi) return -static_cast<long>(i);
    lo = 0x80;
    hi = 0xBF;
  }
  return static_cast<long>(need + 1);
}

// Owns one iconv descriptor. Copying is deleted because two owners would close it twice.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; on an unconvertible character calls `onInvalid`, which
  // returns how many input bytes to skip (0 to fail) and may append to the output.
  template <class OnInvalid>
  std::optional<std::string> run(std::string_view in, OnInvalid onInvalid) {
    // Only a first guess at the size, 22 bytes for 3 of input; E2BIG below enlarges it.
    std::string out(in.size() * 2 + 16, '\0');
    char* inp = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    size_t used = 0;
    for (;;) {
      // Once the input is used up, one more call writes a stateful encoding's ending.
      bool flushing = inLeft == 0;
      char* outp = out.data() + used;
      size_t outLeft = out.size() - used;
      size_t r = flushing ? iconv(cd_, nullptr, nullptr, &outp, &outLeft)
                          : iconv(cd_, &inp, &inLeft, &outp, &outLeft);
      int err = errno;
      // iconv advances the output pointer even when it stops on an error, so what was converted
      // before the stop is kept. An offset survives the resizes below; a pointer would not.
      used = static_cast<size_t>(outp - out.data());
      if (r != static_cast<size_t>(-1)) {
        irreversible_ += r;
        if (!flushing) continue;
        out.resize(used);
        return out;
      }
      // iconv has already moved past the input it consumed, so the loop resumes where it stopped,
      // with more room.
      if (err == E2BIG) {
        out.resize(out.size() * 2 + 16);
        continue;
      }
      // Input that ends inside a character reports EINVAL, not EILSEQ, so it fails here without
      // reaching the callback.
      if (flushing || err != EILSEQ) return std::nullopt;
      // Cuts off the unused tail, so that what the callback appends follows the converted text
      // directly.
      out.resize(used);
      size_t skip = onInvalid(std::string_view(inp, inLeft), out);
      if (skip == 0 || skip > inLeft) return std::nullopt;
      inp += skip;
      inLeft -= skip;
      used = out.size();
      out.resize(used + inLeft * 2 + 16);
    }
  }

 // Characters the conversions so far replaced (glibc counts them; none are replaced
  // without a "//" mode, but some sets map a few characters one way only).
  size_t irreversible() const { return irreversible_; }

 private:
  iconv_t cd_;
  size_t irreversible_ = 0;
};

}  // namespace

const char* iconvNameOf(TextEncoding encoding) { return iconvName(encoding); }

std::optional<TextEncoding> encodingForIANAName(std::string_view name) {
  for (const auto& entry : kNames) {
    std::string_view known = entry.name;
    // Equal lengths keep name[i] in range below. Nothing is trimmed, so " utf-8" is unknown.
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < known.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == known[i];
    }
    if (same) return entry.encoding;
  }
  return std::nullopt;
}

bool isValidUTF8(std::string_view bytes) {
  while (!bytes.empty()) {
    // Most text is ASCII: eight bytes at a time while no byte has its high bit.
    while (bytes.size() >= 8) {
      uint64_t w;
      // memcpy reads the word at any alignment, and the mask is the same for each byte, so byte
      // order does not matter.
      std::memcpy(&w, bytes.data(), 8);
      if (w & 0x8080808080808080ull) break;
      bytes.remove_prefix(8);
    }
    if (bytes.empty()) break;
    long n = sequenceAt(bytes);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string lossyUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    long n = sequenceAt(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<size_t>(n)));
    } else {
      // U+FFFD takes three bytes, so the result can outgrow the reserve. sequenceAt never returns
      // 0, so each pass consumes input.
      out += "\xEF\xBF\xBD";
      n = -n;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return out;
}

std::optional<std::string> decodeText(std::string_view bytes, TextEncoding encoding) {
  if (encoding == TextEncoding::UTF8) {
    if (!isValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  Converter conv("UTF-8", iconvName(encoding));
  if (!conv.ok()) return std::nullopt;
  return conv.run(bytes, [](std::string_view, std::string&) { return size_t{0}; });
}

std::optional<std::string> convertText(std::string_view text, const std::string& from, const std::string& to) {
  // iconv reads "//..." as lossy conversion modes; a page-given name may not choose one.
  auto plain = [](const std::string& n) { return !n.empty() && n.find('/') == std::string::npos; };
  if (!plain(from) || !plain(to)) return std::nullopt;
  Converter conv(to.c_str(), from.c_str());
  if (!conv.ok()) return std::nullopt;
  std::optional<std::string> out = conv.run(text, [](std::string_view, std::string&) { return size_t{0}; });
  // Must follow run, which adds up the count. A one-way mapping refuses the whole result although
  // iconv reported success.
  if (conv.irreversible() > 0) return std::nullopt;
  return out;
}

std::optional<std::string> encodeText(std::string_view text, TextEncoding encoding, bool lossy) {
  std::string repaired;
  if (!isValidUTF8(text)) {
    if (!lossy) return std::nullopt;
    // `repaired` is declared at function scope because `text` views it until the conversion ends.
    repaired = lossyUTF8(text);
    text = repaired;
  }
  if (encoding == TextEncoding::UTF8) return std::string(text);
  Converter conv(iconvName(encoding), "UTF-8");
  if (!conv.ok()) return std::nullopt;
  // The "?" must itself be in the target encoding: for UTF-16LE it is the two bytes 3F 00.
  std::string question;
  if (lossy) {
    Converter q(iconvName(encoding), "UTF-8");
    auto encoded = q.run("?", [](std::string_view, std::string&) { return size_t{0}; });
    if (!encoded) return std::nullopt;
    question = *encoded;
  }
  return conv.run(text, [&](std::string_view rest, std::string& out) -> size_t {
    if (!lossy) return 0;
    out += question;
    // `text` is valid UTF-8 by now, so this is the length of one whole character: for "a😀b" to GBK
    // it skips 4 bytes and the result is "a?b".
    long n = sequenceAt(rest);
    return static_cast<size_t>(n > 0 ? n : -n);
  });
}

}  // namespace vor
