#pragma once
#include <memory>
#include <QList>
#include "UI/Editors/Editor.h"
#include "UI/Editors/UIBase.h"

namespace Olvren::Scenes
{
    class TransformObject;
}

namespace Olvren::UI
{
    class TransformObjectItem;
    using ItemList = QList<std::shared_ptr<TransformObjectItem>>;

    // A node of the hierarchy tree over a scene object (not owned). Children, editors and commands
    // are made anew on every read; an item keeps its parent item alive.
    class TransformObjectItem : public UIBase, public std::enable_shared_from_this<TransformObjectItem>
    {
        Q_OBJECT
        Q_PROPERTY(QString Name READ Name WRITE SetName)
        Q_PROPERTY(bool IsEnable READ IsEnable WRITE SetIsEnable)
    public:
        TransformObjectItem(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> parent,
                            Scenes::TransformObject* obj);
        Scenes::TransformObject* Item() const { return obj; }
        const std::shared_ptr<TransformObjectItem>& Parent() const { return parent; }
        Viewers::SceneManager* Manager() const { return manager; }
        virtual QString Name() const;
        virtual void SetName(const QString& value);
        virtual bool IsEnable() const;
        virtual void SetIsEnable(bool value);
        // Null for an item without children list (the settings node).
        virtual ItemList Children();
        virtual bool HasChildList() const { return true; }
        virtual EditorList Items();
        virtual CommandList Commands();
        void Refresh() override;

    protected:
        std::shared_ptr<TransformObjectItem> parent;
        Scenes::TransformObject* obj;
        Viewers::SceneManager* manager;
    };

    // The first node of the tree: the viewer's settings (renderer, sky, viewport camera).
    class SettingTransformObjectItem : public TransformObjectItem
    {
        Q_OBJECT
    public:
        SettingTransformObjectItem(Viewers::SceneManager* manager, EditorList items);
        QString Name() const override { return QStringLiteral("Setting"); }
        void SetName(const QString&) override {}
        bool IsEnable() const override { return true; }
        void SetIsEnable(bool) override {}
        ItemList Children() override { return {}; }
        bool HasChildList() const override { return false; }
        EditorList Items() override { return items; }
        CommandList Commands() override { return {}; }
        void Refresh() override;

    private:
        EditorList items;
    };
}
