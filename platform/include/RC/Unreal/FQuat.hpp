#pragma once

#include <RC/Platform.hpp>

namespace RC::Unreal
{
    // An engine quaternion in place: four floats below engine 5.0, four doubles from 5.0 on.
    // The accessors answer doubles whatever the layout. Only ever used through a pointer to
    // game memory.
    class RC_API FQuat
    {
    public:
        FQuat() = delete;
        double X() const;
        double Y() const;
        double Z() const;
        double W() const;

    private:
        double Component(int index) const;
    };
} // namespace RC::Unreal
