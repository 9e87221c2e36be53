/*
 * Implements the hierarchy panel's context-menu commands and the gate every menu run passes
 * through. CanRunHierarchyCommand refuses while the current EditorHost is busy or its status isn't
 * Normal, then defers to the command's own IsEnable. RunHierarchyCommand checks that gate before
 * calling Invoke. Each TemplateCommand acts on its shared target: a tree item, a component editor
 * or a texture editor. Several Invoke methods repeat their IsEnable test because Invoke is public
 * and can be reached without the gate. Container commands build their sub-commands once, in the
 * constructor, and all of them share the same target.
 */
#include "UI/Hierarchy/HierarchyCommand.h"
#include <QPointer>
#include <exception>
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Media/Volume.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "UI/Editors/Editor.h"
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/ImageDecoder.h"
#include "UI/Editors/TextureEditor.h"
#include "UI/Hierarchy/TransformObjectItem.h"
#include "UI/QtString.h"

namespace Olvren::UI
{
    namespace
    {
        // Every use checks the result for null. Without a host, commands skip their confirmation
        // prompts and messages, and commands that need a dialog do nothing.
        EditorHost* Host()
        {
            return EditorHost::Current();
        }

        // Walks the parent chain upward from node and compares each step with ancestor. For C
        // under B under A, asking about A matches on the third step. A null node gives false.
        bool IsSelfOrDescendant(const Scenes::TransformObject* node, const Scenes::TransformObject* ancestor)
        {
            for (; node; node = node->GetParent())
                if (node == ancestor)
                    return true;
            return false;
        }
    }

    bool CanRunHierarchyCommand(const HierarchyCommand& command)
    {
        EditorHost* host = Host();
        // With no host, only the command's IsEnable decides.
        if (host && (host->IsBusy() || host->GetStatus() != ViewerStatus::Normal))
            return false;
        return command.IsEnable();
    }

    // Returns false without touching the command when the gate refuses, so the caller can tell a
    // refused run from a run.
    bool RunHierarchyCommand(HierarchyCommand& command)
    {
        if (!CanRunHierarchyCommand(command))
            return false;
        command.Invoke();
        return true;
    }

    ImportChildCommand::ImportChildCommand(std::shared_ptr<TransformObjectItem> item)
        : TemplateCommand(QStringLiteral("导入"), std::move(item))
    {
    }

    // Hands the chosen path and the target item to the host's Open. An empty path, as from a
    // cancelled dialog, opens nothing.
    void ImportChildCommand::Invoke()
    {
        EditorHost* host = Host();
        if (!host || !current)
            return;
        QString path = host->ChooseOpenFile(host->ModelFilter());
        if (!path.isEmpty())
            host->Open(path, current.get());
    }

    AddChildCommand::AddChildCommand(std::shared_ptr<TransformObjectItem> item)
        : TemplateCommand(QStringLiteral("添加子节点"), std::move(item))
    {
    }

    // Creates a new empty object and adds it under the item's object. If AddChild refuses, nothing
    // is refreshed or selected.
    void AddChildCommand::Invoke()
    {
        if (!current || !current->Item())
            return;
        Ptr<Scenes::TransformObject, 1> child(new Scenes::TransformObject(u"Object"_s));
        if (!current->Item()->AddChild(child))
            return;
        // The refresh comes before the selection, so the item has announced the new child by the
        // time the host selects it.
        current->Refresh();
        if (EditorHost* host = Host())
            host->SetSelected(child.Get());
    }

    DeleteChildCommand::DeleteChildCommand(std::shared_ptr<TransformObjectItem> item)
        : TemplateCommand(QStringLiteral("删除"), std::move(item))
    {
    }

    // An item with no parent item is a top-level row, so the scene root can never be deleted.
    bool DeleteChildCommand::IsEnable() const
    {
        return current && current->Parent() != nullptr;
    }

    // Asks for confirmation when a host exists. Without a host the object is deleted straight
    // away.
    void DeleteChildCommand::Invoke()
    {
        if (!IsEnable())
            return;
        EditorHost* host = Host();
        if (host && !host->Ask(QStringLiteral("确定要删除该对象吗？")))
            return;
        Scenes::TransformObject* target = current->Item();
        Scenes::TransformObject* parentObject = current->Parent()->Item();
        // A selected descendant goes with the target too, so the selection moves to the parent
        // before the subtree is freed.
        if (host && IsSelfOrDescendant(host->GetSelected(), target))
            host->SetSelected(parentObject);
        // When the parent item has no object, nothing is removed, but the parent item is still
        // refreshed.
        if (parentObject)
            parentObject->RemoveChild(target);
        // Runs after RemoveChild, so the host sees the scene without the removed subtree.
        if (host)
            host->ForgetCameraOutsideScene();
        // The parent item is refreshed, not the deleted one, so that the parent's row list drops
        // the removed child.
        current->Parent()->Refresh();
    }

    // The six sub-commands share the item and appear in this order in the submenu. This command
    // has no action of its own.
    AddComponentCommand::AddComponentCommand(std::shared_ptr<TransformObjectItem> item)
        : HierarchyCommand(QStringLiteral("添加组件"))
    {
        list.append(std::make_shared<CameraCommand>(item));
        list.append(std::make_shared<FunctionModelCommand>(item));
        list.append(std::make_shared<FunctionVolumeCommand>(item));
        list.append(std::make_shared<PointLightCommand>(item));
        list.append(std::make_shared<DirectLightCommand>(item));
        list.append(std::make_shared<SpotLightCommand>(item));
    }

    AttachComponentCommand::AttachComponentCommand(QString name, std::shared_ptr<TransformObjectItem> item)
        : TemplateCommand(std::move(name), std::move(item))
    {
    }

    // Fixed steps for every attach command. The subclass only builds the component in InvokeImpl.
    // A component left null, as from a cancelled dialog or a missing host, adds nothing. If
    // AddComponent refuses, the item is not refreshed.
    void AttachComponentCommand::Invoke()
    {
        if (!current || !current->Item())
            return;
        Ptr<Scenes::Component, 1> component;
        InvokeImpl(component, current->Item());
        if (component && current->Item()->AddComponent(component))
            current->Refresh();
    }

using ComponentPtr = Ptr<Scenes::Component, 1>;

    CameraCommand::CameraCommand(std::shared_ptr<TransformObjectItem> item)
        : AttachComponentCommand(QStringLiteral("相机"), std::move(item))
    {
    }

    void CameraCommand::InvokeImpl(ComponentPtr& component, Scenes::TransformObject*)
    {
        component = ComponentPtr(new Scenes::Camera());
    }

    FunctionModelCommand::FunctionModelCommand(std::shared_ptr<TransformObjectItem> item)
        : AttachComponentCommand(QStringLiteral("显式函数表面"), std::move(item))
    {
    }

    // Whatever the dialog returns is wrapped as is. A null result leaves the component empty, so
    // AttachComponentCommand adds nothing.
    void FunctionModelCommand::InvokeImpl(ComponentPtr& component, Scenes::TransformObject*)
    {
        if (EditorHost* host = Host())
            component = ComponentPtr(host->ShowFunctionModelDialog());
    }

    FunctionVolumeCommand::FunctionVolumeCommand(std::shared_ptr<TransformObjectItem> item)
        : AttachComponentCommand(QStringLiteral("函数体积区域"), std::move(item))
    {
    }

    void FunctionVolumeCommand::InvokeImpl(ComponentPtr& component, Scenes::TransformObject*)
    {
        if (EditorHost* host = Host())
            component = ComponentPtr(host->ShowFunctionVolumeDialog());
    }

    PointLightCommand::PointLightCommand(std::shared_ptr<TransformObjectItem> item)
        : AttachComponentCommand(QStringLiteral("点光源"), std::move(item))
    {
    }

    void PointLightCommand::InvokeImpl(ComponentPtr& component, Scenes::TransformObject*)
    {
        component = ComponentPtr(new Scenes::PointLight());
    }

    DirectLightCommand::DirectLightCommand(std::shared_ptr<TransformObjectItem> item)
        : AttachComponentCommand(QStringLiteral("平行光源"), std::move(item))
    {
    }

    void DirectLightCommand::InvokeImpl(ComponentPtr& component, Scenes::TransformObject*)
    {
        component = ComponentPtr(new Scenes::DirectLight());
    }

    SpotLightCommand::SpotLightCommand(std::shared_ptr<TransformObjectItem> item)
        : AttachComponentCommand(QStringLiteral("聚光灯"), std::move(item))
    {
    }

    void SpotLightCommand::InvokeImpl(ComponentPtr& component, Scenes::TransformObject*)
    {
        component = ComponentPtr(new Scenes::SpotLight());
    }


    DeleteComponentCommand::DeleteComponentCommand(std::shared_ptr<ComponentEditor> editor)
        : TemplateCommand(QStringLiteral("删除"), std::move(editor))
    {
    }

    // Needs an editor whose owning tree item still has an object, since Invoke removes the
    // component from that object.
    bool DeleteComponentCommand::IsEnable() const
    {
        return current && current->TransformObject() && current->TransformObject()->Item();
    }

    void DeleteComponentCommand::Invoke()
    {
        if (!IsEnable())
            return;
        EditorHost* host = Host();
        if (host && !host->Ask(QStringLiteral("确定要删除该组件吗？")))
            return;
        // Keeps the owning item in a local so it can be refreshed after the component is gone.
        std::shared_ptr<TransformObjectItem> item = current->TransformObject();
        // OnRemove runs first and can veto the removal. Because of the short-circuit,
        // RemoveComponent is not called after a veto, and a veto and a failed removal show the
        // same message.
        if (current->OnRemove() && item->Item()->RemoveComponent(current->Item()))
        {
            if (host)
                host->ForgetCameraOutsideScene();
            item->Refresh();
        }
        else if (host)
            host->Inform(QStringLiteral("无法删除组件！"));
    }

    AreaLightComponentCommand::AreaLightComponentCommand(std::shared_ptr<ComponentEditor> editor)
        : TemplateCommand(QStringLiteral("添加面积光"), std::move(editor))
    {
    }

    // Enabled only when the edited component is a Model that has no area light yet.
    bool AreaLightComponentCommand::IsEnable() const
    {
        if (!current || !current->TransformObject())
            return false;
        auto* model = dynamic_cast<Scenes::Model*>(current->Item());
        return model && !model->GetAreaLight();
    }

    void AreaLightComponentCommand::Invoke()
    {
        if (!IsEnable())
            return;
        // The static_cast holds because IsEnable has just shown that the dynamic_cast to Model
        // succeeds.
        auto* model = static_cast<Scenes::Model*>(current->Item());
        if (!model->SetAreaLight(Ptr<Scenes::AreaLight, 1>(new Scenes::AreaLight())))
        {
            if (EditorHost* host = Host())
                host->Inform(QStringLiteral("无法添加组件\"面积光\"！"));
            return;
        }
        // Refreshes the owning tree item, not the editor, so the object's rows reflect the new
        // light.
        current->TransformObject()->Refresh();
    }

    DeleteTextureCommand::DeleteTextureCommand(std::shared_ptr<TextureEditor> editor)
        : TemplateCommand(QStringLiteral("删除"), std::move(editor))
    {
    }

    // A slot whose type is None has nothing to delete.
    bool DeleteTextureCommand::IsEnable() const
    {
        return current && current->Type() != TextureType::None;
    }

    void DeleteTextureCommand::Invoke()
    {
        if (!IsEnable())
            return;
        EditorHost* host = Host();
        if (host && !host->Ask(QStringLiteral("确定要删除该纹理吗？")))
            return;
        // Clears the slot by offering an empty texture pointer through TrySetTexture.
        current->TrySetTexture(Ptr<Scenes::Texture<2>, 1>());
    }

    ColorTextureCommand::ColorTextureCommand(std::shared_ptr<TextureEditor> editor)
        : TemplateCommand(QStringLiteral("颜色"), std::move(editor))
    {
    }

    // Replaces whatever the slot holds with a constant gray texture.
    void ColorTextureCommand::Invoke()
    {
        if (current)
            current->TrySetTexture(Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color::Gray)));
    }

    ImageTextureCommand::ImageTextureCommand(std::shared_ptr<TextureEditor> editor)
        : TemplateCommand(QStringLiteral("图像"), std::move(editor))
    {
    }

    void ImageTextureCommand::Invoke()
    {
        EditorHost* host = Host();
        if (!current || !host)
            return;
        // The dialog uses TextureFilter. An empty path, as from a cancel, leaves the slot
        // untouched.
        QString path = host->ChooseOpenFile(TextureFilter());
        if (!path.isEmpty())
            Assign(*current, path);
    }

    void ImageTextureCommand::Assign(TextureEditor& slot, const QString& path)
    {
        EditorHost* host = Host();
        if (!host)
            return;
        // The QPointer turns null if the editor object is destroyed before decoding ends. The
        // callback then drops the image instead of touching a dead slot.
        QPointer<TextureEditor> target(&slot);
        // The callback also holds the slot's KeepAlive value for as long as the load is pending.
        host->LoadTexture(path, [target, keep = slot.KeepAlive()](const Ptr<Scenes::Image, 1>& image) {
            if (target)
                target->SetTexture(Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(image)));
        });
    }

    FunctionTextureCommand::FunctionTextureCommand(std::shared_ptr<TextureEditor> editor)
        : TemplateCommand(QStringLiteral("过程纹理"), std::move(editor))
    {
    }

    // Errors thrown by the dialog or by SetTexture are caught and shown with a title instead of
    // escaping the menu action. A null result, as from a cancelled dialog, leaves the slot as it
    // is.
    void FunctionTextureCommand::Invoke()
    {
        EditorHost* host = Host();
        if (!current || !host)
            return;
        try
        {
            Ptr<Scenes::Texture<2>, 1> texture = host->ShowFunctionTextureDialog();
            if (texture)
                current->SetTexture(texture);
        }
        catch (const std::exception& e)
        {
            host->ShowError(QString::fromUtf8(e.what()), QStringLiteral("设置纹理失败"));
        }
    }

    // The menu name is the operator character itself, so the four sub-entries read +, -, * and /.
    CombineTextureCommandBase::CombineTextureCommandBase(QChar op, std::shared_ptr<TextureEditor> editor)
        : TemplateCommand(QString(op), std::move(editor)), op(op)
    {
    }

    void CombineTextureCommandBase::Invoke()
    {
        if (!current)
            return;
        Ptr<Scenes::CombineTexture<2>, 1> made;
        // Any character other than '+', '-' or '*' builds a division texture.
        switch (op.unicode())
        {
        case '+': made = Ptr<Scenes::CombineTexture<2>, 1>(new Scenes::AddTexture<2>()); break;
        case '-': made = Ptr<Scenes::CombineTexture<2>, 1>(new Scenes::SubTexture<2>()); break;
        case '*': made = Ptr<Scenes::CombineTexture<2>, 1>(new Scenes::MulTexture<2>()); break;
        default: made = Ptr<Scenes::CombineTexture<2>, 1>(new Scenes::DivTexture<2>()); break;
        }
        // When the slot already holds a combine texture, its children are copied into the new one,
        // up to the smaller child count. Switching, say, an add of two operands to a multiply
        // keeps both operands.
        if (current->Type() == TextureType::Combine)
        {
            auto* old = dynamic_cast<Scenes::CombineTexture<2>*>(current->Texture());
            int n = std::min(old->ChildCount(), made->ChildCount());
            for (int i = 0; i < n; i++)
                made->Child(i) = old->Child(i);
        }
        current->TrySetTexture(Ptr<Scenes::Texture<2>, 1>(made));
    }

    // The editor is copied rather than moved because each of the four sub-commands needs its own
    // share of it.
    CombineTextureCommand::CombineTextureCommand(std::shared_ptr<TextureEditor> editor)
        : TemplateCommand(QStringLiteral("组合纹理"), editor)
    {
        for (QChar op : {QLatin1Char('+'), QLatin1Char('-'), QLatin1Char('*'), QLatin1Char('/')})
            list.append(std::make_shared<CombineTextureCommandBase>(op, editor));
    }
}
