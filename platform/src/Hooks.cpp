/*
 * Maps function paths to shared slots that hold pre and post callback lists, and runs those lists
 * around a function's native body in ProcessEvent. RegisterHook takes two ids from the registry
 * counter and appends one entry to each list by building new copies, so anyone holding an older
 * list keeps iterating it unchanged. ProcessEvent builds a frame shaped by FrameShape and reads
 * the slot attached to the function object, not the path map. It runs the pre callbacks, then the
 * body, then the post callbacks. The registry mutex guards the map and the id counter, and each
 * slot's mutex guards its lists. RegisterHook takes the two mutexes one after the other, never
 * nested.
 */
#include "Internal.hpp"

#include <RC/Output.hpp>
#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/Text.hpp>

#include <cstring>
#include <unordered_map>

namespace RC::StandIn
{
    using namespace RC::Unreal;

    namespace
    {
        struct Registry
        {
            std::mutex Mutex;
            // Keyed by the full function path. A slot is never removed, so unregistering every
            // hook leaves an empty slot in the map.
            std::unordered_map<StringType, std::shared_ptr<HookSlot>> Slots;
            // One counter serves both pre and post ids, so ids are unique across all paths.
            int NextId = 1;
        };

        Registry& Hooks()
        {
            static auto* registry = new Registry();
            return *registry;
        }

        // Returns a new list with the entry appended and leaves the input list untouched for any
        // caller still walking it.
        HookList WithEntry(const HookList& list, HookEntry entry)
        {
            auto copy = std::make_shared<std::vector<HookEntry>>(*list);
            copy->push_back(std::move(entry));
            return copy;
        }

        HookList WithoutId(const HookList& list, int id)
        {
            auto copy = std::make_shared<std::vector<HookEntry>>(*list);
            std::erase_if(*copy, [id](const HookEntry& entry) { return entry.Id == id; });
            return copy;
        }

        void ReportEscape(const UFunction& function, const char* stage, std::string_view what)
        {
            Output::send(4, STR("[Platform] {} callback of {} threw: {}"), WidenAscii(stage), function.GetPathName(),
                         FromUtf8(what));
        }

        // A mod's failure must never reach the game.
        void RunCallbacks(const HookList& list, UnrealScriptFunctionCallableContext& context, const UFunction& function,
                          const char* stage)
        {
            for (const auto& entry : *list)
            {
                // RegisterHook stores both entries even when one callable is empty, so empty
                // entries are skipped here.
                if (!entry.Callback)
                {
                    continue;
                }
                try
                {
                    entry.Callback(context, entry.CustomData);
                }
                catch (const std::exception& error)
                {
                    ReportEscape(function, stage, error.what());
                }
                catch (...)
                {
                    ReportEscape(function, stage, "an exception of unknown type");
                }
            }
        }
    } // namespace

    std::shared_ptr<HookSlot> HookRegistry::SlotFor(StringViewType functionPath)
    {
        auto& registry = Hooks();
        std::lock_guard lock(registry.Mutex);
        // operator[] inserts a null pointer for an unseen path, and that pointer is filled below.
        // Repeated calls for one path return the same slot.
        auto& slot = registry.Slots[StringType(functionPath)];
        if (!slot)
        {
            slot = std::make_shared<HookSlot>();
        }
        return slot;
    }

    std::shared_ptr<HookSlot> HookRegistry::FindSlot(StringViewType functionPath)
    {
        auto& registry = Hooks();
        std::lock_guard lock(registry.Mutex);
        auto found = registry.Slots.find(StringType(functionPath));
        // Unlike SlotFor, this never creates a slot and returns null for an unknown path.
        return found == registry.Slots.end() ? nullptr : found->second;
    }

    void ProcessEvent(UObject* object, UFunction* function, void* params, const FrameShape& shape)
    {
        if (!function)
        {
            throw std::invalid_argument("ProcessEvent needs a function");
        }
        // The code stream of a call holds the called function's pointer just before the
        // current position.
        alignas(8) uint8_t code[16] = {};
        // With FunctionBeforeCode set, the eight bytes before CodePosition hold the function
        // pointer. Otherwise they are zero.
        UFunction* calledFunction = shape.FunctionBeforeCode ? function : nullptr;
        std::memcpy(code, &calledFunction, sizeof(calledFunction));

        FFrame frame;
        frame.NodeFunction = function;
        frame.ContextObject = object;
        frame.CodePosition = code + sizeof(UFunction*);
        // Locals point straight at the caller's params, with no copy, and only when the shape asks
        // for it.
        frame.LocalsBlock = shape.LocalsSet ? static_cast<uint8_t*>(params) : nullptr;
        frame.NativeFunction = shape.NativeFunctionSet ? function : nullptr;
        UnrealScriptFunctionCallableContext context{object, frame, nullptr};

        HookList pre;
        HookList post;
        // The lists are copied under the lock and run after the lock is released, so callbacks may
        // register or unregister hooks on the same function.
        if (const auto& slot = HookRegistry::SlotOf(*function))
        {
            std::lock_guard lock(slot->Mutex);
            pre = slot->Pre;
            post = slot->Post;
        }
        if (pre)
        {
            RunCallbacks(pre, context, *function, "pre");
        }
        // The native body, if there is one, runs between the two lists with the same frame.
        if (const auto& body = function->GetNativeBody())
        {
            body(object, frame, nullptr);
        }
        if (post)
        {
            RunCallbacks(post, context, *function, "post");
        }
    }

    std::pair<size_t, size_t> HookCount(StringViewType functionPath)
    {
        auto slot = HookRegistry::FindSlot(functionPath);
        if (!slot)
        {
            return {0, 0};
        }
        std::lock_guard lock(slot->Mutex);
        return {slot->Pre->size(), slot->Post->size()};
    }

    std::vector<void*> HookCustomData(StringViewType functionPath)
    {
        std::vector<void*> data;
        if (auto slot = HookRegistry::FindSlot(functionPath))
        {
            std::lock_guard lock(slot->Mutex);
            // Only the pre list is read. Both entries of a registration carry the same custom
            // data, so this yields one value per registration.
            for (const auto& entry : *slot->Pre)
            {
                data.push_back(entry.CustomData);
            }
        }
        return data;
    }
} // namespace RC::StandIn

namespace RC::Unreal
{
    using namespace RC::StandIn;

    std::pair<int, int> UObjectGlobals::RegisterHook(StringViewType functionPath, UnrealScriptFunctionCallable pre,
                                                     UnrealScriptFunctionCallable post, void* customData)
    {
        auto slot = HookRegistry::SlotFor(functionPath);
        int preId = 0;
        int postId = 0;
        {
            auto& registry = Hooks();
            std::lock_guard lock(registry.Mutex);
            // The first registration gets {1, 2}, and the next one, on any path, gets {3, 4}.
            preId = registry.NextId++;
            postId = registry.NextId++;
        }
        std::lock_guard lock(slot->Mutex);
        slot->Pre = WithEntry(slot->Pre, {preId, std::move(pre), customData});
        slot->Post = WithEntry(slot->Post, {postId, std::move(post), customData});
        return {preId, postId};
    }

    void UObjectGlobals::UnregisterHook(StringViewType functionPath, std::pair<int, int> ids)
    {
        // An unknown path is ignored. Unknown ids leave the lists unchanged, although the lists
        // are still replaced by copies.
        auto slot = HookRegistry::FindSlot(functionPath);
        if (!slot)
        {
            return;
        }
        std::lock_guard lock(slot->Mutex);
        slot->Pre = WithoutId(slot->Pre, ids.first);
        slot->Post = WithoutId(slot->Post, ids.second);
    }
} // namespace RC::Unreal
