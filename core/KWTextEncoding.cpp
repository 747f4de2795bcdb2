/*
 * Converts text between character sets with iconv and gives a result only when the whole text
 * converted exactly. Output passes through a fixed buffer, and once the input is used up the
 * converter is flushed.
 */
#include "core/KWTextEncoding.h"

#include <iconv.h>

#include <cerrno>

namespace KWTextEncoding {

std::optional<std::string> convert(const std::string& text, const std::string& from, const std::string& to) {
  // iconv reads "//..." as lossy conversion modes; a page-given name may not choose one.
  auto plain = [](const std::string& n) { return !n.empty() && n.find('/') == std::string::npos; };
  if (!plain(from) || !plain(to)) return std::nullopt;
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::string in = text;
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char buf[4096];
  bool ok = true;
  while (true) {
    char* outPtr = buf;
    size_t outLeft = sizeof buf;
    size_t r = inLeft ? iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buf, sizeof buf - outLeft);
    if (r == static_cast<size_t>(-1)) {
      // The 4096-byte buffer is full, not the text bad: inPtr and inLeft already stand past what
      // was converted, so the next round resumes there.
      if (errno == E2BIG) continue;
      ok = false;
      break;
    }
    // glibc counts characters it replaced as irreversible conversions.
    if (r > 0) {
      ok = false;
      break;
    }
    // Stops only on a round that wrote nothing, so closing bytes from the flush are kept.
    if (inLeft == 0 && outPtr == buf) break;
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace KWTextEncoding
