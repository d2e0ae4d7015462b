#pragma once

#include <RC/CppUserModBase.hpp>

#include <string>

namespace host
{
    // The mod's shared library, loaded by the system's dynamic loader as the platform loads
    // it, with its two exports. It is never unloaded: the mod's threads run its code until
    // the process ends.
    class ModLibrary
    {
    public:
        // Throws std::runtime_error with a one-line reason when the library cannot be loaded
        // or lacks an export.
        explicit ModLibrary(const std::string& path);

        RC::CppUserModBase* StartMod() const { return Start(); }
        void UninstallMod(RC::CppUserModBase* mod) const { Uninstall(mod); }

    private:
        using StartFunction = RC::CppUserModBase* (*)();
        using UninstallFunction = void (*)(RC::CppUserModBase*);

        StartFunction Start = nullptr;
        UninstallFunction Uninstall = nullptr;
    };
} // namespace host
