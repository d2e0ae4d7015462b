// The unsigned decimal reader of "?since=" and Last-Event-ID against the C library's strtoull
// in base 10: the same value, and the same verdict on whether the text reads at all.

#include "support/FuzzCheck.hpp"
#include "webserver/UnsignedDecimal.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // strtoull sees the text up to its first NUL; the reader sees every byte, and must stop at
    // a NUL as at any other character that is not a digit.
    const std::string text(reinterpret_cast<const char*>(data), size);
    char* end = nullptr;
    errno = 0;
    const unsigned long long expected = std::strtoull(text.c_str(), &end, 10);
    const bool reads = end != text.c_str() && errno != ERANGE;

    const std::optional<uint64_t> got = ReadUnsignedDecimal(text);
    FUZZ_CHECK(got.has_value() == reads, "strtoull %s the text, ReadUnsignedDecimal %s", reads ? "reads" : "refuses",
               got ? "reads it" : "refuses it");
    FUZZ_CHECK(!reads || *got == expected, "strtoull reads %llu, ReadUnsignedDecimal %llu", expected,
               static_cast<unsigned long long>(*got));
    return 0;
}
