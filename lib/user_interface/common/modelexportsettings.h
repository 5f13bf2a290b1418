#ifndef MODELEXPORTSETTINGS_H
#define MODELEXPORTSETTINGS_H

#include <QDialog>

class ContextData;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace hv
{
class ProjectData;
}

// The options of "Export Model Surface": the mesh resolution in percent
// (3 to 100) with the number of polygons it keeps, and per-point normals.
// Each control writes its value into the context data when it changes; OK
// and Cancel only close, and Cancel restores nothing. Attaching the context
// data shows its current choices in the controls.
//
// The count is taken from the mesh the export writes: the surface of the
// mesh type set with setMeshType (0 the visual-hull surface, 1 the refined
// surface, the default). An empty mesh shows 0 polygons and keeps the whole
// mesh. Without context data or project data nothing is counted or written.
// GUI thread only; the mesh is read on the GUI thread, which is where the
// project data hands meshes over.
class ModelExportSettings : public QDialog
{
    Q_OBJECT
public:
    explicit ModelExportSettings(QWidget* parent = nullptr);

    void setContextData(ContextData* context);
    void setProjectData(hv::ProjectData* data);
    void setMeshType(int meshType);

    QLineEdit* resolutionEdit() const { return resolution; }
    QLabel* polygonLabel() const { return polygons; }
    QCheckBox* normalsBox() const { return normals; }
    QDialogButtonBox* buttons() const { return buttonBox; }

Q_SIGNALS:
    void updatePolygonCountSignal();

public Q_SLOTS:
    void setSaveWithVertexNormals();
    // Does nothing: the resolution is stored by updatePolygonCount().
    void setMeshResolution();
    void updatePolygonCount();

private:
    ContextData* contextData;
    hv::ProjectData* projectData;
    int meshType;
    QLineEdit* resolution;
    QLabel* polygons;
    QCheckBox* normals;
    QDialogButtonBox* buttonBox;
};

// The options of "Export Model with Texture": as above, for the textured
// (texture-parameterised) mesh, plus the texture size (2048, 1024 or 512
// pixels square) and whether the normal map is written. A label and a combo
// box for the texture size are built and never shown.
class TexturedModelExportSettings : public QDialog
{
    Q_OBJECT
public:
    explicit TexturedModelExportSettings(QWidget* parent = nullptr);

    void setContextData(ContextData* context);
    void setProjectData(hv::ProjectData* data);
    void setMeshType(int meshType);

    QLineEdit* resolutionEdit() const { return resolution; }
    QLabel* polygonLabel() const { return polygons; }
    QCheckBox* normalMapBox() const { return normalMap; }
    QCheckBox* normalsBox() const { return normals; }
    QRadioButton* textureButton(int index) const { return textureButtons[index]; }
    QDialogButtonBox* buttons() const { return buttonBox; }

Q_SIGNALS:
    void updatePolygonCountSignal();

public Q_SLOTS:
    void setTextureResolution();
    void setSaveNormalMap();
    void setSaveWithVertexNormals();
    // Does nothing: the resolution is stored by updatePolygonCount().
    void setMeshResolution();
    void updatePolygonCount();

private:
    ContextData* contextData;
    hv::ProjectData* projectData;
    int meshType;
    QLineEdit* resolution;
    QLabel* polygons;
    QCheckBox* normalMap;
    QCheckBox* normals;
    QRadioButton* textureButtons[3];
    // Built, never placed.
    QLabel* textureLabel;
    QComboBox* textureCombo;
    QDialogButtonBox* buttonBox;
};

#endif
