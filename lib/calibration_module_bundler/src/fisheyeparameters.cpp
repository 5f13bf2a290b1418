/*
 * Reads a text file of named fisheye lens values, one field per line, into a FisheyeParameters
 * record. Each line is split at spaces, its first token selects the field, and the token count is
 * checked before the numbers are parsed. Lines may come in any order, and a repeated field
 * overwrites the earlier value.
 */
#include "fisheyeparameters.h"

#include "enginefileio.h"

#include <cstdio>

std::vector<std::string> SplitString(const std::string& text, const std::string& separators)
{
    return sfmio::splitString(text, separators);
}

bool ReadFisheyeParameters(const std::string& path, FisheyeParameters& params)
{
    // Reset before the file is opened, so a field the file lacks reads 0. After a failure the
    // record holds whatever was parsed up to that point.
    params = FisheyeParameters();
    sfmio::TextReader in;
    if (!in.open(path)) {
        printf("Error opening fisheye parameters file %s for reading\n", path.c_str());
        return false;
    }

    std::string line;
    while (true) {
        // A false return means either the end of the file or an overlong line; only the second is
        // an error.
        if (!in.readLine(line, 255)) {
            if (in.lineTooLong()) {
                printf("Fisheye parameters file %s has a line longer than 255 characters\n", path.c_str());
                return false;
            }
            break;
        }
        std::vector<std::string> tok = SplitString(line, " ");
        // A line end written on another system leaves its carriage return behind.
        if (!tok.empty() && !tok.back().empty() && tok.back().back() == '\r') {
            // "500\r" becomes "500"; a lone "\r" becomes empty and is dropped, so the line counts
            // as blank.
            tok.back().pop_back();
            if (tok.back().empty())
                tok.pop_back();
        }
        if (tok.empty())
            continue;

        // Indexes tok unchecked, so each branch tests the token count first.
        auto number = [&](std::size_t k, double& out) {
            if (sfmio::parseDouble(tok[k], out))
                return true;
            printf("Fisheye parameters file %s: %s is not a number\n", path.c_str(), tok[k].c_str());
            return false;
        };
        const std::string& field = tok[0];
        if (field == "FisheyeCenter:") {
            if (tok.size() != 3) {
                printf("FisheyeCenter needs two arguments!\n");
                return false;
            }
            if (!number(1, params.centre_x) || !number(2, params.centre_y))
                return false;
        } else if (field == "FisheyeRadius:") {
            if (tok.size() != 2) {
                printf("FisheyeRadius needs one argument!\n");
                return false;
            }
            if (!number(1, params.radius))
                return false;
        } else if (field == "FisheyeAngle:") {
            if (tok.size() != 2) {
                printf("FisheyeAngle needs one argument!\n");
                return false;
            }
            if (!number(1, params.angle))
                return false;
        } else if (field == "FisheyeFocal:") {
            if (tok.size() != 2) {
                printf("FisheyeFocal needs one argument!\n");
                return false;
            }
            if (!number(1, params.focal))
                return false;
        } else {
            printf("Unrecognized fisheye field %s\n", field.c_str());
        }
    }
    return true;
}
