#ifndef MORVEX_TEST_DATASETS_H
#define MORVEX_TEST_DATASETS_H

#include <string>

namespace morvex::test
{

// Folder of the shared photo sets: $MORVEX_DATASETS, else the folder the build
// was configured with. Empty when it does not exist.
std::string datasetsRoot();

// Path of one file of a photo set ("templeSparseRing", "images/templeSR0001.png"),
// or an empty string when the file is absent. Tests skip on an empty result.
std::string datasetFile(const std::string& set, const std::string& relative);

} // namespace morvex::test

// Skips the current GoogleTest test when a photo-set file is absent.
#define MORVEX_REQUIRE_DATASET_FILE(var, set, rel)                                                                     \
    const std::string var = ::morvex::test::datasetFile(set, rel);                                                     \
    if (var.empty())                                                                                                   \
    GTEST_SKIP() << "photo set file " << (set) << "/" << (rel)                                                         \
                 << " not found (set MORVEX_DATASETS to the datasets folder)"

#endif
