#ifndef HV_PROJECTFILE_H
#define HV_PROJECTFILE_H

#include "hvmodelglobal.h"

#include <cstdint>
#include <string>
#include <vector>

// A small line-oriented text record of a project ("Save Project"), written
// as directoryPath + pathSeparator + baseName + ".hvp". The amount of text
// grows with the workflow stage (0 to 5):
//   every stage: directoryPath, baseName, stage, text1, floatValue;
//   from stage 1: the image count and one "name id" line per image;
//   stage 2 adds text2, stage 3 text2 and text3, stage 4 text2 to text4,
//   stage 5 text2 to text5.
//
// The record shares its extension with the XML project file, so it is never
// written over an XML document; without a folder or a plain base name
// nothing is written.
class HVMODEL_EXPORT ProjectFile
{
public:
    ProjectFile();

    // Stores stage when it is 0 to 5 (any other value keeps the stored one)
    // and writes the record for the stored stage. False when nothing could be
    // written.
    bool save(int stage);

    // The file the record is written to; empty without folder or name.
    std::string filePath() const;

    std::string pathSeparator;
    std::string directoryPath;
    std::string baseName;
    std::string text1;
    std::vector<std::string> imageNames;
    std::vector<std::int32_t> imageIds;
    std::string text3;
    std::string text4;
    std::string text5;
    std::string text2;
    float floatValue;
    int savedStage;
};

#endif
