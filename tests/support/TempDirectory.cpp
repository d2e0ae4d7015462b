/*
 * Creates a fresh, uniquely named directory with mkdtemp and keeps its path in Root. The
 * destructor removes that directory and everything in it, and Write puts files inside it.
 */
#include "support/TempDirectory.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fixture
{
    TempDirectory::TempDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "cindervale-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
        // pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data()))
        {
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        }
        Root = buffer.data();
    }

    TempDirectory::~TempDirectory()
    {
        // Errors while removing are ignored, so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }

    std::string TempDirectory::Write(std::string_view name, std::string_view content) const
    {
        const auto path = Root + "/" + std::string(name);
        std::ofstream file(path, std::ios::binary);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        // A failed open or write leaves the stream failed, so this one check covers both.
        if (!file.flush())
        {
            throw std::runtime_error("cannot write " + path);
        }
        return path;
    }
} // namespace fixture
