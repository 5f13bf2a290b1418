/*
 * Stores fixture bytes as real files, for readers that take a path. The files share one folder
 * named after the process id, so test processes running side by side don't overwrite each other.
 */
#include "jpegfixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace morvex::test
{

namespace
{

// The folder of this test process, removed when the process ends.
struct TempFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("morvex_exif_" + std::to_string(::getpid()));
    ~TempFolder()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& tempFolder()
{
    // Built on the first call and destroyed at normal process exit.
    static TempFolder folder;
    return folder.path;
}

} // namespace

std::string writeTempFile(const std::string& name, const Bytes& bytes)
{
    const std::filesystem::path& dir = tempFolder();
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    // Reusing a name replaces the earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good() ? path : std::string();
}

} // namespace morvex::test
