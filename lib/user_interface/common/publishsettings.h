#ifndef PUBLISHSETTINGS_H
#define PUBLISHSETTINGS_H

#include <string>

// The window's record of where a model is published, eight 8-bit strings.
// The window fills currentFolder and viewerFolder at start-up (the settings
// dialog's hidden compiler page may change the latter) and the folder and
// names at each publishing. viewerFolder, sourcePath and movieValue belong
// to a compiled viewer and are read by nothing: the page we publish needs
// no compiler and no movie.
class PublishSettings
{
public:
    PublishSettings();
    ~PublishSettings();

    std::string viewerFolder;
    std::string outputFolder;
    std::string sourcePath;
    std::string modelName;
    std::string modelFileName;
    std::string movieValue;
    std::string currentFolder;
    std::string publishFolder;
};

#endif
