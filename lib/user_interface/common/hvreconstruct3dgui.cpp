#include "hvreconstruct3dgui.h"

#include <QGuiApplication>
#include <QScreen>

HvReconstruct3DGui::HvReconstruct3DGui() : QMainWindow(nullptr) {}

HvReconstruct3DGui::~HvReconstruct3DGui() = default;

void HvReconstruct3DGui::maximizeWin()
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
}
