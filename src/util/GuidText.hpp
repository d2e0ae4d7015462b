#pragma once

#include <string>

// The one text form of an engine GUID: its four 32-bit words A, B, C, D in storage order,
// each as eight upper-case hexadecimal digits, 32 characters without separators.
std::string GuidToString(const void* guid);
