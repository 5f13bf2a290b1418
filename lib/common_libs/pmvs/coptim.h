#pragma once

#include "cpatch.h"
#include "hvpmvs_export.h"
#include "vectors.h"

#include <vector>

namespace PMVS3
{

class CfindMatch;

// The photometric core of the dense stereo engine. For a patch it samples a
// windowSize x windowSize colour texture in every image that sees it,
// normalises the textures and compares them by normalised cross-correlation
// (dissimilarity d = 1 - NCC, robust form d / (1 + 3d); 2.0 marks a
// comparison that was impossible). On these scores rest the refinement of a
// patch (depth along the reference ray and two normal angles, by GSL's
// Nelder-Mead simplex) and the choice and verification of its images.
//
// Frame: world points are 4-vectors with w = 1, directions have w = 0;
// textures are blue, green, red samples at the pyramid level that keeps the
// samples about one pixel apart.
//
// Threading: seeding, expansion and filtering call it from their workers at
// once, each naming its slot 0 .. threadCount - 1; a call touches only its
// slot's buffers and reads the photo set. The refinement's cost function
// finds (optimiser, slot) through the minimiser's parameter block, so two
// matchers never share buffers. computeMeanNCC uses one probe buffer and is
// for one caller at a time. Slot buffers are made at init, so sampling does
// not allocate.
//
// Bad input: projections behind a camera or outside a level give no
// texture; GSL failures end a refinement as non-convergence does (the patch
// loses its images).
class HVPMVS_EXPORT Coptim
{
public:
    explicit Coptim(CfindMatch& findMatch);
    ~Coptim();
    Coptim(const Coptim&) = delete;
    Coptim& operator=(const Coptim&) = delete;

    void init();
    void setImageAxes();

    // Geometry helpers (read only).
    float getWorldUnit(int photo, const Vec4f& point) const;
    void computePatchAxes(int photo, const Vec4f& centre, const Vec4f& normal, Vec4f& xAxis, Vec4f& yAxis) const;
    void computeImageUnits(const Patch::Cpatch& patch, std::vector<float>& units) const;
    void collectFacingImages(const Patch::Cpatch& patch, std::vector<int>& photos, std::vector<float>& units,
                             std::vector<Vec4f>& rays) const;

    // Sampling and comparison.
    int isWindowInside(int photo, int size, const Vec3f& centre, const Vec3f& dx, const Vec3f& dy, int level) const;
    int sampleTexture(const Vec4f& centre, const Vec4f& xAxis, const Vec4f& yAxis, const Vec4f& normal, int photo,
                      int size, std::vector<float>& texture) const;
    static void normalizeTexture(std::vector<float>& texture);
    static float meanProduct(const std::vector<float>& a, const std::vector<float>& b);
    void computeCosts(const Patch::Cpatch& patch, std::vector<float>& costs, const std::vector<int>& photos, int slot,
                      int robust);
    void computeCostMatrix(const Patch::Cpatch& patch, std::vector<std::vector<float>>& costs,
                           const std::vector<int>& photos, int slot, int robust);
    double computeMeanNCC(const Vec4f& centre, const Vec4f& normal, const std::vector<int>& photos);

    // Refinement.
    void refinePatch(Patch::Cpatch& patch, int slot, int iterations);
    void refinePatchSimplex(Patch::Cpatch& patch, int slot, int maxIterations);
    void encodeParameters(const Vec4f& centre, const Vec4f& normal, double p[3], int slot) const;
    void decodeParameters(const double p[3], Vec4f& centre, Vec4f& normal, int slot) const;
    // The minimiser's cost; block points to a RefinementBlock.
    static double refinementCost(const void* vector, void* block);
    float computePatchCost(const Vec4f& centre, const Vec4f& normal, const std::vector<int>& photos, int slot,
                           int robust);
    float computePatchCost(const Vec4f& centre, const Vec4f& normal, const Vec4f& xAxis, const Vec4f& yAxis,
                           const std::vector<int>& photos, int slot, int robust);

    // Image selection and verification. Rejections return 1.
    void addCandidateImages(Patch::Cpatch& patch) const;
    void removeImagesByEdge(Patch::Cpatch& patch) const;
    void removeImagesByAngle(Patch::Cpatch& patch) const;
    void removeImagesByCost(Patch::Cpatch& patch, float threshold, int slot);
    void sortImagesByUnit(Patch::Cpatch& patch) const;
    void chooseReferenceImage(Patch::Cpatch& patch, int slot);
    void collectNeighbourImages(int image, std::vector<int>& images) const;
    int preparePatch(Patch::Cpatch& patch, int slot, int seed);
    int verifyPatch(Patch::Cpatch& patch, int slot, int seed);
    int checkNeighbourhood(Patch::Cpatch& patch);

    // What the cost function reaches through the minimiser.
    struct RefinementBlock {
        Coptim* optim;
        int slot;
    };

    CfindMatch& findMatch;
    std::vector<Vec3f> xAxes;
    std::vector<Vec3f> yAxes;
    std::vector<Vec3f> zAxes;
    std::vector<float> planeScales;
    std::vector<Vec4f> slotCentres;
    std::vector<Vec4f> slotRays;
    std::vector<std::vector<int>> slotImages;
    std::vector<float> slotDepthSteps;
    std::vector<float> slotAngleSteps;
    std::vector<std::vector<std::vector<float>>> slotTextures;
    std::vector<std::vector<float>> slotWeights;
    std::vector<std::vector<float>> probeTextures;

    // The angle unit of the refinement, pi / 48 (3.75 degrees).
    static constexpr float kAngleStep = 0.06544985f;

private:
    // Samples photos[0 .. count-1] into the slot's buffers and normalises
    // the ones that were sampled.
    void sampleSlot(const Vec4f& centre, const Vec4f& xAxis, const Vec4f& yAxis, const Vec4f& normal,
                    const std::vector<int>& photos, std::size_t count, int slot);
    Vec4f rayTo(int photo, const Vec4f& point) const;
};

} // namespace PMVS3
