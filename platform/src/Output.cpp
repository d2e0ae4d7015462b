/*
 * Keeps the process-wide list of output devices and hands every logged line to each of them.
 * Adding, removing and delivering all take the same mutex. A device's receive therefore must not
 * log, add devices or remove devices, because that would lock the mutex again.
 */
#include <RC/Output.hpp>

#include <algorithm>

namespace RC::Output
{
    namespace
    {
        struct OutputState
        {
            std::mutex Mutex;
            DefaultTargets::DeviceList Devices;
        };

        // Never destroyed: detached threads may still log while the process exits.
        OutputState& State()
        {
            static auto* state = new OutputState();
            return *state;
        }
    } // namespace

    OutputDevice::~OutputDevice() = default;

    namespace DefaultTargets
    {
        // Returns the list without taking the mutex.
        DeviceList& get_default_devices_ref() { return State().Devices; }

        OutputDevice& add_device(std::unique_ptr<OutputDevice> device)
        {
            auto& state = State();
            std::lock_guard lock(state.Mutex);
            state.Devices.push_back(std::move(device));
            // The list owns devices through unique_ptr, so the returned reference stays valid
            // until the device is removed.
            return *state.Devices.back();
        }

        void remove_device(const OutputDevice& device)
        {
            auto& state = State();
            std::lock_guard lock(state.Mutex);
            // Erasing the owning pointer destroys the device. A device that is not in the list is
            // ignored.
            std::erase_if(state.Devices, [&](const auto& held) { return held.get() == &device; });
        }
    } // namespace DefaultTargets

    void Detail::deliver(int level, StringViewType text)
    {
        auto& state = State();
        std::lock_guard lock(state.Mutex);
        for (const auto& device : state.Devices)
        {
            device->receive(text, level);
        }
    }
} // namespace RC::Output
