/*
 * Builds the two export option dialogs and keeps the attached ContextData in step with their
 * controls. Typing in the resolution field runs updatePolygonCount, which picks a mesh from the
 * project data and lets countPolygons show the count and store the share; the check boxes and
 * radio buttons write straight into the context. setContextData goes the other way and shows
 * stored choices. Both data pointers start null and are not deleted here, so they must stay valid
 * while a dialog holds them.
 */
#include "modelexportsettings.h"

#include "common_libs/SharedData/contextdata.h"
#include "common_libs/SharedData/projectdata.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <vtkPolyData.h>

#include <algorithm>
#include <iostream>

namespace
{

const char* const polygonText = " Number of polygons : ";

QLineEdit* resolutionLine(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    // The validator lets intermediate text through, so textChanged, and with it the count, also
    // sees "2" while "25" is being typed.
    auto* validator = new QDoubleValidator(3, 100, 3, edit);
    // The text is read with the C locale, so the validator takes a point too.
    validator->setLocale(QLocale::c());
    edit->setValidator(validator);
    // An empty field keeps every face; it shows so.
    edit->setPlaceholderText(QStringLiteral("100"));
    return edit;
}

QDialogButtonBox* okCancel(QDialog* dialog)
{
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// The polygon count of a mesh of cells at the typed resolution, and the
// share stored for the export. Below 100 cells the integer threshold keeps
// the whole mesh; an empty mesh (no threshold to divide by) keeps it too.
void countPolygons(QLineEdit* edit, QLabel* label, ContextData* context, vtkPolyData* mesh)
{
    qDebug() << " update polygon count ";
    // Empty or unreadable text ends up as 0, which cannot exceed the threshold below, so the whole
    // mesh is kept.
    bool number = false;
    double fraction = QLocale::c().toDouble(edit->text(), &number) * 0.01;
    if (!number)
        fraction = 0.0;
    // Without a context neither the label nor a stored value changes. Both updatePolygonCount
    // methods also end here, by passing a null context, when there is no project data.
    if (!context) {
        std::cout << " return " << std::endl;
        return;
    }
    const long long cells = mesh ? mesh->GetNumberOfCells() : 0;
    long long count = cells;
    double stored = 1.0;
    if (cells > 0) {
        // Integer division gives 0 above 100 cells and at least 1 for 100 or fewer, where no
        // fraction below 1 can pass. With 5000 cells and "25" the threshold is 0 and the fraction
        // 0.25, so 1250 is shown and 0.25 stored; with 40 cells the threshold is 2, so 40 is shown
        // and 1.0 stored.
        const double threshold = static_cast<double>(100 / cells);
        if (fraction > threshold && fraction < 1.0) {
            count = static_cast<long long>(static_cast<double>(cells) * fraction);
            stored = fraction;
        }
    }
    // A null or empty mesh also gets here and replaces an earlier share with 1.0.
    context->meshResolution = stored;
    label->setText(QString::fromLatin1(polygonText) + QString::number(count));
}

} // namespace

ModelExportSettings::ModelExportSettings(QWidget* parent)
    : QDialog(parent), contextData(nullptr), projectData(nullptr), meshType(1)
{
    auto* grid = new QGridLayout(this);
    resolution = resolutionLine(this);
    polygons = new QLabel(QString::fromLatin1(polygonText), this);
    normals = new QCheckBox(tr(" Save with normals "), this);
    buttonBox = okCancel(this);
    grid->addWidget(new QLabel(tr(" Mesh Resolution  ( % )"), this), 0, 0);
    grid->addWidget(resolution, 0, 1);
    grid->addWidget(polygons, 0, 2);
    grid->addWidget(normals, 2, 0);
    grid->addWidget(buttonBox, 4, 0, 1, 3);
    connect(normals, &QCheckBox::stateChanged, this, &ModelExportSettings::setSaveWithVertexNormals);
    connect(resolution, &QLineEdit::textChanged, this, &ModelExportSettings::updatePolygonCount);
    // Neither setProjectData nor setMeshType recounts, so after them this signal or the slot
    // itself has to bring the label up to date.
    connect(this, &ModelExportSettings::updatePolygonCountSignal, this, &ModelExportSettings::updatePolygonCount);
}

// A null context detaches the dialog: later changes of the controls are stored nowhere. The
// resolution field is not touched.
void ModelExportSettings::setContextData(ContextData* context)
{
    contextData = context;
    if (!context)
        return;
    // The boxes show the choices the export will use; showing writes nothing.
    const QSignalBlocker block(normals);
    // With signals on, checking the box would run setSaveWithVertexNormals and replace any other
    // nonzero value with 1.
    normals->setChecked(context->saveWithNormals != 0);
}

void ModelExportSettings::setProjectData(hv::ProjectData* data)
{
    projectData = data;
}

void ModelExportSettings::setMeshType(int type)
{
    meshType = type;
}

void ModelExportSettings::setSaveWithVertexNormals()
{
    if (contextData)
        contextData->saveWithNormals = normals->isChecked() ? 1 : 0;
}

void ModelExportSettings::setMeshResolution() {}

void ModelExportSettings::updatePolygonCount()
{
    if (!projectData) {
        countPolygons(resolution, polygons, nullptr, nullptr);
        return;
    }
    // Every type but 0 selects the optimized mesh. The smart pointer keeps the snapshot alive
    // until the count is done.
    const vtkSmartPointer<vtkPolyData> mesh =
        meshType == 0 ? projectData->visualHullSurfaceSnapshot() : projectData->optimizedMeshSnapshot();
    countPolygons(resolution, polygons, contextData, mesh);
}

TexturedModelExportSettings::TexturedModelExportSettings(QWidget* parent)
    : QDialog(parent), contextData(nullptr), projectData(nullptr), meshType(1)
{
    auto* grid = new QGridLayout(this);
    resolution = resolutionLine(this);
    polygons = new QLabel(QString::fromLatin1(polygonText), this);
    normalMap = new QCheckBox(tr("Save normal map"), this);
    normals = new QCheckBox(tr(" Save with normals "), this);
    auto* textureGroup = new QGroupBox(tr("Texture Resolution"), this);
    auto* textureLayout = new QVBoxLayout(textureGroup);
    const char* const sizes[] = {"2048x2048", "1024x1024", "512x512"};
    for (int i = 0; i < 3; ++i) {
        // A button's index is the value kept in textureResolution: 0 for 2048, 1 for 1024, 2 for
        // 512. Sharing the group box as parent makes the buttons exclusive.
        textureButtons[i] = new QRadioButton(tr(sizes[i]), textureGroup);
        textureLayout->addWidget(textureButtons[i]);
    }
    textureButtons[0]->setChecked(true);
    textureLayout->addStretch();
    textureLabel = new QLabel(tr(" Texture Resolution "), this);
    // A child widget outside the layout would otherwise show up over the dialog's top left corner.
    textureLabel->hide();
    textureCombo = new QComboBox(this);
    textureCombo->hide();
    buttonBox = okCancel(this);
    grid->addWidget(new QLabel(tr(" Mesh Resolution ( % )"), this), 0, 0);
    grid->addWidget(resolution, 0, 1);
    grid->addWidget(polygons, 0, 2);
    grid->addWidget(normalMap, 1, 0);
    grid->addWidget(normals, 2, 0);
    grid->addWidget(textureGroup, 3, 0, 1, 3);
    grid->addWidget(buttonBox, 4, 0, 1, 3);
    connect(normalMap, &QCheckBox::stateChanged, this, &TexturedModelExportSettings::setSaveNormalMap);
    connect(normals, &QCheckBox::stateChanged, this, &TexturedModelExportSettings::setSaveWithVertexNormals);
    for (QRadioButton* b : textureButtons)
        connect(b, &QRadioButton::toggled, this, &TexturedModelExportSettings::setTextureResolution);
    connect(resolution, &QLineEdit::textChanged, this, &TexturedModelExportSettings::updatePolygonCount);
    connect(this, &TexturedModelExportSettings::updatePolygonCountSignal, this,
            &TexturedModelExportSettings::updatePolygonCount);
}

void TexturedModelExportSettings::setContextData(ContextData* context)
{
    contextData = context;
    if (!context)
        return;
    // The controls show the choices the export will use (the normal map is
    // chosen at first); showing writes nothing.
    const QSignalBlocker blockNormalMap(normalMap);
    const QSignalBlocker blockNormals(normals);
    normalMap->setChecked(context->saveNormalMap);
    normals->setChecked(context->saveWithNormals != 0);
    // A stored value above 2 is shown as the last button, 512x512.
    const int index = std::min<int>(context->textureResolution, 2);
    for (int i = 0; i < 3; ++i) {
        const QSignalBlocker blockButton(textureButtons[i]);
        textureButtons[i]->setChecked(i == index);
    }
}

void TexturedModelExportSettings::setProjectData(hv::ProjectData* data)
{
    projectData = data;
}

void TexturedModelExportSettings::setMeshType(int type)
{
    meshType = type;
}

// Reads the buttons rather than the signal's argument, because one switch fires toggled twice: on
// the button that goes off and on the one that comes on.
void TexturedModelExportSettings::setTextureResolution()
{
    std::cout << " setting resolution " << std::endl;
    if (!contextData)
        return;
    contextData->textureResolution = textureButtons[0]->isChecked() ? 0 : textureButtons[1]->isChecked() ? 1 : 2;
}

void TexturedModelExportSettings::setSaveNormalMap()
{
    if (contextData)
        contextData->saveNormalMap = normalMap->isChecked();
}

void TexturedModelExportSettings::setSaveWithVertexNormals()
{
    if (contextData)
        contextData->saveWithNormals = normals->isChecked() ? 1 : 0;
}

void TexturedModelExportSettings::setMeshResolution() {}

void TexturedModelExportSettings::updatePolygonCount()
{
    if (!projectData) {
        countPolygons(resolution, polygons, nullptr, nullptr);
        return;
    }
    // The type is handed on unchanged here, while ModelExportSettings chooses between two surfaces
    // itself.
    countPolygons(resolution, polygons, contextData, projectData->texturedMesh(meshType).mesh);
}
