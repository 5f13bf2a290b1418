#ifndef MORVEX_TEST_DATASETS_H
#define MORVEX_TEST_DATASETS_H

// Where the tests find the shared photo sets, and what a test does when a
// prerequisite of the machine (a photo set, an X display) is absent: it is
// skipped on a developer's machine, and it fails when MORVEX_REQUIRE_DATASETS=1
// (set by CI, which always has both), so a broken machine cannot pass.

#include <string>

namespace morvex::test
{

// Folder of the shared photo sets: $MORVEX_DATASETS when it is set, else the
// folder the build was configured with. Empty when that folder does not exist.
std::string datasetsRoot();

// Path of one file of a photo set ("templeSparseRing", "images/templeSR0001.png"),
// or an empty string when the file is absent.
std::string datasetFile(const std::string& set, const std::string& relative);

// True when MORVEX_REQUIRE_DATASETS is set to 1: a missing photo set or X display
// fails the test instead of skipping it.
bool prerequisitesRequired();

// The message for a missing photo-set file.
std::string missingDatasetMessage(const std::string& set, const std::string& relative);

// The message for a missing X display.
std::string missingDisplayMessage();

} // namespace morvex::test

// Declares `var` as the path of a photo-set file. When the file is absent the
// current GoogleTest test is skipped, or fails when prerequisites are required.
#define MORVEX_REQUIRE_DATASET_FILE(var, set, rel)                                                                     \
    const std::string var = ::morvex::test::datasetFile(set, rel);                                                     \
    do {                                                                                                               \
        if (var.empty()) {                                                                                             \
            if (::morvex::test::prerequisitesRequired())                                                               \
                FAIL() << ::morvex::test::missingDatasetMessage(set, rel);                                             \
            else                                                                                                       \
                GTEST_SKIP() << ::morvex::test::missingDatasetMessage(set, rel);                                       \
        }                                                                                                              \
    } while (0)

// Skips the current GoogleTest test, or fails it when prerequisites are
// required, when there is no X display.
#define MORVEX_REQUIRE_DISPLAY(hasDisplay)                                                                             \
    do {                                                                                                               \
        if (!(hasDisplay)) {                                                                                           \
            if (::morvex::test::prerequisitesRequired())                                                               \
                FAIL() << ::morvex::test::missingDisplayMessage();                                                     \
            else                                                                                                       \
                GTEST_SKIP() << ::morvex::test::missingDisplayMessage();                                               \
        }                                                                                                              \
    } while (0)

#endif
