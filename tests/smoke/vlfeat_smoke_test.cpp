// VLFeat's covariant detector finds affine-adapted frames on a real photograph.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

extern "C" {
#include <vl/covdet.h>
}

#include "support/datasets.h"

TEST(VlfeatSmoke, CovariantDetectorFindsFrames)
{
    MORVEX_REQUIRE_DATASET_FILE(path, "templeSparseRing", "images/templeSR0001.png");
    const cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
    ASSERT_FALSE(grey.empty());
    cv::Mat f;
    // The detector takes floats, and byte 255 becomes 1.0. The new matrix is one continuous block,
    // which lets its first row pointer stand for the whole image below.
    grey.convertTo(f, CV_32F, 1.0 / 255.0);

    VlCovDet* det = vl_covdet_new(VL_COVDET_METHOD_DOG);
    ASSERT_NE(det, nullptr);
    vl_covdet_set_first_octave(det, 0);
    ASSERT_EQ(vl_covdet_put_image(det, f.ptr<float>(), f.cols, f.rows), VL_ERR_OK);
    vl_covdet_detect(det);
    // Both extraction steps work on the features that detection left in det, so detection comes
    // first. The count is read after them because a feature with several dominant orientations is
    // split into several.
    vl_covdet_extract_affine_shape(det);
    vl_covdet_extract_orientations(det);
    const vl_size n = vl_covdet_get_num_features(det);
    // The array belongs to det and is valid only until vl_covdet_delete.
    const VlCovDetFeature* feats = static_cast<const VlCovDetFeature*>(vl_covdet_get_features(det));
    EXPECT_GT(n, 100u);
    for (vl_size i = 0; i < n; ++i) {
        EXPECT_GE(feats[i].frame.x, -1.0f);
        EXPECT_LE(feats[i].frame.x, f.cols + 1.0f);
        EXPECT_GE(feats[i].frame.y, -1.0f);
        EXPECT_LE(feats[i].frame.y, f.rows + 1.0f);
    }
    vl_covdet_delete(det);
}
