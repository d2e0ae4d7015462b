/*
 * Interns strings in one process-wide table and gives each distinct text a stable index. Index 0
 * is "None", added by the constructor, and FName maps empty text or "None" to 0 without any
 * lookup. Intern first searches under a shared lock, then inserts under an exclusive lock. Text
 * returns "None" for an index outside the table.
 */
#include <RC/Unreal/FName.hpp>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace RC::Unreal
{
    namespace
    {
        class NameTable
        {
        public:
            NameTable() { Intern(STR("None")); }

            uint32_t Intern(StringViewType text)
            {
                {
                    std::shared_lock lock(Mutex);
                    if (auto found = Indices.find(StringType(text)); found != Indices.end())
                    {
                        return found->second;
                    }
                }
                std::unique_lock lock(Mutex);
                // The index is the next slot in Texts. If another thread inserted the same text
                // between the two locks, try_emplace returns that thread's index and Texts does
                // not grow.
                auto [entry, inserted] = Indices.try_emplace(StringType(text), static_cast<uint32_t>(Texts.size()));
                if (inserted)
                {
                    Texts.emplace_back(text);
                }
                return entry->second;
            }

            StringType Text(uint32_t index) const
            {
                std::shared_lock lock(Mutex);
                return index < Texts.size() ? Texts[index] : StringType(STR("None"));
            }

        private:
            mutable std::shared_mutex Mutex;
            std::vector<StringType> Texts;
            std::unordered_map<StringType, uint32_t> Indices;
        };

        NameTable& Names()
        {
            static auto* table = new NameTable();
            return *table;
        }
    } // namespace

    FName::FName(StringViewType text)
        : ComparisonIndex(text.empty() || text == STR("None") ? 0 : Names().Intern(text))
    {
    }

    StringType FName::ToString() const { return Names().Text(ComparisonIndex); }
} // namespace RC::Unreal
