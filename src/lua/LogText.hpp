#pragma once

#include <RC/String.hpp>

#include <string_view>

// The UTF-16 form of a text for a log line. Valid UTF-8 converts as Utf8ToWide does; a byte
// that does not begin a valid sequence is written as \xHH, so a line is never lost to the
// bytes of its argument, and so is each UTF-8 byte of a control character (IsControlCharacter:
// "\x0A", "\xC2\x9B"), so that the text, which a script may have taken from a request, gives
// exactly one line and sends the terminal no escape.
RC::StringType Utf8ToWideEscaped(std::string_view utf8);

// Sends a failure line whose one argument is the text, escaped as above. Never throws: it runs
// where nothing may escape (workers, the accept thread, the engine tick).
void LogFailure(int level, RC::StringViewType format, std::string_view text) noexcept;
