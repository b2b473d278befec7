#pragma once
// Wildcard matching of member and file names: '*' any run, '?' any character,
// "[...]" a set with ranges ("[a-z]", a leading '!' for the complement, a leading ']'
// or '-' taken literally), "\xHH" the character with that hexadecimal code, '\' before
// any other character that character. Archive member names are matched ignoring
// letter case; the interface's file search respects it.
#include <cstdint>

namespace melvanor::io {

// 1: the name matches; 0: it does not; -1: the name ended before the pattern did.
// Never reads past the end of either text (a pattern may end inside "[..." or "\x4").
int32_t wildcard_match(const char* pattern, const char* name, bool ignore_case);

// True when the text contains a wildcard character ('*', '?', '[' or '\').
bool has_wildcard(const char* text);

}  // namespace melvanor::io
