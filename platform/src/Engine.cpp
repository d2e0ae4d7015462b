/*
 * Sets the engine version that the double-vector check reads, gives FQuat accessors that read its
 * four components as doubles or floats according to that check, and defaults the mod base's
 * constructor and destructor.
 */
#include <RC/CppUserModBase.hpp>
#include <RC/Unreal/FQuat.hpp>
#include <RC/Unreal/Version.hpp>

namespace RC::Unreal
{
    int32_t Version::Major = 5;
    int32_t Version::Minor = 1;

    // Index 0 to 3 gives X, Y, Z, W. Index 2 reads byte offset 16 when vectors are doubles and
    // offset 8 when they are floats, and the result is always widened to double.
    double FQuat::Component(int index) const
    {
        if (Version::UsesDoubleVectors())
        {
            return reinterpret_cast<const double*>(this)[index];
        }
        return reinterpret_cast<const float*>(this)[index];
    }

    double FQuat::X() const { return Component(0); }
    double FQuat::Y() const { return Component(1); }
    double FQuat::Z() const { return Component(2); }
    double FQuat::W() const { return Component(3); }
} // namespace RC::Unreal

namespace RC
{
    CppUserModBase::CppUserModBase() = default;
    CppUserModBase::~CppUserModBase() = default;
} // namespace RC
