/*
 * Wraps one scene object as a hierarchy tree item. Name and enabled flag read and write the object
 * directly and announce each change by property name. Children, editors and commands are built
 * fresh on every call, and each of them holds this item through shared_from_this. Refresh
 * announces every property so that anything bound to the item reads it again; the settings
 * subclass keeps a fixed editor list and announces only that list.
 */
#include "UI/Hierarchy/TransformObjectItem.h"
#include "Scenes/Animation/Animation.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/Light.h"
#include "Scenes/Media/Volume.h"
#include "UI/Editors/AnimationEditor.h"
#include "UI/Editors/CameraEditor.h"
#include "UI/Editors/LightEditor.h"
#include "UI/Editors/ModelEditor.h"
#include "UI/Editors/TransformEditor.h"
#include "UI/Editors/VolumeEditor.h"
#include "UI/Hierarchy/HierarchyCommand.h"

namespace Olvren::UI
{
    TransformObjectItem::TransformObjectItem(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> parent,
                                             Scenes::TransformObject* obj)
        : parent(std::move(parent)), obj(obj), manager(manager)
    {
    }

    QString TransformObjectItem::Name() const
    {
        // An item with no object reads as an empty name.
        return obj ? ToQString(obj->name) : QString();
    }

    void TransformObjectItem::SetName(const QString& value)
    {
        // An unchanged name is neither written nor announced, so a view that writes back the value
        // it just read raises no change notification.
        if (!obj || Name() == value)
            return;
        obj->name = ToOlvrenString(value);
        OnPropertyChanged(QStringLiteral("Name"));
    }

    bool TransformObjectItem::IsEnable() const
    {
        return obj && obj->enabled;
    }

    void TransformObjectItem::SetIsEnable(bool value)
    {
        if (!obj || obj->enabled == value)
            return;
        obj->enabled = value;
        OnPropertyChanged(QStringLiteral("IsEnable"));
    }

    ItemList TransformObjectItem::Children()
    {
        ItemList list;
        if (!obj)
            return list;
        // shared_from_this needs the item to be owned by a shared_ptr. Each child made below holds
        // self as its parent, so this item lives as long as any child item does.
        auto self = shared_from_this();
        // One new item per child, in index order; two calls give distinct item objects over the
        // same scene objects.
        for (int32_t i = 0; i < obj->ChildCount(); i++)
            list.append(std::make_shared<TransformObjectItem>(manager, self, obj->GetChild(i).Get()));
        return list;
    }

    EditorList TransformObjectItem::Items()
    {
        EditorList list;
        if (!obj)
            return list;
        auto self = shared_from_this();
        // The transform editor always comes first in the list.
        list.append(std::make_shared<TransformEditor>(self, obj));
        for (int32_t i = 0; i < obj->ComponentCount(); i++)
        {
            Scenes::Component* c = obj->GetComponent(i).Get();
            // The five checks are separate, not else-if: a component that is of more than one of
            // these types gets one editor for each, in this order.
            if (auto* light = dynamic_cast<Scenes::Light*>(c))
                list.append(std::make_shared<LightEditor>(manager, self, light));
            if (auto* model = dynamic_cast<Scenes::Model*>(c))
                list.append(std::make_shared<ModelEditor>(manager, self, model));
            if (auto* volume = dynamic_cast<Scenes::Volume*>(c))
                list.append(std::make_shared<VolumeEditor>(manager, self, volume));
            if (auto* camera = dynamic_cast<Scenes::Camera*>(c))
                list.append(std::make_shared<CameraEditor>(manager, self, camera));
            if (auto* animation = dynamic_cast<Scenes::Animation*>(c))
                list.append(std::make_shared<AnimationEditor>(manager, self, animation));
        }
        return list;
    }

    CommandList TransformObjectItem::Commands()
    {
        auto self = shared_from_this();
        CommandList list;
        list.append(std::make_shared<ImportChildCommand>(self));
        list.append(std::make_shared<AddChildCommand>(self));
        // Delete is offered only for an object with a parent, so the scene's root never gets it;
        // an item without an object gets none either.
        if (obj && obj->GetParent())
            list.append(std::make_shared<DeleteChildCommand>(self));
        list.append(std::make_shared<AddComponentCommand>(self));
        return list;
    }

    void TransformObjectItem::Refresh()
    {
        // Every property is announced, including the computed lists, so anything bound to this
        // item rereads all of them.
        for (const char* name : {"Name", "IsEnable", "Children", "Items", "Commands"})
            OnPropertyChanged(QString::fromLatin1(name));
    }

    SettingTransformObjectItem::SettingTransformObjectItem(Viewers::SceneManager* manager, EditorList items)
        : TransformObjectItem(manager, nullptr, nullptr), items(std::move(items))
    {
    }

    void SettingTransformObjectItem::Refresh()
    {
        // Only the editor list can change for the settings node; its name, flag and empty children
        // are fixed.
        OnPropertyChanged(QStringLiteral("Items"));
    }
}
