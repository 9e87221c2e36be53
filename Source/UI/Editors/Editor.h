#pragma once
#include <memory>
#include <QList>
#include <QPixmap>
#include <QString>
#include "UI/Editors/UIBase.h"

class QWidget;

namespace Olvren::Scenes
{
    class Component;
}
namespace Olvren::Viewers
{
    class SceneManager;
}

namespace Olvren::UI
{
    class HierarchyCommand;
    class TransformObjectItem;
    using CommandList = QList<std::shared_ptr<HierarchyCommand>>;

    // A bindable object over one scene object: its panel binds to its properties by name. Editors
    // are shared so that commands and panels can keep the one they act on alive.
    class Editor : public UIBase, public std::enable_shared_from_this<Editor>
    {
        Q_OBJECT
        Q_PROPERTY(QString Name READ Name CONSTANT)
        Q_PROPERTY(bool IsEnable READ IsEnable WRITE SetIsEnable)
        Q_PROPERTY(bool CanDisable READ CanDisable CONSTANT)
    public:
        Editor() = default;
        ~Editor() override = default;
        // The panel (a new widget per call, bound to this editor); null when the editor has none.
        virtual QWidget* CreatePanel(QWidget* parent);
        virtual QString Name() const { return QStringLiteral("Ubknown"); }
        virtual QPixmap Image() const { return QPixmap(); }
        virtual bool IsEnable() const { return true; }
        virtual void SetIsEnable(bool) {}
        virtual bool CanDisable() const { return false; }
        // Context-menu commands; empty here.
        virtual CommandList Commands();
    };
    using EditorList = QList<std::shared_ptr<Editor>>;

    // The editor of a component of a tree node (or, with no item, of a component outside the tree).
    class ComponentEditor : public Editor
    {
        Q_OBJECT
    public:
        ComponentEditor(Viewers::SceneManager* manager, std::shared_ptr<TransformObjectItem> item,
                        Scenes::Component* component);
        Scenes::Component* Item() const { return com; }
        const std::shared_ptr<TransformObjectItem>& TransformObject() const { return transformObject; }
        Viewers::SceneManager* Manager() const { return manager; }
        // The component's type name after its last ':'.
        QString Name() const override;
        bool IsEnable() const override;
        void SetIsEnable(bool value) override;
        bool CanDisable() const override { return true; }
        CommandList Commands() override;
        // Called before the component is removed; lets go of what the editor shows.
        virtual bool OnRemove() { return true; }

    protected:
        std::shared_ptr<TransformObjectItem> transformObject;
        Scenes::Component* com;
        Viewers::SceneManager* manager;
    };
}
