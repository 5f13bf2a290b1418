#ifndef KEYINDEXPAIR_H
#define KEYINDEXPAIR_H

// One match: a key of the first image and a key of the second image.
struct KeyIndexPair {
    int first = 0;
    int second = 0;

    KeyIndexPair() = default;
    KeyIndexPair(int a, int b) : first(a), second(b) {}
    bool operator==(const KeyIndexPair& o) const { return first == o.first && second == o.second; }
};

#endif
