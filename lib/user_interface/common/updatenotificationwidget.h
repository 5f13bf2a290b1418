#ifndef UPDATENOTIFICATIONWIDGET_H
#define UPDATENOTIFICATIONWIDGET_H

#include <QWidget>

class QHBoxLayout;
class QLabel;

// The update notice: a label saying that new updates are available. The main
// window keeps one as the target of its window alert; it is never shown.
class UpdateNotificationWidget : public QWidget
{
    Q_OBJECT

public:
    explicit UpdateNotificationWidget(QWidget* parent = nullptr);

private:
    QLabel* label;
    QHBoxLayout* layout;
};

#endif
