/*
 * Loads the mod's shared library with the system loader and resolves its two exports into function
 * pointers, turning any load or lookup failure into a std::runtime_error with a one-line reason.
 */
#include "ModLibrary.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace host
{
    namespace
    {
        void* Export(void* library, const std::string& path, const char* name)
        {
            // Clears any error left pending by an earlier loader call before this lookup.
            dlerror();
            void* symbol = dlsym(library, name);
            if (!symbol)
            {
                throw std::runtime_error("mod library " + path + " has no export " + name);
            }
            return symbol;
        }
    } // namespace

    ModLibrary::ModLibrary(const std::string& path)
    {
        // RTLD_NOW resolves every undefined symbol at load time, so a missing dependency fails
        // here rather than at the first call; RTLD_LOCAL keeps the library's symbols out of later
        // lookups.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
        {
            const char* reason = dlerror();
            // The loader's reason names the file.
            throw std::runtime_error(std::string("cannot load the mod library: ") + (reason ? reason : path.c_str()));
        }
        Start = reinterpret_cast<StartFunction>(Export(library, path, "start_mod"));
        Uninstall = reinterpret_cast<UninstallFunction>(Export(library, path, "uninstall_mod"));
    }
} // namespace host
