// Text bound for the system log, a log file or standard error.
//
// Page text reaches these sinks (log calls, console messages, names and values in the
// core's own messages); written as it is, a line break in it forges a line of ours, and
// a terminal escape drives the reader's terminal. `LMRLOG::NSLog`, `LMRLOG::write` and
// the log plugin pass every text through here.
#pragma once

#include <string>
#include <string_view>

// `text` with every control character (C0, DEL, the C1 range in UTF-8) written as a
// visible escape: "\n", "\r", "\t", else "\xNN" (C1: "\u0080".."\u009f").
std::string LMRLogEscape(std::string_view text);
// The same, but a line ending ("\n" or "\r\n") at the very end is kept as it is.
std::string LMRLogEscapeLine(std::string_view text);
