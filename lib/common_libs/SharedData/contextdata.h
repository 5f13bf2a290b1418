#ifndef CONTEXTDATA_H
#define CONTEXTDATA_H

#include "hvmodelglobal.h"
#include "common_libs/util/interruper.h"
#include "productinfo.h"
#include "updateserverinfo.h"

#include <QObject>
#include <QString>

#include <cstdint>

// The application context: the per-user data folder, the running workflow
// process, the settings written by the settings and export dialogs, the
// project-open flag and the stop flags of the long tasks.
//
// The calibration library works on the program's instance through this same
// definition, so the member order is fixed; the four stop flags are
// consecutive bytes (refinement, texturing, mask propagation, alignment).
class HVMODEL_EXPORT ContextData : public QObject
{
    Q_OBJECT
public:
    struct RefinementSettings {
        bool initializeFromVisualHull;
        std::int32_t smoothingFilter; // 0 Laplacian, otherwise windowed sinc
        bool recomputePointCloud;
    };

    struct ReservedTexts {
        QString textA;
        QString textB;
    };

    ContextData();
    ~ContextData() override;

    void setUserPointer(void* pointer);

    // Raises the four stop flags (refinement, texturing, alignment, mask
    // propagation); called before the running threads are ended on unload.
    void interruptAll();
    // Clears the four stop flags once a project has been created or loaded.
    void resetInterrupts();

    QString userDataFolder;
    ProductInfo productInfo;
    void* userPointer;
    int* currentProcess; // owned; 0 alignment, 1 3D mask, 2 image masks, 3 refinement, 4 texturing
    std::int32_t hullMode;
    RefinementSettings refinementSettings;
    ReservedTexts reservedTexts;
    UpdateServerInfo updateServer;
    unsigned char textureResolution; // 0: 2048, 1: 1024, 2: 512
    bool saveNormalMap;
    unsigned char saveWithNormals;
    double meshResolution;
    hv::util::Interruper refinementStop;
    hv::util::Interruper texturingStop;
    hv::util::Interruper propagationStop;
    hv::util::Interruper calibrationStop;
    bool projectOpen;
};

#endif
