/*
 * Builds a one-line notice; the layout and the label become children of the widget and are freed
 * with it.
 */
#include "updatenotificationwidget.h"

#include <QHBoxLayout>
#include <QLabel>

UpdateNotificationWidget::UpdateNotificationWidget(QWidget* parent) : QWidget(parent)
{
    label = new QLabel(QStringLiteral(" New updates available. "));
    layout = new QHBoxLayout;
    setLayout(layout);
    layout->addWidget(label);
}
