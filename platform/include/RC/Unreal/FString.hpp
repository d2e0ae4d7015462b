#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>

#include <cstdint>

namespace RC::Unreal
{
    // The engine's string: its first field points to NUL-terminated UTF-16 characters, or is
    // null when nothing is stored. The count includes the terminator, as in the engine.
    class RC_API FString
    {
    public:
        FString() = default;
        explicit FString(StringViewType text);
        FString(const FString& other);
        FString& operator=(const FString& other);
        FString(FString&& other) noexcept;
        FString& operator=(FString&& other) noexcept;
        ~FString();

        // The characters, or an empty text when nothing is stored.
        const CharType* operator*() const { return Data ? Data : u""; }
        const CharType* GetCharArray() const { return Data; }
        StringViewType View() const;
        int32_t Len() const { return Num > 0 ? Num - 1 : 0; }
        bool IsEmpty() const { return Len() == 0; }

        void Append(StringViewType text);
        FString& operator+=(StringViewType text)
        {
            Append(text);
            return *this;
        }
        void Reset();

    private:
        CharType* Data = nullptr;
        int32_t Num = 0;
        int32_t Max = 0;
    };
    static_assert(sizeof(FString) == 16);
} // namespace RC::Unreal
