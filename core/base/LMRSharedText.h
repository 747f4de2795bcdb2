// An answer's JSON text in three parts, its large middle shared with whoever made it
// rather than copied: an XHR's growing text, which every event of the download holds up
// to its own length. The maker only ever adds bytes past what it handed out, so the
// middle never changes while anyone holds it; `owner` keeps its memory alive.
//
// With `escapeShared` the middle is plain UTF-8 text, the inside of a JSON string that is
// escaped only as it is written (`writeShared`, `joined`): what is held costs the text's
// own size whatever its bytes, never its escaped size (up to six times as much).
//
// Threads: a value, read from any thread once made.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct LMRSharedText {
  std::string head;
  std::shared_ptr<const void> owner;
  std::string_view shared;
  std::string tail;
  bool escapeShared = false;

  // The bytes held: with `escapeShared`, less than the text written.
  size_t size() const { return head.size() + shared.size() + tail.size(); }
  // The whole text, escaped where it is to be: a copy, for those who need it whole.
  std::string joined() const;
  // The middle as it is written, in pieces of a bounded size handed to `write` in order:
  // no whole escaped copy is ever made.
  void writeShared(const std::function<void(std::string_view)>& write) const;
};
