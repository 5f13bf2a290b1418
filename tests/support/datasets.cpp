/*
 * Looks for the photo sets' folder in two environment variables and then a compiled-in path, and
 * resolves single files beneath it. Failure travels as an empty string from the folder lookup to
 * the file lookup and on to the caller. The environment is read anew on each call, so a changed
 * variable takes effect at once.
 */
#include "datasets.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace morvex::test
{

namespace fs = std::filesystem;

std::string datasetsRoot()
{
    // A folder named explicitly is the only one looked at: falling back to
    // another would hide a mistyped path.
    const char* chosen = std::getenv("MORVEX_DATASETS");
    // A variable that is set but empty counts as unset and lets the search go on.
    if (chosen && *chosen)
        return fs::is_directory(chosen) ? std::string(chosen) : std::string();
    const char* configured = std::getenv("MORVEX_DATASETS_DEFAULT");
    if (configured && *configured && fs::is_directory(configured))
        return configured;
    if (fs::is_directory(MORVEX_DATASETS_BUILD))
        return MORVEX_DATASETS_BUILD;
    return {};
}

std::string datasetFile(const std::string& set, const std::string& relative)
{
    const std::string root = datasetsRoot();
    if (root.empty())
        return {};
    const fs::path p = fs::path(root) / set / relative;
    return fs::is_regular_file(p) ? p.string() : std::string();
}

bool prerequisitesRequired()
{
    const char* v = std::getenv("MORVEX_REQUIRE_DATASETS");
    // Only the exact text "1" counts; "true" or "01" leaves the prerequisites optional.
    return v && std::strcmp(v, "1") == 0;
}

std::string missingDatasetMessage(const std::string& set, const std::string& relative)
{
    const std::string root = datasetsRoot();
    const std::string where =
        root.empty() ? std::string("no photo set folder found") : "not found under \"" + root + "\"";
    return "photo set file " + set + "/" + relative + ": " + where + " (set MORVEX_DATASETS to the datasets folder)";
}

std::string missingDisplayMessage()
{
    return "no X display (the test suite runs under xvfb-run)";
}

} // namespace morvex::test
