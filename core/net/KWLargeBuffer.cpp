#include "core/net/KWLargeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace vor {

namespace {

constexpr size_t kLarge = size_t{4} << 20;    // coarser size classes from here
constexpr size_t kLargeGranule = size_t{2} << 20;
constexpr size_t kPooled = size_t{256} << 10;  // kept for reuse from here
constexpr size_t kSlack = size_t{16} << 10;    // room beyond a pooled size
constexpr size_t kSmallGranule = size_t{64} << 10;
// What the pool keeps: enough for the buffers of one large download in flight (body,
// its escaped text, an answer's payload and text, the channel's line), no more. A
// smaller bound makes each event of a download past it allocate afresh, and pay a page
// fault for every 4 KiB it writes. The sweep gives it all back once downloads stop.
constexpr size_t kMaxKept = 8;
constexpr size_t kMaxKeptBytes = size_t{1} << 30;
constexpr auto kMaxAge = std::chrono::seconds(5);
constexpr auto kSweepLate = std::chrono::milliseconds(100);

struct Kept {
  std::string buffer;
  size_t written;  // the bytes it last held: pages in place (the rest may never have been)
  std::chrono::steady_clock::time_point since;
};

// Never destroyed: a worker may still hand a buffer back while the process exits.
std::mutex& gPoolMutex = *new std::mutex;
std::vector<Kept>& gPool = *new std::vector<Kept>;
size_t gPoolBytes = 0;
// A sweep is scheduled on the main loop for then (or was, and that loop dropped it).
bool gSweepDue = false;
std::chrono::steady_clock::time_point gSweepAt;

// Drops buffers kept too long; gPoolMutex held. Returns them to be freed unlocked.
std::vector<std::string> expireLocked(std::chrono::steady_clock::time_point now) {
  std::vector<std::string> old;
  for (auto it = gPool.begin(); it != gPool.end();) {
    if (now - it->since > kMaxAge) {
      gPoolBytes -= it->buffer.capacity();
      old.push_back(std::move(it->buffer));
      it = gPool.erase(it);
    } else {
      ++it;
    }
  }
  return old;
}

void scheduleSweep(std::chrono::steady_clock::duration delay);

// Frees what has been kept too long, and comes back while anything is kept, so memory
// left by the last download is given back even when no other buffer is ever recycled.
void sweep() {
  std::vector<std::string> old;
  std::optional<std::chrono::steady_clock::duration> next;
  {
    std::lock_guard g(gPoolMutex);
    auto now = std::chrono::steady_clock::now();
    old = expireLocked(now);
    gSweepDue = false;
    if (!gPool.empty()) {
      auto oldest = std::min_element(gPool.begin(), gPool.end(), [](const Kept& a, const Kept& b) {
        return a.since < b.since;
      });
      next = oldest->since + kMaxAge + kSweepLate - now;
      gSweepDue = true;
      gSweepAt = now + *next;
    }
  }
  if (next) scheduleSweep(*next);
}

void scheduleSweep(std::chrono::steady_clock::duration delay) {
  RunLoop::main().after(std::chrono::duration_cast<Duration>(delay), sweep);
}

// A pooled buffer's capacity: rounded up, with a little room beyond, to 64 KiB or (when
// large) to 2 MiB.
// A body, its escaped text, an answer made around it and a channel line made around that
// then come out the same, and each fits another's recycled buffer.
size_t largeCapacity(size_t size) {
  if (size < kPooled) return size;
  const size_t granule = size < kLarge ? kSmallGranule : kLargeGranule;
  return (size + kSlack + granule - 1) & ~(granule - 1);
}

// Gives a kept buffer's pages back, keeping its room: it reads as zeros (still an empty
// string) and pays its page faults again when next written. Small pages then: whoever
// writes it next may write a little of it (a chunk of a body), and a huge page would be
// made whole for that; a writer that fills it asks again (prepareLarge).
void releasePages(Kept& k) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t start = (reinterpret_cast<uintptr_t>(k.buffer.data()) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(k.buffer.data()) + k.buffer.capacity()) & ~(page - 1);
  if (end > start) {
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_NOHUGEPAGE);
  }
  k.written = 0;
}

// The room of `capacity` bytes at `data` may use huge pages (the flag only: no page is
// made by it). Pages wholly within the room only, here and in `populate`, as the
// allocation's ends may be shared.
void allowHugePages(const char* data, size_t capacity) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t roomStart = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t roomEnd = (reinterpret_cast<uintptr_t>(data) + capacity) & ~(page - 1);
  if (roomEnd > roomStart) (void)::madvise(reinterpret_cast<void*>(roomStart), roomEnd - roomStart, MADV_HUGEPAGE);
}

// Puts in place the room's pages over [from, upTo).
void populate(const char* data, size_t capacity, size_t from, size_t upTo) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto at = [&](size_t offset) { return reinterpret_cast<uintptr_t>(data) + offset; };
  uintptr_t roomStart = (at(0) + page - 1) & ~(page - 1), roomEnd = at(capacity) & ~(page - 1);
  uintptr_t start = std::max(at(from) & ~(page - 1), roomStart), end = (at(upTo) + page - 1) & ~(page - 1);
  end = std::min(end, roomEnd);
#ifdef MADV_POPULATE_WRITE
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)start, (void)end;
#endif
}

constexpr size_t kPrepareStep = size_t{8} << 20;

}  // namespace

void prepareLarge(std::string& s, size_t upTo) {
  upTo = std::min(upTo, s.capacity());
  if (upTo <= s.size() || s.capacity() < kPooled) return;
  allowHugePages(s.data(), s.capacity());
  populate(s.data(), s.capacity(), s.size(), upTo);
}

void prepareAhead(std::string& s, size_t more, size_t& prepared) {
  if (prepared < s.size()) prepared = s.size();
  if (s.size() + more <= prepared || prepared >= s.capacity()) return;
  prepared = std::min(s.capacity(), s.size() + std::max({kPrepareStep, s.size() / 8, more}));
  prepareLarge(s, prepared);
}

void prepareAheadOnWorker(std::shared_ptr<const void> keep, std::string& s, size_t more, size_t& prepared) {
  if (prepared < s.size()) prepared = s.size();
  const size_t step = std::max({kPrepareStep, s.size() / 8, more});
  // Asked once the writer is within a step of what was asked, so the worker stays ahead.
  if (s.size() + more + step <= prepared || prepared >= s.capacity() || s.capacity() < kPooled) return;
  const size_t from = prepared, to = std::min(s.capacity(), std::max(prepared, s.size() + more) + step);
  prepared = to;
  allowHugePages(s.data(), s.capacity());
  globalQueue(QueuePriority::High).async([keep = std::move(keep), data = s.data(), capacity = s.capacity(), from, to] {
    populate(data, capacity, from, to);
  });
}

void reserveLarge(std::string& s, size_t size) {
  if (size > s.capacity()) s.reserve(largeCapacity(size));
}

void growLarge(std::string& s, size_t size) {
  if (size > s.capacity()) reserveLarge(s, std::max(size, s.capacity() * 2));
}

void appendLarge(std::string& s, std::string_view bytes) {
  growLarge(s, s.size() + bytes.size());
  s.append(bytes);
}

std::string takeLarge(size_t size) {
  std::string out;
  if (size >= kPooled) {
    std::vector<std::string> old;
    {
      std::lock_guard g(gPoolMutex);
      old = expireLocked(std::chrono::steady_clock::now());
      // A kept buffer that fits, best one whose pages are in place for all of `size`,
      // then the smallest, so a large one stays for a large body.
      auto better = [size](const Kept& a, const Kept& b) {
        bool warmA = a.written >= size, warmB = b.written >= size;
        if (warmA != warmB) return warmA;
        return a.buffer.capacity() < b.buffer.capacity();
      };
      auto best = gPool.end();
      for (auto it = gPool.begin(); it != gPool.end(); ++it) {
        if (it->buffer.capacity() >= size && (best == gPool.end() || better(*it, *best))) best = it;
      }
      if (best != gPool.end()) {
        gPoolBytes -= best->buffer.capacity();
        out = std::move(best->buffer);
        gPool.erase(best);
      } else {
        // Larger than anything kept: the next step of a download whose events grow, which
        // the smaller ones kept (its earlier events) would only add to the peak.
        for (Kept& k : gPool) {
          if (k.written > 0) releasePages(k);
        }
      }
    }
  }
  reserveLarge(out, size);
  return out;
}

void recycleLarge(std::string&& s) {
  std::string buffer = std::move(s);
  s.clear();
  if (buffer.capacity() < kPooled) return;
  size_t written = buffer.size();
  buffer.clear();
  std::vector<std::string> old;
  bool schedule = false;
  {
    std::lock_guard g(gPoolMutex);
    auto now = std::chrono::steady_clock::now();
    old = expireLocked(now);
    gPoolBytes += buffer.capacity();
    gPool.push_back(Kept{std::move(buffer), written, now});
    // Over the bounds: the smallest go first, as the largest are the dearest to make again.
    while (gPool.size() > kMaxKept || gPoolBytes > kMaxKeptBytes) {
      auto smallest = std::min_element(gPool.begin(), gPool.end(), [](const Kept& a, const Kept& b) {
        return a.buffer.capacity() < b.buffer.capacity();
      });
      gPoolBytes -= smallest->buffer.capacity();
      old.push_back(std::move(smallest->buffer));
      gPool.erase(smallest);
    }
    // A sweep long overdue was dropped with its loop's pending work: schedule anew.
    if (!gSweepDue || now > gSweepAt + kMaxAge) {
      gSweepDue = true;
      gSweepAt = now + kMaxAge + kSweepLate;
      schedule = true;
    }
  }
  if (schedule) scheduleSweep(kMaxAge + kSweepLate);
}

void purgeLargeForTesting() {
  std::vector<Kept> old;
  std::lock_guard g(gPoolMutex);
  old.swap(gPool);
  gPoolBytes = 0;
  gSweepDue = false;
}

size_t keptLargeBytesForTesting() {
  std::lock_guard g(gPoolMutex);
  return gPoolBytes;
}

}  // namespace vor
