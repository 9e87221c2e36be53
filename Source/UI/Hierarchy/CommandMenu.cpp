/*
 * Builds a Qt menu from a command list recursively. Commands with children become submenus filled
 * the same way, and the rest become actions wired to RunHierarchyCommand. Enabled states are read
 * once, when the menu is built, and null entries are skipped.
 */
#include "UI/Hierarchy/CommandMenu.h"
#include <QMenu>

namespace Olvren::UI
{
    void FillMenu(QMenu* menu, const CommandList& commands)
    {
        for (const std::shared_ptr<HierarchyCommand>& command : commands)
        {
            if (!command)
                continue;
            CommandList children = command->Children();
            if (!children.isEmpty())
            {
                QMenu* sub = menu->addMenu(command->Name());
                sub->setEnabled(CanRunHierarchyCommand(*command));
                FillMenu(sub, children);
                continue;
            }
            QAction* action = menu->addAction(command->Name());
            action->setEnabled(CanRunHierarchyCommand(*command));
            QObject::connect(action, &QAction::triggered, menu, [command] { RunHierarchyCommand(*command); });
        }
    }
}
