#ifndef MARKERGRAPHICSVIEW_H
#define MARKERGRAPHICSVIEW_H

#include <QGraphicsView>

class QWheelEvent;

// The view of the 2D workspace. The mouse wheel zooms about the point under the
// mouse (never scrolls); the zoom stays between 0.07 and 100. GUI thread only.
class MarkerGraphicsView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit MarkerGraphicsView(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

#endif
