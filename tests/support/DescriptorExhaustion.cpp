/*
 * Lowers the soft open-file limit and fills every descriptor below it with duplicates of standard
 * input, then closes the last `spare` of them so only those stay free. Release closes whatever is
 * still held and restores the saved limit, and the destructor calls it. Active records that the
 * limit was changed, so a second Release restores nothing.
 */
#include "support/DescriptorExhaustion.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace fixture
{
    namespace
    {
        // Low enough that taking what is free below it is quick, high above what a test holds.
        constexpr rlim_t LoweredLimit = 512;
    } // namespace

    DescriptorExhaustion::DescriptorExhaustion(size_t spare)
    {
        if (::getrlimit(RLIMIT_NOFILE, &Saved) != 0)
        {
            throw std::system_error(errno, std::generic_category(), "getrlimit");
        }
        rlimit lowered = Saved;
        // Only the soft limit changes, and it never rises: a limit of 256 stays 256, and one of
        // 1024 becomes 512.
        lowered.rlim_cur = std::min(Saved.rlim_cur, LoweredLimit);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        {
            throw std::system_error(errno, std::generic_category(), "setrlimit");
        }
        Active = true;
        for (int fd; (fd = ::dup(STDIN_FILENO)) >= 0;)
        {
            Taken.push_back(fd);
        }
        // The dup loop ends at its first failure. Any error but EMFILE, or fewer descriptors held
        // than `spare`, undoes everything before the throw; errno is saved first because Release's
        // close calls may overwrite it.
        if (errno != EMFILE || Taken.size() < spare)
        {
            const int error = errno;
            Release();
            throw std::system_error(error, std::generic_category(), "taking the free descriptors");
        }
        for (size_t i = 0; i < spare; ++i)
        {
            ::close(Taken.back());
            Taken.pop_back();
        }
    }

    DescriptorExhaustion::~DescriptorExhaustion() { Release(); }

    void DescriptorExhaustion::Release()
    {
        for (const int fd : Taken)
        {
            ::close(fd);
        }
        Taken.clear();
        if (Active)
        {
            ::setrlimit(RLIMIT_NOFILE, &Saved);
            Active = false;
        }
    }
} // namespace fixture
