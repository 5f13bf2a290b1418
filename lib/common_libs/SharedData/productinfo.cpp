#include "productinfo.h"

#include "buildtextfromcodes.h"

namespace
{
// Codes of the product's short tag "Mvx3".
const QVector<int> productTagCodes = {62464, 62177, 62163, 62646};
} // namespace

ProductInfo::ProductInfo() : majorVersion(-1), minorVersion(-1), patchVersion(-1)
{
    QString tag;
    buildTextFromCodes(productTagCodes, tag);
    builtTextA = tag;
    builtTextB = tag;
}
