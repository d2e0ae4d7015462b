/*
 * Converts the text to UTF-8, splits it at each newline and builds all tagged lines in one buffer,
 * so a text goes out in a single write and flush. An empty text still gives one line, "[2] " with
 * nothing after it.
 */
#include "ConsoleDevice.hpp"

#include <RC/StandIn/Text.hpp>

#include <string>

namespace host
{
    void ConsoleDevice::receive(RC::StringViewType text, int level)
    {
        const auto utf8 = RC::StandIn::ToUtf8(text);
        std::string_view rest = utf8;
        // Only one trailing newline is dropped. With level 2, "a\n" gives the single line "[2] a",
        // while "a\n\n" gives "[2] a" and then an empty "[2] " line.
        if (rest.ends_with('\n'))
        {
            rest.remove_suffix(1);
        }
        const std::string tag = "[" + std::to_string(level) + "] ";
        std::string lines;
        while (true)
        {
            const auto end = rest.find('\n');
            lines += tag;
            lines += rest.substr(0, end);
            lines += '\n';
            if (end == std::string_view::npos)
            {
                break;
            }
            rest.remove_prefix(end + 1);
        }
        // The platform's output delivers one line at a time, so writes never interleave.
        std::fwrite(lines.data(), 1, lines.size(), Stream);
        std::fflush(Stream);
    }
} // namespace host
