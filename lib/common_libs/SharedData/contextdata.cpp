/*
 * Sets the start values of the application context, builds its two built-in texts and makes sure
 * that the per-user data folder exists. Long tasks are told to stop through four flags, which are
 * raised together and cleared together.
 */
#include "contextdata.h"

#include "buildtextfromcodes.h"

#include <QDir>
#include <QStandardPaths>

namespace
{
// Codes of two short built-in tags ("Pro1" and "hv3d").
const QVector<int> productEditionCodes = {62440, 62202, 62223, 62657};
const QVector<int> reservedTagCodes = {62272, 62174, 62643, 62300};

const char* const userFolderName = "Morvex 3D Pro";
} // namespace

ContextData::ContextData()
    : QObject(nullptr), userPointer(nullptr), currentProcess(nullptr), hullMode(0), refinementSettings{false, 1, false},
      textureResolution(0), saveNormalMap(true), saveWithNormals(0), meshResolution(1.0), projectOpen(false)
{
    buildTextFromCodes(reservedTagCodes, reservedTexts.textB);
    refinementStop.reset();
    texturingStop.reset();
    propagationStop.reset();
    calibrationStop.reset();
    currentProcess = new int(0);
    productInfo.majorVersion = 1;
    productInfo.minorVersion = 0;
    productInfo.patchVersion = 0;
    // ProductInfo's constructor has already put a text here and buildTextFromCodes appends, so
    // without this the new text would follow the old one.
    productInfo.builtTextB.clear();
    buildTextFromCodes(productEditionCodes, productInfo.builtTextB);

    // The per-user data folder sits under the platform's generic data location.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // An empty location means that the platform offers none; userDataFolder then stays empty and
    // nothing is created.
    if (!base.isEmpty()) {
        userDataFolder = base + QDir::separator() + QLatin1String(userFolderName);
        QDir dir(userDataFolder);
        if (!dir.exists())
            dir.mkpath(userDataFolder);
    }
}

ContextData::~ContextData()
{
    delete currentProcess;
}

// Only the address is kept; the destructor does not delete what it points to.
void ContextData::setUserPointer(void* pointer)
{
    userPointer = pointer;
}

void ContextData::interruptAll()
{
    refinementStop.interrupt();
    texturingStop.interrupt();
    calibrationStop.interrupt();
    propagationStop.interrupt();
}

void ContextData::resetInterrupts()
{
    refinementStop.reset();
    texturingStop.reset();
    calibrationStop.reset();
    propagationStop.reset();
}
