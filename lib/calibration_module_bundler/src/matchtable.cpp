/*
 * Keeps a sparse table of match lists, one sorted vector of entries per first image. Lookups are
 * binary searches, so insertion has to preserve the order and uniqueness of the entries. Adding,
 * removing, counting and emptying check first whether the pair exists, while the list getters
 * leave that check to the caller.
 */
#include "matchtable.h"

#include <algorithm>

MatchTable::MatchTable(int num_images)
{
    Resize(num_images);
}

void MatchTable::Resize(int num_images)
{
    // A negative count is treated as 0.
    m_lists.resize(static_cast<std::size_t>(std::max(0, num_images)));
}

std::vector<MatchListEntry>::const_iterator MatchTable::LowerBound(int i, int j) const
{
    const auto& list = m_lists[static_cast<std::size_t>(i)];
    return std::lower_bound(list.begin(), list.end(), j,
                            [](const MatchListEntry& e, int other) { return e.other < other; });
}

std::vector<MatchListEntry>::iterator MatchTable::LowerBound(int i, int j)
{
    auto& list = m_lists[static_cast<std::size_t>(i)];
    return std::lower_bound(list.begin(), list.end(), j,
                            [](const MatchListEntry& e, int other) { return e.other < other; });
}

bool MatchTable::Contains(MatchIndex idx) const
{
    if (!ValidImage(idx.first))
        return false;
    const auto& list = m_lists[static_cast<std::size_t>(idx.first)];
    auto it = LowerBound(idx.first, idx.second);
    // The search stops at the first entry not below the wanted one: among 1, 4, 7 a search for 5
    // stops at 7, so the equality test is needed.
    return it != list.end() && it->other == idx.second;
}

bool MatchTable::SetMatch(MatchIndex idx)
{
    if (!ValidImage(idx.first))
        return false;
    if (Contains(idx))
        return true;
    auto& list = m_lists[static_cast<std::size_t>(idx.first)];
    // Kept as an offset because the append may reallocate and invalidate iterators. Adding 4 to 2,
    // 5, 9 gives offset 1, then 2, 5, 9, 4, and the rotation yields 2, 4, 5, 9.
    const auto pos = LowerBound(idx.first, idx.second) - list.begin();
    // Append, then rotate into place so the entries stay sorted.
    list.emplace_back(idx.second);
    std::rotate(list.begin() + pos, list.end() - 1, list.end());
    return true;
}

void MatchTable::RemoveMatch(MatchIndex idx)
{
    if (!Contains(idx))
        return;
    auto& list = m_lists[static_cast<std::size_t>(idx.first)];
    GetMatchList(idx).clear();
    auto range = std::equal_range(list.begin(), list.end(), MatchListEntry(idx.second),
                                  [](const MatchListEntry& a, const MatchListEntry& b) { return a.other < b.other; });
    list.erase(range.first, range.second);
}

std::vector<KeyIndexPair>& MatchTable::GetMatchList(MatchIndex idx)
{
    return LowerBound(idx.first, idx.second)->matches;
}

const std::vector<KeyIndexPair>& MatchTable::GetMatchList(MatchIndex idx) const
{
    return LowerBound(idx.first, idx.second)->matches;
}

std::size_t MatchTable::NumMatches(MatchIndex idx) const
{
    return Contains(idx) ? GetMatchList(idx).size() : 0;
}

void MatchTable::RemoveAll()
{
    for (auto& list : m_lists) {
        list.clear();
        // Clearing alone would keep the capacity; this asks for the memory back.
        list.shrink_to_fit();
    }
}

void MatchTable::ClearMatchList(MatchIndex idx)
{
    if (Contains(idx))
        GetMatchList(idx).clear();
}
