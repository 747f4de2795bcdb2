// Room for large bodies and texts (a response body, its JSON text, a channel line).
//
// Memory first written costs a page fault per 4 KiB page (on the virtual machines
// measured, about 2 us each: a 128 MiB body's buffers cost far longer there than in
// being copied). So the buffers a download goes through are recycled: `recycleLarge`
// keeps a few large ones (bounded in count and bytes) and `takeLarge` hands one out
// again, its pages already in place; growth goes by doubling. A sweep on the main loop
// frees what is kept once it is a few seconds old. A take larger than every kept buffer
// (the next, larger event of a download) makes the kept ones give their pages back, so
// memory holds one event at a time, not the series.
//
// A buffer written from empty (the first download's text: nothing kept yet) can have
// its pages put in place ahead of the writer (`prepareLarge`), in one go and as huge
// pages where the system gives them: on the virtual machines measured, a 154 MiB text
// written page by page into fresh memory took 0.8-1.5 s of CPU, prepared in steps ahead
// of it 0.03-0.09 s. Huge pages left to be made at the first write did not pay: there
// a huge page's first write cost as much per byte as small pages' or more.
//
// Threads: the pool is safe from any thread; each string as the string's own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vor {

// As `s.reserve(size)`, rounded up to a size class shared by sizes a few bytes apart.
void reserveLarge(std::string& s, size_t size);
// Room for `size` bytes in all, growing by `reserveLarge` (at least doubling).
void growLarge(std::string& s, size_t size);
// As `s.append(bytes)`, growing by `growLarge`.
void appendLarge(std::string& s, std::string_view bytes);

// Puts in place now, as huge pages where the system gives them, the pages of `s`'s room
// from its end up to `upTo` bytes (no further than its capacity): memory the caller is
// about to write, since prepared pages are memory used. Nothing when the system cannot.
void prepareLarge(std::string& s, size_t upTo);
// For a writer filling `s` from empty: before it adds up to `more` bytes, when they would
// pass `prepared` (where the room's pages are in place so far; start it at 0), puts in
// place the next step, 8 MiB or an eighth of the text whichever is more, never past the
// room, and moves `prepared` there. Memory in place beyond the text is bounded by what
// was really written, however large the room reserved.
void prepareAhead(std::string& s, size_t more, size_t& prepared);
// As `prepareAhead`, but the pages are put in place on a worker, asked a step before the
// writer needs them, so the writer does not wait while they are made (on the virtual
// machines measured, a 164 MiB text's pages took 0.4 s of the first download's 0.8 s on
// the writer's thread). Beyond the text at most two steps are in place. `keep` owns
// `s`'s memory, which must not move (its capacity never changes while `keep` lives); the
// worker holds it until the pages are in place.
void prepareAheadOnWorker(std::shared_ptr<const void> keep, std::string& s, size_t more, size_t& prepared);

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
