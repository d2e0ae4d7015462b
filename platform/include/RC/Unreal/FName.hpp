#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>

#include <cstdint>

namespace RC::Unreal
{
    // An engine name: an index into the process-wide name table. Index 0 is "None".
    class RC_API FName
    {
    public:
        FName() = default;
        explicit FName(StringViewType text);

        StringType ToString() const;
        uint32_t GetComparisonIndex() const { return ComparisonIndex; }
        bool IsNone() const { return ComparisonIndex == 0; }

        bool operator==(const FName& other) const { return ComparisonIndex == other.ComparisonIndex; }

    private:
        uint32_t ComparisonIndex = 0;
        uint32_t Number = 0;
    };
    static_assert(sizeof(FName) == 8);
} // namespace RC::Unreal
