#ifndef HVRECONSTRUCT3DGUI_H
#define HVRECONSTRUCT3DGUI_H

#include <QMainWindow>

// The main window: it owns the run's shared objects and workers and drives
// the workflow from a folder of photographs to a textured model.
class HvReconstruct3DGui : public QMainWindow
{
    Q_OBJECT

public:
    HvReconstruct3DGui();
    ~HvReconstruct3DGui() override;

    // Fills the window's whole available area.
    void maximizeWin();
};

#endif
