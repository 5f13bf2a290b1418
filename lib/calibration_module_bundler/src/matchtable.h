#ifndef MATCHTABLE_H
#define MATCHTABLE_H

#include "hvsfmglobal.h"
#include "matchlistentry.h"

#include <cstddef>
#include <utility>
#include <vector>

// An ordered image pair (i, j); its matches live under image i.
using MatchIndex = std::pair<int, int>;

inline MatchIndex GetMatchIndex(int i, int j)
{
    return MatchIndex(i, j);
}

// Per image, the match lists with the other images, sorted by the other image
// with at most one entry per other image. (i, j) may exist without (j, i).
class HVSFM_EXPORT MatchTable
{
public:
    MatchTable() = default;
    explicit MatchTable(int num_images);

    // Sizes the table for num_images images; entries of images beyond the new
    // count are dropped, new images start without entries.
    void Resize(int num_images);
    int NumImages() const { return static_cast<int>(m_lists.size()); }

    // Adds an empty entry (i, j) when absent. False when i is not an image of the table.
    bool SetMatch(MatchIndex idx);
    // Empties the list of (i, j) and removes the entry; nothing when absent.
    void RemoveMatch(MatchIndex idx);
    bool Contains(MatchIndex idx) const;
    // Empties the list of idx when the table holds one; the entry stays.
    void ClearMatchList(MatchIndex idx);
    // The list of (i, j). Precondition: Contains(idx).
    std::vector<KeyIndexPair>& GetMatchList(MatchIndex idx);
    const std::vector<KeyIndexPair>& GetMatchList(MatchIndex idx) const;
    // Number of matches of (i, j), 0 when absent.
    std::size_t NumMatches(MatchIndex idx) const;

    // The entries of one image, sorted by the other image.
    std::vector<MatchListEntry>& GetEntries(int image) { return m_lists[static_cast<std::size_t>(image)]; }
    const std::vector<MatchListEntry>& GetEntries(int image) const { return m_lists[static_cast<std::size_t>(image)]; }

    // Frees every list and empties every image's entries (the images stay).
    void RemoveAll();

private:
    // First entry of image i whose other image is not less than j.
    std::vector<MatchListEntry>::const_iterator LowerBound(int i, int j) const;
    std::vector<MatchListEntry>::iterator LowerBound(int i, int j);
    bool ValidImage(int i) const { return i >= 0 && i < NumImages(); }

    std::vector<std::vector<MatchListEntry>> m_lists;
};

#endif
