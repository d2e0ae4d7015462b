#pragma once

#include <string>
#include <string_view>

// The text with every maximal invalid subsequence of UTF-8 replaced by U+FFFD, as a strict
// decoder reads it (the rule of the WHATWG Encoding Standard): a lead byte followed by fewer
// continuation bytes than it needs gives one U+FFFD for all of them; a byte that can begin
// no sequence, or that ends one early (overlong forms, surrogates, code points beyond
// U+10FFFF), gives one U+FFFD of its own. Valid text, NUL bytes included, comes back as it is.
std::string RepairUtf8(std::string_view text);
