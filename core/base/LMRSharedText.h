// An answer's JSON text in three parts, its large middle shared with whoever made it
// rather than copied: an XHR's growing text, which every event of the download holds up
// to its own length. The maker only ever adds bytes past what it handed out, so the
// middle never changes while anyone holds it; `owner` keeps its memory alive.
//
// Threads: a value, read from any thread once made.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct LMRSharedText {
  std::string head;
  std::shared_ptr<const void> owner;
  std::string_view shared;
  std::string tail;

  size_t size() const { return head.size() + shared.size() + tail.size(); }
  std::string joined() const {
    std::string out;
    out.reserve(size());
    return out.append(head).append(shared).append(tail);
  }
};
