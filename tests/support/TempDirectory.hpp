#pragma once

#include <string>
#include <string_view>

namespace fixture
{
    // A new directory under the system's temporary directory, removed with everything in it.
    class TempDirectory
    {
    public:
        TempDirectory();
        ~TempDirectory();
        TempDirectory(const TempDirectory&) = delete;
        TempDirectory& operator=(const TempDirectory&) = delete;

        const std::string& Path() const { return Root; }
        // Writes the file and answers its full path.
        std::string Write(std::string_view name, std::string_view content) const;

    private:
        std::string Root;
    };
} // namespace fixture
