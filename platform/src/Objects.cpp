/*
 * Holds the global object array in fixed chunks of items, registers objects into it, builds names
 * and paths from the outer chain, and creates zeroed class-sized instances. Add runs under a mutex
 * and publishes the new count with release ordering, so readers that load the count with acquire
 * see a filled item. FindFirstOf scans the array in order and walks each object's class chain,
 * accepting names with the C++ prefix. NewInstance allocates, zeroes and constructs an object,
 * names it when no name is given, and registers it.
 */
#include "Internal.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <new>

namespace RC::Unreal
{
    namespace
    {
        // Fixed chunks that never move, so items stay valid for readers on other threads.
        class ObjectStore
        {
        public:
            static constexpr int32_t ChunkSize = 64 * 1024;
            // Together with ChunkSize this caps the array at 65,536 × 1,024 = 67,108,864 items.
            static constexpr int32_t MaxChunks = 1024;

            int32_t Add(UObject* object)
            {
                std::lock_guard lock(AddMutex);
                const int32_t index = Count.load(std::memory_order_relaxed);
                if (index >= ChunkSize * MaxChunks)
                {
                    throw std::length_error("the object array is full");
                }
                auto& chunk = Chunks[index / ChunkSize];
                if (!chunk.load(std::memory_order_relaxed))
                {
                    // A chunk is allocated only when its first index is added. The release store
                    // pairs with the acquire load in At.
                    chunk.store(new FUObjectItem[ChunkSize], std::memory_order_release);
                }
                // The item is written before the count is published, so no reader sees an index
                // whose item is still empty.
                chunk.load(std::memory_order_relaxed)[index % ChunkSize].Object = object;
                Count.store(index + 1, std::memory_order_release);
                return index;
            }

            FUObjectItem* At(int32_t index) const
            {
                // A negative index or one at or beyond the published count gives null.
                if (index < 0 || index >= Count.load(std::memory_order_acquire))
                {
                    return nullptr;
                }
                return &Chunks[index / ChunkSize].load(std::memory_order_acquire)[index % ChunkSize];
            }

            int32_t Num() const { return Count.load(std::memory_order_acquire); }

        private:
            std::mutex AddMutex;
            std::array<std::atomic<FUObjectItem*>, MaxChunks> Chunks{};
            std::atomic<int32_t> Count{0};
        };

        // Objects live until the process ends, as in the engine; never destroyed.
        ObjectStore& Store()
        {
            static auto* store = new ObjectStore();
            return *store;
        }

        // For example, a wanted name of "UActor" or "Actor" matches a reflected "Actor", while
        // "XActor" does not.
        bool ClassNameMatches(const UClass* cls, StringViewType wanted)
        {
            const auto name = cls->GetNamePrivate().ToString();
            if (wanted == name)
            {
                return true;
            }
            // The engine's C++ names carry a one-letter prefix that the reflected name drops.
            return wanted.size() == name.size() + 1 && (wanted[0] == u'A' || wanted[0] == u'U') && wanted.substr(1) == name;
        }
    } // namespace

    FUObjectItem* FUObjectArray::IndexToObject(int32_t index) { return Store().At(index); }
    int32_t FUObjectArray::GetObjectArrayNum() { return Store().Num(); }

    UObjectBase::~UObjectBase() = default;

    // An object with no class is never of any class.
    bool UObject::IsA(const UClass* cls) const { return GetClassPrivate() && GetClassPrivate()->IsChildOf(cls); }

    StringType UObject::GetPathName() const
    {
        // An object Foo whose outer Bar has no outer gets the path "/Temp/Transient.Bar.Foo".
        StringType name = GetName();
        if (auto* outer = GetOuterPrivate())
        {
            return outer->GetPathName() + STR(".") + name;
        }
        return STR("/Temp/Transient.") + name;
    }

    StringType UObject::GetFullName() const
    {
        // Gives "ClassName path", or "None path" when the object has no class.
        const StringType className = GetClassPrivate() ? GetClassPrivate()->GetName() : StringType(STR("None"));
        return className + STR(" ") + GetPathName();
    }

    FProperty* UObject::GetPropertyByName(StringViewType name) const
    {
        auto* cls = GetClassPrivate();
        return cls ? cls->UStruct::GetPropertyByName(name) : nullptr;
    }

    FProperty* UObject::GetPropertyByNameInChain(StringViewType name) const
    {
        auto* cls = GetClassPrivate();
        return cls ? cls->UStruct::GetPropertyByNameInChain(name) : nullptr;
    }

    void* UObject::GetValuePtrByPropertyName(StringViewType name)
    {
        auto* property = UObject::GetPropertyByName(name);
        return property ? property->ContainerPtrToValuePtr(this) : nullptr;
    }

    void* UObject::GetValuePtrByPropertyNameInChain(StringViewType name)
    {
        auto* property = UObject::GetPropertyByNameInChain(name);
        return property ? property->ContainerPtrToValuePtr(this) : nullptr;
    }

    void UObject::ProcessEvent(UFunction* function, void* params) { StandIn::ProcessEvent(this, function, params); }

    UObject* UObjectGlobals::FindFirstOf(StringViewType className)
    {
        auto& store = Store();
        // The count is read once, so objects added during the scan are not visited.
        const int32_t count = store.Num();
        for (int32_t index = 0; index < count; ++index)
        {
            UObject* object = store.At(index)->GetUObject();
            // The superclass chain is walked too, so a base-class name returns the first object of
            // any subclass, in array order.
            for (const UStruct* cls = object->GetClassPrivate(); cls; cls = cls->GetSuperStruct())
            {
                if (ClassNameMatches(static_cast<const UClass*>(cls), className))
                {
                    return object;
                }
            }
        }
        return nullptr;
    }
} // namespace RC::Unreal

namespace RC::StandIn
{
    using namespace RC::Unreal;

    namespace
    {
        std::atomic<uint64_t> NextObjectNumber{0};
    }

    void ObjectFactory::Register(UObject* object, UClass* cls, UObject* outer, StringViewType name)
    {
        object->ClassPrivate = cls;
        object->OuterPrivate = outer;
        object->NamePrivate = FName(name);
        // Add throws when the array is full, after the other fields have already been set.
        object->InternalIndex = Store().Add(object);
    }

    UObject* ObjectFactory::NewInstance(UClass* cls, UObject* outer, StringViewType name)
    {
        // A class counts as built only once its properties size is above zero.
        if (!cls || !TypeFactory::IsLaidOut(*cls))
        {
            throw std::invalid_argument("NewObject needs a built class");
        }
        const auto size = static_cast<size_t>(cls->GetPropertiesSize());
        // The alignment is at least UObject's own, even if the class asks for less.
        const auto alignment = std::max<size_t>(alignof(UObject), static_cast<size_t>(cls->GetMinAlignment()));
        void* block = ::operator new(size, std::align_val_t(alignment));
        // The block is zeroed before construction, so every member beyond the UObject header
        // starts at zero.
        std::memset(block, 0, size);
        auto* object = new (block) UObject();
        StringType objectName(name);
        if (objectName.empty())
        {
            // The counter is shared by all classes. A first unnamed Foo and then an unnamed Bar
            // become Foo_0 and Bar_1.
            objectName = cls->GetName() + STR("_") + WidenAscii(std::to_string(NextObjectNumber.fetch_add(1)));
        }
        Register(object, cls, outer, objectName);
        return object;
    }

    UObject* NewObject(UClass* cls, UObject* outer, StringViewType name) { return ObjectFactory::NewInstance(cls, outer, name); }
} // namespace RC::StandIn
