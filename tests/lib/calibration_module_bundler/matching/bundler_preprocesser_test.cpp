/*
 * Checks which file names the preprocesser accepts as images and what it records for them, then
 * the state of a new object and its setters. Probe derives from the class to read its lists, so
 * the checks see the stored stem and JPEG flag as well as the returned bool.
 */
#include "calibration_module_bundler/src/bundler_preprocesser.h"

#include <gtest/gtest.h>

namespace
{

// Exposes the lists the checks look at.
class Probe : public Bundler_Preprocesser
{
public:
    const std::vector<std::string>& names() const { return name_list; }
    const std::vector<bool>& jpegs() const { return jpeg_flags; }
    const std::vector<std::string>& files() const { return file_list; }
    const std::string& directory() const { return directory_path; }
};

} // namespace

TEST(BundlerPreprocesserTest, ImageFileNamesByExactExtension)
{
    struct Case {
        const char* name;
        bool accepted;
        const char* stem;
        bool jpeg;
    };
    // The stem a.b shows that the split is at the last dot. In C:\old.set\img that dot sits in the
    // folder name, so the text after it is no known extension and the name is refused.
    const std::vector<Case> cases = {
        {"view.PNG", true, "view", false},
        {"view.JPG", true, "view", true},
        {"a.b.jpg", true, "a.b", true},
        {"C:\\photos\\img01.jpg", true, "C:\\photos\\img01", true},
        {"scan.tiff", true, "scan", false},
        {"scan.PPM", true, "scan", false},
        {"view.jpeg", false, "", false},
        {"view.Tiff", false, "", false},
        {"view.tif", false, "", false},
        {"view", false, "", false},
        {"C:\\old.set\\img", false, "", false},
        {"jpg", true, "jpg", true}, // no dot: extension and stem are the whole name
    };
    for (const Case& c : cases) {
        // An accepted name adds to the lists, so each case needs an object of its own.
        Probe probe;
        EXPECT_EQ(probe.is_image_file(c.name), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(probe.names(), std::vector<std::string>{c.stem}) << c.name;
            EXPECT_EQ(probe.jpegs(), std::vector<bool>{c.jpeg}) << c.name;
        } else {
            EXPECT_TRUE(probe.names().empty() && probe.jpegs().empty()) << c.name;
        }
        EXPECT_TRUE(probe.files().empty());
    }
}

TEST(BundlerPreprocesserTest, FreshObjectAndPlainSetters)
{
    Probe probe;
    EXPECT_EQ(probe.get_num_cam(), 0);
    probe.setDirectoryPath("C:\\work");
    EXPECT_EQ(probe.directory(), "C:\\work");
    probe.set_file_list({"a.jpg", "b.jpg"});
    EXPECT_EQ(probe.files().size(), 2u);

    std::vector<float> descriptors{1.0f, 2.0f};
    int length = 64;
    // Both output arguments must come back as they went in, even with a key point supplied.
    probe.compute_descriptor_generic({cv::KeyPoint(1, 2, 3)}, descriptors, "x.jpg", length, "SURF");
    EXPECT_EQ(descriptors, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(length, 64);
}
