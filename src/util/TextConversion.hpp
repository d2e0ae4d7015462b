#pragma once

#include <RC/String.hpp>

#include <string>
#include <string_view>

// Conversions between the UTF-8 of JSON, Lua and HTTP and the UTF-16 of the platform. Text
// that cannot be converted fails the whole call with std::range_error("bad conversion").
// Safe to call from any number of threads at once: no state is kept between calls.

// A string view converts every unit it holds, NUL included; a character pointer converts up
// to its first NUL.
RC::StringType Utf8ToWide(std::string_view utf8);
RC::StringType Utf8ToWide(const char* utf8);

std::string WideToUtf8(RC::StringViewType wide);
std::string WideToUtf8(const RC::CharType* wide);
