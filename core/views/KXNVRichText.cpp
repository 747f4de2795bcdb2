/*
 * Turns markup into styled runs in one pass from left to right. KXNVParseRichText collects raw
 * text until readTag recognises a tag, then decodes and emits that text in the current style
 * before the tag changes it. Entities are decoded only after tags have been split off, so an
 * escaped "<" cannot open a tag. Malformed input is not an error: what cannot be read as a tag or
 * an entity stays as text.
 */
#include "core/views/KXNVRichText.h"

#include <cctype>
#include <cstdlib>
#include <map>

#include "runtime/Ascii.h"

namespace {

// Appends one code point as UTF-8. Zero, surrogates and values above 0x10FFFF become U+FFFD. For
// example, 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUTF8(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads an entity at text[i] == '&'; false when it is none (the '&' is then text).
bool readEntity(std::string_view text, size_t& i, std::string& out) {
  // At most nine characters may stand between '&' and ';'. That also bounds the number: eight
  // decimal digits fit an unsigned long, and appendUTF8 replaces what is out of range. On failure
  // neither i nor out has changed.
  size_t semi = text.find(';', i);
  if (semi == std::string_view::npos || semi - i > 10) return false;
  std::string name = vor::asciiLower(text.substr(i + 1, semi - i - 1));
  static const std::map<std::string, const char*> kNamed = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  if (auto it = kNamed.find(name); it != kNamed.end()) {
    out += it->second;
  } else if (name.size() > 1 && name[0] == '#') {
    // The name is already lower case, so "&#X42;" works like "&#x42;": digits "42" in base 16 are
    // 66, the letter B.
    bool hex = name[1] == 'x';
    std::string digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    for (char c : digits) {
      if (hex ? !std::isxdigit(static_cast<unsigned char>(c)) : !std::isdigit(static_cast<unsigned char>(c))) {
        return false;
      }
    }
    appendUTF8(out, std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10));
  } else {
    return false;
  }
  i = semi + 1;
  return true;
}

std::string decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // Decoded output is not read again, so "&amp;lt;" gives the text "&lt;" and not "<".
    if (text[i] == '&' && readEntity(text, i, out)) continue;
    out += text[i++];
  }
  return out;
}

struct Tag {
  bool closing = false;
  bool selfClosing = false;
  std::string name;
  std::map<std::string, std::string> attributes;
};

// Parses the tag starting at markup[i] == '<'; nothing when it is no tag.
std::optional<Tag> readTag(std::string_view m, size_t& i) {
  size_t p = i + 1;
  Tag tag;
  if (p < m.size() && m[p] == '/') {
    tag.closing = true;
    ++p;
  }
  size_t nameStart = p;
  while (p < m.size() && std::isalpha(static_cast<unsigned char>(m[p]))) ++p;
  // A tag name must follow at once, so the "<" in "a < b" is text.
  if (p == nameStart) return std::nullopt;
  tag.name = vor::asciiLower(m.substr(nameStart, p - nameStart));
  for (;;) {
    while (p < m.size() && std::isspace(static_cast<unsigned char>(m[p]))) ++p;
    if (p >= m.size()) return std::nullopt;
    if (m[p] == '>') break;
    if (m[p] == '/' && p + 1 < m.size() && m[p + 1] == '>') {
      tag.selfClosing = true;
      ++p;
      break;
    }
    size_t a = p;
    while (p < m.size() && (std::isalnum(static_cast<unsigned char>(m[p])) || m[p] == '-' || m[p] == '_')) ++p;
    // Also reached by a '/' that does not end the tag; the whole candidate is then text.
    if (p == a) return std::nullopt;
    std::string key = vor::asciiLower(m.substr(a, p - a));
    std::string value;
    while (p < m.size() && std::isspace(static_cast<unsigned char>(m[p]))) ++p;
    if (p < m.size() && m[p] == '=') {
      ++p;
      while (p < m.size() && std::isspace(static_cast<unsigned char>(m[p]))) ++p;
      if (p < m.size() && (m[p] == '"' || m[p] == '\'')) {
        char q = m[p++];
        // The search runs to the matching quote, so a quoted value may contain '>' or a whole tag.
        size_t end = m.find(q, p);
        if (end == std::string_view::npos) return std::nullopt;
        value = decode(m.substr(p, end - p));
        p = end + 1;
      } else {
        size_t v = p;
        while (p < m.size() && !std::isspace(static_cast<unsigned char>(m[p])) && m[p] != '>') ++p;
        value = decode(m.substr(v, p - v));
      }
    }
    // An attribute without '=' is stored with an empty value; a repeated one keeps the last value.
    tag.attributes[key] = value;
  }
  // i moves only here, past the '>', so a failed read leaves the caller's position alone.
  i = p + 1;
  return tag;
}

void applyFontAttributes(const Tag& tag, KXNVRichRun& style) {
  // The map runs in key order, so "family" comes after "face" and wins when both are given.
  for (const auto& [key, value] : tag.attributes) {
    if (key == "color") {
      style.color = value;
    } else if (key == "size") {
      char* end = nullptr;
      double v = std::strtod(value.c_str(), &end);
      // A leading number is enough: "20px" gives 20, while "big" and "-3" leave the inherited
      // size.
      if (end != value.c_str() && v > 0) style.size = v;
    } else if (key == "family" || key == "face") {
      style.family = value;
    } else if (key == "weight") {
      std::string w = vor::asciiLower(value);
      // Sets bold either way, so weight="400" inside <b> turns it off.
      style.bold = w == "bold" || w == "bolder" || std::atoi(w.c_str()) >= 600;
    } else if (key == "style") {
      style.italic = vor::asciiLower(value) == "italic";
    }
  }
}

}  // namespace

std::vector<KXNVRichRun> KXNVParseRichText(std::string_view m) {
  std::vector<KXNVRichRun> runs;
  // The open tags with the style each opened with.
  std::vector<std::pair<std::string, KXNVRichRun>> stack;
  KXNVRichRun style;
  auto emit = [&](const std::string& text) {
    if (text.empty()) return;
    KXNVRichRun run = style;
    run.text.clear();
    if (!runs.empty()) {
      KXNVRichRun last = runs.back();
      last.text.clear();
      // Both texts are cleared, so this compares style alone; equal styles extend the last run.
      if (last == run) {
        runs.back().text += text;
        return;
      }
    }
    run.text = text;
    runs.push_back(std::move(run));
  };
  std::string pending;
  size_t i = 0;
  while (i < m.size()) {
    if (m[i] == '<') {
      size_t at = i;
      if (std::optional<Tag> tag = readTag(m, i)) {
        // Text before the tag must go out while the old style is still in force.
        emit(decode(pending));
        pending.clear();
        if (tag->name == "br") {
          emit("\n");
        } else if (tag->closing) {
          // Closes the innermost open tag of that name and everything inside it.
          for (size_t k = stack.size(); k-- > 0;) {
            if (stack[k].first == tag->name) {
              // In "<b>x<i>y</b>z" the stack holds b with the plain style and i with the bold one.
              // "</b>" matches entry 0, restores plain and drops both. With no match nothing
              // changes.
              style = stack[k].second;
              stack.resize(k);
              break;
            }
          }
        } else if (!tag->selfClosing) {
          KXNVRichRun next = style;
          if (tag->name == "font" || tag->name == "span") {
            applyFontAttributes(*tag, next);
          } else if (tag->name == "b" || tag->name == "strong") {
            next.bold = true;
          } else if (tag->name == "i" || tag->name == "em") {
            next.italic = true;
          } else if (tag->name == "u") {
            next.underline = true;
          } else {
            continue;  // unknown: dropped, its text kept
          }
          // Saves the style from before this tag, which its closing tag brings back.
          stack.emplace_back(tag->name, style);
          style = next;
        }
        continue;
      }
      i = at;
    }
    pending += m[i++];
  }
  // Text after the last tag goes out here; tags still open need no closing.
  emit(decode(pending));
  return runs;
}
