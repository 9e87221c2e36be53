#include "Hierarchy/CommandMenu.h"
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
                sub->setEnabled(command->IsEnable());
                FillMenu(sub, children);
                continue;
            }
            QAction* action = menu->addAction(command->Name());
            action->setEnabled(command->IsEnable());
            QObject::connect(action, &QAction::triggered, menu, [command] { RunHierarchyCommand(*command); });
        }
    }
}
