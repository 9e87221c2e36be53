/*
 * Declares the command classes behind the hierarchy panel's context menus. HierarchyCommand
 * supplies a name, children, an enabled test and an action as virtuals whose defaults do nothing.
 * TemplateCommand adds a shared target of type T, which subclasses reach as current and which may
 * be null. AttachComponentCommand fixes the steps of an attach and leaves only the construction of
 * the component to InvokeImpl, and a macro stamps out one such class per component kind. Container
 * commands expose, through Children, a list built in their constructor.
 */
#pragma once
#include <memory>
#include <QList>
#include <QString>
#include "Core/Ptr.h"

namespace Olvren::Scenes
{
    class Component;
    class TransformObject;
    template <int N>
    class Texture;
    template <int N>
    class CombineTexture;
}

namespace Olvren::UI
{
    class ComponentEditor;
    class TextureEditor;
    class TransformObjectItem;
    class HierarchyCommand;
    using CommandList = QList<std::shared_ptr<HierarchyCommand>>;

    // One entry of a hierarchy context menu: a name, an enabling test, an action and sub-commands.
    class HierarchyCommand
    {
    public:
        explicit HierarchyCommand(QString name) : name(std::move(name)) {}
        virtual ~HierarchyCommand() = default;
        virtual QString Name() const { return name; }
        // An empty list makes the command a leaf. A non-empty one makes FillMenu build a submenu.
        virtual CommandList Children() { return {}; }
        virtual bool IsEnable() const { return true; }
        // Container commands keep this no-op, because their entries open submenus instead of
        // running.
        virtual void Invoke() {}

    protected:
        QString name;
    };

    // Whether the routed command would run it: no file loads, the viewer is Normal and the command
    // is enabled.
    bool CanRunHierarchyCommand(const HierarchyCommand& command);
    // Runs a command the way the routed command does; true when it ran.
    bool RunHierarchyCommand(HierarchyCommand& command);

    // Holding the target by shared_ptr keeps the item or editor alive for as long as the command,
    // and so the menu action, exists.
    template <class T>
    class TemplateCommand : public HierarchyCommand
    {
    public:
        TemplateCommand(QString name, std::shared_ptr<T> target) : HierarchyCommand(std::move(name)), current(std::move(target)) {}
        // A read-only view of the target, for code outside the command.
        const std::shared_ptr<T>& Target() const { return current; }

    protected:
        std::shared_ptr<T> current;
    };

    class ImportChildCommand : public TemplateCommand<TransformObjectItem>
    {
    public:
        explicit ImportChildCommand(std::shared_ptr<TransformObjectItem> item);
        void Invoke() override;
    };

    class AddChildCommand : public TemplateCommand<TransformObjectItem>
    {
    public:
        explicit AddChildCommand(std::shared_ptr<TransformObjectItem> item);
        void Invoke() override;
    };

    class DeleteChildCommand : public TemplateCommand<TransformObjectItem>
    {
    public:
        explicit DeleteChildCommand(std::shared_ptr<TransformObjectItem> item);
        bool IsEnable() const override;
        void Invoke() override;
    };

    // A plain HierarchyCommand with no target of its own. It only holds the attach commands for
    // one item.
    class AddComponentCommand : public HierarchyCommand
    {
    public:
        explicit AddComponentCommand(std::shared_ptr<TransformObjectItem> item);
        // Returns a copy of the list of pointers, so every caller shares the same command objects.
        CommandList Children() override { return list; }

    private:
        CommandList list;
    };

    class AttachComponentCommand : public TemplateCommand<TransformObjectItem>
    {
    public:
        AttachComponentCommand(QString name, std::shared_ptr<TransformObjectItem> item);
        void Invoke() override;

    protected:
        // Sets component to a new component or leaves it null to cancel. obj is the item's object,
        // and none of the shown overrides uses it.
        virtual void InvokeImpl(Ptr<Scenes::Component, 1>& component, Scenes::TransformObject* obj) = 0;
    };

// Each generated class has only a constructor and an InvokeImpl override, both defined in the
// source file.
#define OLVREN_ATTACH_COMMAND(Class)                                                                     \
    class Class : public AttachComponentCommand                                                         \
    {                                                                                                   \
    public:                                                                                             \
        explicit Class(std::shared_ptr<TransformObjectItem> item);                                      \
                                                                                                        \
    protected:                                                                                          \
        void InvokeImpl(Ptr<Scenes::Component, 1>& component, Scenes::TransformObject* obj) override;   \
    };
    OLVREN_ATTACH_COMMAND(CameraCommand)
    OLVREN_ATTACH_COMMAND(FunctionModelCommand)
    OLVREN_ATTACH_COMMAND(FunctionVolumeCommand)
    OLVREN_ATTACH_COMMAND(PointLightCommand)
    OLVREN_ATTACH_COMMAND(DirectLightCommand)
    OLVREN_ATTACH_COMMAND(SpotLightCommand)
#undef OLVREN_ATTACH_COMMAND

    class DeleteComponentCommand : public TemplateCommand<ComponentEditor>
    {
    public:
        explicit DeleteComponentCommand(std::shared_ptr<ComponentEditor> editor);
        bool IsEnable() const override;
        void Invoke() override;
    };

    // Enabled only for a Model component without an area light.
    class AreaLightComponentCommand : public TemplateCommand<ComponentEditor>
    {
    public:
        explicit AreaLightComponentCommand(std::shared_ptr<ComponentEditor> editor);
        bool IsEnable() const override;
        void Invoke() override;
    };

    class DeleteTextureCommand : public TemplateCommand<TextureEditor>
    {
    public:
        explicit DeleteTextureCommand(std::shared_ptr<TextureEditor> editor);
        bool IsEnable() const override;
        void Invoke() override;
    };

    class ColorTextureCommand : public TemplateCommand<TextureEditor>
    {
    public:
        explicit ColorTextureCommand(std::shared_ptr<TextureEditor> editor);
        // Enabled whenever an editor is present, whatever the slot holds.
        bool IsEnable() const override { return current != nullptr; }
        void Invoke() override;
    };

    class ImageTextureCommand : public TemplateCommand<TextureEditor>
    {
    public:
        explicit ImageTextureCommand(std::shared_ptr<TextureEditor> editor);
        bool IsEnable() const override { return current != nullptr; }
        void Invoke() override;
        // Decodes path off the interface thread, then sets it as the slot's texture, with the messages
        // of the command; the slot keeps its texture until then. Used by the dialog path.
        static void Assign(TextureEditor& slot, const QString& path);
    };

    class FunctionTextureCommand : public TemplateCommand<TextureEditor>
    {
    public:
        explicit FunctionTextureCommand(std::shared_ptr<TextureEditor> editor);
        bool IsEnable() const override { return current != nullptr; }
        void Invoke() override;
    };

    // Operator is '+', '-', '*' or '/'.
    class CombineTextureCommandBase : public TemplateCommand<TextureEditor>
    {
    public:
        CombineTextureCommandBase(QChar op, std::shared_ptr<TextureEditor> editor);
        bool IsEnable() const override { return current != nullptr; }
        void Invoke() override;

    private:
        // Chosen at construction and read by Invoke to pick the combine texture type.
        QChar op;
    };

    class CombineTextureCommand : public TemplateCommand<TextureEditor>
    {
    public:
        explicit CombineTextureCommand(std::shared_ptr<TextureEditor> editor);
        // Four sub-commands, one per operator, all on the same editor.
        CommandList Children() override { return list; }

    private:
        CommandList list;
    };
}
