/*
 * Keeps the image lists and per-image JPEG flags of a run and recognises image files by extension.
 * is_image_file is a test with a side effect: an accepted name adds one entry to both name_list
 * and jpeg_flags, so asking twice about a file records it twice. The setters replace a whole list
 * instead of adding to it.
 */
#include "bundler_preprocesser.h"

#include <array>
#include <utility>

Bundler_Preprocesser::Bundler_Preprocesser() : num_cam(0) {}

Bundler_Preprocesser::~Bundler_Preprocesser()
{
    directory_path.clear();
    key_name_prefix.clear();
    jpeg_flags.clear();
    file_list.clear();
    name_list.clear();
}

void Bundler_Preprocesser::set_file_list(std::vector<std::string> files)
{
    file_list = std::move(files);
}

void Bundler_Preprocesser::set_name_list(std::vector<std::string> names)
{
    name_list = std::move(names);
}

void Bundler_Preprocesser::setDirectoryPath(std::string path)
{
    directory_path = std::move(path);
}

int Bundler_Preprocesser::get_num_cam()
{
    return num_cam;
}

bool Bundler_Preprocesser::is_image_file(std::string fileName)
{
    static const std::array<const char*, 10> accepted = {"jpg",  "JPG", "png", "PNG", "tiff",
                                                         "TIFF", "pgm", "PGM", "ppm", "PPM"};
    // The last dot decides: "dir/a.b.JPG" gives the extension "JPG" and the stem "dir/a.b".
    // Without a dot the whole name serves as both, so a file called just "png" is accepted.
    const std::size_t dot = fileName.rfind('.');
    const std::string extension = dot == std::string::npos ? fileName : fileName.substr(dot + 1);
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);

    bool known = false;
    for (const char* candidate : accepted)
        known = known || extension == candidate;
    if (!known)
        return false;

    jpeg_flags.push_back(extension == "jpg" || extension == "JPG");
    name_list.push_back(stem);
    return true;
}

void Bundler_Preprocesser::compute_descriptor_generic(std::vector<cv::KeyPoint>, std::vector<float>&, std::string, int&,
                                                      std::string)
{
}
