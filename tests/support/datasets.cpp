#include "datasets.h"

#include <cstdlib>
#include <filesystem>

namespace morvex::test
{

namespace fs = std::filesystem;

std::string datasetsRoot()
{
    for (const char* var : {"MORVEX_DATASETS", "MORVEX_DATASETS_DEFAULT"}) {
        const char* v = std::getenv(var);
        if (v && *v && fs::is_directory(v))
            return v;
    }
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

} // namespace morvex::test
