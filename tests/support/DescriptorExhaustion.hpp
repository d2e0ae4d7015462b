#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <vector>

namespace fixture
{
    // Lowers the process's descriptor limit and takes every descriptor still free below it, so
    // that accepts fail with "Too many open files"; `spare` of them are left free for the test's
    // own sockets. Release (or the end of the object) gives them back and restores the limit.
    class DescriptorExhaustion
    {
    public:
        explicit DescriptorExhaustion(size_t spare = 0);
        ~DescriptorExhaustion();
        DescriptorExhaustion(const DescriptorExhaustion&) = delete;
        DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

        void Release();

    private:
        rlimit Saved{};
        std::vector<int> Taken;
        bool Active = false;
    };
} // namespace fixture
