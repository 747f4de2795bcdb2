// Room for large bodies and texts (a response body, its JSON text, a channel line).
//
// Memory first written costs a page fault per 4 KiB page, and where faults are dear (a
// virtual machine under load: tens of microseconds each) a body of tens of MiB spends
// far longer there than in being copied. So:
// - a large new allocation is advised to use huge pages (a hint, ignored where the
//   system gives none), and growth goes by doubling through the same path;
// - the buffers a download goes through are recycled: `recycleLarge` keeps a few large
//   ones (bounded in count and bytes, each for a few seconds) and `takeLarge` hands one
//   out again, its pages already in place. A sweep on the main loop frees what is kept
//   once it is a few seconds old.
//
// Threads: the pool is safe from any thread; each string as the string's own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vor {

// As `s.reserve(size)`, huge pages advised for a large new allocation.
void reserveLarge(std::string& s, size_t size);
// Room for `size` bytes in all, growing by `reserveLarge` (at least doubling).
void growLarge(std::string& s, size_t size);
// As `s.append(bytes)`, growing by `growLarge`.
void appendLarge(std::string& s, std::string_view bytes);

// An empty string with room for `size` bytes: a recycled buffer when a large enough one
// is kept, else a new one (`reserveLarge`).
std::string takeLarge(size_t size);
// Keeps the memory of a large `s` for `takeLarge`; a small one is simply freed. `s` is
// left empty.
void recycleLarge(std::string&& s);
// Frees every kept buffer.
void purgeLargeForTesting();
// The capacity of the buffers kept.
size_t keptLargeBytesForTesting();

}  // namespace vor
