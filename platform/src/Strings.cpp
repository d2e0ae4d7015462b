/*
 * FString owns a character block from FMemory. Num counts the characters plus a terminator and Max
 * is the capacity. Construction, copying and Append grow the block with Realloc, moves hand the
 * block over and leave the source with null Data, and Reset frees it.
 */
#include <RC/Unreal/FMemory.hpp>
#include <RC/Unreal/FString.hpp>

#include <cstring>
#include <new>
#include <utility>

namespace RC::Unreal
{
    FString::FString(StringViewType text) { Append(text); }

    // A source with null Data yields a copy that is null as well, keeping "never set" apart from
    // empty text.
    FString::FString(const FString& other)
    {
        if (other.Data)
        {
            Append(other.View());
        }
    }

    // Copying first and then moving means a failed copy leaves this string unchanged.
    FString& FString::operator=(const FString& other)
    {
        if (this != &other)
        {
            FString copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    FString::FString(FString&& other) noexcept
        : Data(std::exchange(other.Data, nullptr)), Num(std::exchange(other.Num, 0)), Max(std::exchange(other.Max, 0))
    {
    }

    FString& FString::operator=(FString&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            Data = std::exchange(other.Data, nullptr);
            Num = std::exchange(other.Num, 0);
            Max = std::exchange(other.Max, 0);
        }
        return *this;
    }

    FString::~FString() { Reset(); }

    StringViewType FString::View() const { return Data ? StringViewType(Data, Len()) : StringViewType(); }

    // Appending always leaves a character block behind, so an empty text that was set
    // differs from a string that holds nothing.
    void FString::Append(StringViewType text)
    {
        // The capacity must hold the new length plus a terminator. For example, appending "ab" to
        // "xyz" needs room for 6 characters.
        const int32_t length = Len() + static_cast<int32_t>(text.size());
        if (length + 1 > Max)
        {
            auto* grown = static_cast<CharType*>(FMemory::Realloc(Data, (length + 1) * sizeof(CharType)));
            if (!grown)
            {
                throw std::bad_alloc();
            }
            Data = grown;
            Max = length + 1;
        }
        // The copy is skipped for empty text, whose data pointer may be null.
        if (!text.empty())
        {
            std::memcpy(Data + Len(), text.data(), text.size() * sizeof(CharType));
        }
        Data[length] = 0;
        Num = length + 1;
    }

    // After a reset the string has null Data, so View gives an empty view.
    void FString::Reset()
    {
        FMemory::Free(Data);
        Data = nullptr;
        Num = 0;
        Max = 0;
    }
} // namespace RC::Unreal
