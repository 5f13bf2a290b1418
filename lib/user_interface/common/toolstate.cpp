/*
 * Switches and reads tools through a table with one slot per id, each slot holding a widget, an
 * action or nothing. Registration fills a slot; every later call looks it up, tries the widget
 * first, then the action, and otherwise does nothing or reports false.
 */
#include "toolstate.h"

#include <QAbstractButton>
#include <QAction>
#include <QWidget>

namespace hv
{
namespace gui
{

ToolState::ToolState() = default;

void ToolState::add(Tool tool, QWidget* widget)
{
    // Replaces whatever the id held before, so a slot has at most one non-null pointer.
    entries_[static_cast<std::size_t>(tool)] = Entry{widget, nullptr};
}

void ToolState::add(Tool tool, QAction* action)
{
    entries_[static_cast<std::size_t>(tool)] = Entry{nullptr, action};
}

bool ToolState::isRegistered(Tool tool) const
{
    return at(tool).widget || at(tool).action;
}

QString ToolState::name(Tool tool) const
{
    const Entry& e = at(tool);
    if (e.widget)
        return e.widget->objectName();
    return e.action ? e.action->objectName() : QString();
}

void ToolState::enable(Tool tool, bool on)
{
    const Entry& e = at(tool);
    if (e.widget)
        e.widget->setEnabled(on);
    else if (e.action)
        e.action->setEnabled(on);
}

void ToolState::check(Tool tool, bool on)
{
    const Entry& e = at(tool);
    // The cast gives null for widgets that are not buttons; with no action either, the call does
    // nothing.
    if (auto* button = qobject_cast<QAbstractButton*>(e.widget))
        button->setChecked(on);
    else if (e.action)
        e.action->setChecked(on);
}

bool ToolState::isEnabled(Tool tool) const
{
    const Entry& e = at(tool);
    if (e.widget)
        return e.widget->isEnabled();
    return e.action && e.action->isEnabled();
}

bool ToolState::isChecked(Tool tool) const
{
    const Entry& e = at(tool);
    if (auto* button = qobject_cast<QAbstractButton*>(e.widget))
        return button->isChecked();
    return e.action && e.action->isChecked();
}

void ToolState::pair(Stage stage, bool on)
{
    // Rows must follow the order of Stage, whose value is the index: Mask2D is 2 and picks
    // Mask2DButton and Mask2DAction.
    static const Tool pairs[5][2] = {{Tool::AlignButton, Tool::AlignImagesAction},
                                     {Tool::Mask3DButton, Tool::Mask3DAction},
                                     {Tool::Mask2DButton, Tool::Mask2DAction},
                                     {Tool::RefineButton, Tool::RefineSurfaceAction},
                                     {Tool::TextureButton, Tool::TexturingAction}};
    const auto& p = pairs[static_cast<int>(stage)];
    enable(p[0], on);
    enable(p[1], on);
}

QMap<QString, QString> ToolState::snapshot() const
{
    QMap<QString, QString> result;
    for (std::size_t i = 0; i < count; ++i) {
        const Tool tool = static_cast<Tool>(i);
        const Entry& e = entries_[i];
        if (!e.widget && !e.action)
            continue;
        // A widget inside a disabled parent also reads as "D".
        QString state = isEnabled(tool) ? QStringLiteral("E") : QStringLiteral("D");
        if (isChecked(tool))
            state += QLatin1Char('+');
        // The name is the key, so of two tools sharing an objectName the later id remains.
        result.insert(name(tool), state);
    }
    return result;
}

} // namespace gui
} // namespace hv
