#pragma once
#include "UI/Hierarchy/HierarchyCommand.h"

class QMenu;

namespace Olvren::UI
{
    // One entry per command, disabled while a file loads, a render runs or its IsEnable is false; its
    // Children as a submenu. A chosen entry runs through RunHierarchyCommand; the menu keeps the
    // commands alive.
    void FillMenu(QMenu* menu, const CommandList& commands);
}
