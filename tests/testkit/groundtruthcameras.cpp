#include "groundtruthcameras.h"

#include <fstream>

namespace morvex::testkit
{

std::map<std::string, GroundTruthCamera> readGroundTruthCameras(const std::string& path)
{
    std::ifstream in(path);
    int count = 0;
    if (!(in >> count) || count <= 0 || count > 100000)
        return {};
    std::map<std::string, GroundTruthCamera> cameras;
    for (int i = 0; i < count; ++i) {
        std::string name;
        GroundTruthCamera camera;
        if (!(in >> name))
            return {};
        for (int k = 0; k < 9; ++k)
            in >> camera.K(k / 3, k % 3);
        for (int k = 0; k < 9; ++k)
            in >> camera.R(k / 3, k % 3);
        for (int k = 0; k < 3; ++k)
            in >> camera.t(k);
        // A failed read leaves the stream failed for every later one.
        if (!in || !cameras.emplace(name, camera).second)
            return {};
    }
    return cameras;
}

} // namespace morvex::testkit
