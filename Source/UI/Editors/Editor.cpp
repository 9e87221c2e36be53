/*
 * Gives the base editor its defaults, no panel and no commands, and implements the component
 * editor over one scene component. The component editor's name comes from the component's type,
 * its enable state is the component's enabled flag, and its one command deletes the component.
 */
#include "UI/Editors/Editor.h"
#include "Scenes/Graph/Component.h"
#include "UI/Hierarchy/HierarchyCommand.h"
#include "UI/Hierarchy/TransformObjectItem.h"

namespace Olvren::UI
{
    QWidget* Editor::CreatePanel(QWidget*)
    {
        return nullptr;
    }

    CommandList Editor::Commands()
    {
        return {};
    }

    ComponentEditor::ComponentEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                                     Scenes::Component* component)
        : transformObject(std::move(item)), com(component), manager(manager)
    {
    }

    QString ComponentEditor::Name() const
    {
        QString name = ToQString(com->GetType()->GetName());
        // For a type name such as "Scenes::Light" the last ':' is at index 7, so mid(8) gives
        // "Light"; with no ':' the index is -1 and mid(0) keeps the whole name.
        return name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    }

    bool ComponentEditor::IsEnable() const
    {
        return com->enabled;
    }

    void ComponentEditor::SetIsEnable(bool value)
    {
        // Equal values return early, so bound panels get a change notice only for a real change.
        if (com->enabled == value)
            return;
        com->enabled = value;
        OnPropertyChanged(QStringLiteral("IsEnable"));
    }

    CommandList ComponentEditor::Commands()
    {
        // shared_from_this works only once the editor is owned by a shared_ptr; the delete command
        // receives this editor as that shared pointer.
        auto self = std::static_pointer_cast<ComponentEditor>(shared_from_this());
        return {std::make_shared<DeleteComponentCommand>(self)};
    }
}
