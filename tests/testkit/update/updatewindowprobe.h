#ifndef MORVEX_TESTKIT_UPDATEWINDOWPROBE_H
#define MORVEX_TESTKIT_UPDATEWINDOWPROBE_H

#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

namespace morvex::test
{

// What the tests read of the update program's window: a button by its text
// (null when there is none) and the status label's text.
inline QPushButton* button(QWidget& window, const QString& text)
{
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

inline QString statusText(QWidget& window)
{
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->geometry() == QRect(25, 360, 165, 20))
            return label->text();
    return QStringLiteral("<no status label>");
}

} // namespace morvex::test

#endif
