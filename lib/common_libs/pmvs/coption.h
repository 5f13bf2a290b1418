#pragma once

#include "hvpmvs_export.h"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class Calibration_Info;

namespace PMVS3
{

// Reads "vis.dat": a header word, a record count N, then N records of
// (ignored int, count, count image numbers). Returns for every record whose
// position is a key of `targets` its image numbers that are not keys.
// Throws DenseError (naming the source) for a malformed file: a missing or
// non-integer number, a negative count, or counts more than the input's
// remaining bytes could hold. The file form refuses files over 16 MiB and
// reports a missing file with the message of the option record.
HVPMVS_EXPORT std::vector<int> readVisData(std::istream& in, const std::string& sourceName,
                                           const std::map<int, int>& targets);
HVPMVS_EXPORT std::vector<int> readVisData(const std::string& fileName, const std::map<int, int>& targets);

// Settings of one patch-matcher run, and the run's image neighbourhood
// computed from the calibration's shared sparse points: two images of the run
// are neighbours when at least 32 sparse points are seen by both.
//
// Image numbers inside the record are positions in the run (0 .. n-1), not
// camera indices; position k of initForImages stands for cameras[k].
//
// Threading: a plain value built and read by one thread.
//
// Bad input: a null calibration or a camera index outside it throws
// DenseError; so does a missing or malformed "vis.dat" when otherFlag is -2.
class HVPMVS_EXPORT Coption
{
public:
    Coption();
    ~Coption();
    Coption(const Coption&) = default;
    Coption& operator=(const Coption&) = default;

    void init(const Calibration_Info* calibration);
    void initForImages(const Calibration_Info* calibration, std::vector<int> cameras);
    void readVisData();
    void computeVisibility(const Calibration_Info* calibration);
    void computeVisibilityForImages(const Calibration_Info* calibration, std::vector<int> cameras);

    int level = 1;
    int cellSize = 2;
    float nccThreshold = 0.7f;
    int windowSize = 7;
    int minImageCount = 3;
    int threadCount = 4;
    float edgeThreshold = 0.0f;
    int useBound = 0;
    int useVisibility = 0;
    int sequenceThreshold = -1;
    float maxAngleThreshold = 0.17453292f;
    float quadThreshold = 2.5f;
    std::string prefix;
    std::string optionText; // kept for the record's layout; nothing reads it
    int targetFlag = -10;
    std::vector<int> targetImages;
    int otherFlag = -10;
    std::vector<int> otherImages;
    std::map<int, int> imageIndex;
    std::vector<int> boundImages;
    std::vector<std::vector<int>> visibility;
    std::vector<std::vector<int>> neighbours;

    // Shared sparse points that make two images neighbours.
    static constexpr unsigned kNeighbourPoints = 32;

private:
    void initCommon(int n);
};

} // namespace PMVS3
