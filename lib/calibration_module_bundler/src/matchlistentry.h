#ifndef MATCHLISTENTRY_H
#define MATCHLISTENTRY_H

#include "keyindexpair.h"

#include <vector>

// The matches of one image with one other image.
struct MatchListEntry {
    int other = 0;
    std::vector<KeyIndexPair> matches;

    MatchListEntry() = default;
    explicit MatchListEntry(int o) : other(o) {}
};

#endif
