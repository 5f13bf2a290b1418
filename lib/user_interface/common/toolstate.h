#ifndef HV_GUI_TOOLSTATE_H
#define HV_GUI_TOOLSTATE_H

#include <QMap>
#include <QString>

#include <array>
#include <cstddef>

class QAction;
class QWidget;

namespace hv
{
namespace gui
{

// The tools whose enabled and checked states follow the workflow: one id per
// button or action of the main window that the tool-state slots switch.
enum class Tool {
    AlignButton,
    AlignImagesAction,
    Mask3DButton,
    Mask3DAction,
    Mask2DButton,
    Mask2DAction,
    RefineButton,
    RefineSurfaceAction,
    TextureButton,
    TexturingAction,
    Execute3DButton,
    ExecuteMaskButton,
    ConfirmMaskButton,
    MaskLayerButton,
    NextImageButton,
    PrevImageButton,
    SelectSegmentedRadio,
    PenWidthButton,
    ClearMarkersButton,
    ColorPicker,
    ImageLayerButton,
    MarkerLayerButton,
    MarkersWithMaskButton,
    UseForMaskingCheck,
    LockImageAction,
    BoxSelectAction,
    ForegroundMarkerAction,
    BackgroundMarkerAction,
    EraserAction,
    UndoAction,
    RedoAction,
    BoxModeAction,
    PointCloudAction,
    WireframeAction,
    SurfaceAction,
    TexturedSurfaceAction,
    ViewCamerasAction,
    RecenterCameraAction,
    RubberBandSelectAction,
    BoundingCubeSelectAction,
    ExecuteFilterAction,
    ViewAllImagesAction,
    ViewAlignedImagesAction,
    AddImagesAction,
    AddImagesToolAction,
    ExportSurfaceAction,
    ExportTexturedModelAction,
    DenseReconstructionAction,
    SpareToolAction,
    ProgressBar,
    Count
};

// The five workflow stages; each is a pair of a workflow-bar button and a
// Workflow-menu action that are always switched together.
enum class Stage { Alignment, Mask3D, Mask2D, Refinement, Texturing };

// The register of the workflow tools: a window registers each tool it has
// built under its id; the tool-state slots switch tools by id. An id with
// nothing registered does nothing and reads as disabled and unchecked, so a
// slot can be written whole before every tool it names exists.
//
// Not owning: the registered objects belong to the window and must outlive
// the register. GUI thread only.
class ToolState
{
public:
    ToolState();

    void add(Tool tool, QWidget* widget);
    void add(Tool tool, QAction* action);
    bool isRegistered(Tool tool) const;
    // The objectName of the registered tool; empty for an unregistered id.
    QString name(Tool tool) const;

    void enable(Tool tool, bool on);
    void check(Tool tool, bool on);
    bool isEnabled(Tool tool) const;
    bool isChecked(Tool tool) const;

    // Enables or disables both members of a stage's pair.
    void pair(Stage stage, bool on);

    // objectName of every registered tool -> "E" or "D", with "+" appended
    // while it is checked.
    QMap<QString, QString> snapshot() const;

private:
    struct Entry {
        QWidget* widget = nullptr;
        QAction* action = nullptr;
    };
    static constexpr std::size_t count = static_cast<std::size_t>(Tool::Count);
    const Entry& at(Tool tool) const { return entries_[static_cast<std::size_t>(tool)]; }
    std::array<Entry, count> entries_;
};

} // namespace gui
} // namespace hv

#endif
