/*
 * Runs hierarchy commands against a stub host and checks their effect on the scene graph,
 * selection, materials, sky faces and the tree model. Commands are found by display name with Find
 * and run through RunHierarchyCommand, which returns false while the host is Rendering or busy.
 * The StubHost records messages, confirmation questions, selection, dialog filters and the
 * resources its manager creates or removes. Its answer flag decides confirmations and fileToOpen
 * supplies the chosen file, so tests read these records to see what a command did. MaterialFixture
 * provides a model node with a GenericMaterial and a ModelEditor whose texture slots are taken by
 * index.
 */
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/EditorStubs.h"
#include "UI/Editors/LightEditor.h"
#include "UI/Editors/ImageDecoder.h"
#include "UI/Editors/ModelEditor.h"
#include "UI/Editors/TextureEditor.h"
#include "UI/Hierarchy/HierarchyCommand.h"
#include "UI/Hierarchy/HierarchyModel.h"
#include "UI/Hierarchy/TransformObjectItem.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::EditorTesting;

namespace
{
    // Keeps list order, so comparing against a QStringList also checks the order of the commands.
    QStringList Names(const CommandList& list)
    {
        QStringList names;
        for (auto& c : list)
            names.append(c->Name());
        return names;
    }

    // Returns the first command whose name matches exactly, or nullptr when none does.
    std::shared_ptr<HierarchyCommand> Find(const CommandList& list, const QString& name)
    {
        for (auto& c : list)
            if (c->Name() == name)
                return c;
        return nullptr;
    }

    // Attaches the new node under parent and returns it, so a test can keep referring to the node
    // directly.
    Ptr<Scenes::TransformObject, 1> Child(Scenes::TransformObject* parent, const char16_t* name)
    {
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(String::FromLiteral(name)));
        parent->AddChild(node);
        return node;
    }

    // A model node with a generic material, and the material editor's faces.
    struct MaterialFixture
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node;
        Ptr<Scenes::Model, 1> model;
        Reflection::GenericMaterial* material;
        std::shared_ptr<ModelEditor> editor;
        // The editor is built last, after the material is set. colourSlotKeepsLinearValue rebuilds
        // it after replacing Diffuse, so the slots read the new texture.
        MaterialFixture()
        {
            node = Child(host.Root(), u"Model");
            model = node->AddComponent<Scenes::Model>();
            material = new Reflection::GenericMaterial();
            model->material = Ptr<Reflection::Material, 1>(material);
            editor = std::make_shared<ModelEditor>(host.manager.get(), nullptr, model.Get());
        }
        // Slot 0 is Normal and slot 1 is Diffuse, as the tests confirm by name.
        std::shared_ptr<TextureEditor> Slot(int i) { return editor->Material()->Textures()[i]; }
    };
}

class HierarchyCommandsTest : public QObject
{
    Q_OBJECT
private slots:
    void rootOffersNoDelete()
    {
        StubHost host;
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        // The root item has no "删除" command; a child item gets it third, between "添加子节点" and
        // "添加组件".
        QCOMPARE(Names(root->Commands()), (QStringList{"导入", "添加子节点", "添加组件"}));
        QVERIFY(!DeleteChildCommand(root).IsEnable());
        auto child = std::make_shared<TransformObjectItem>(host.manager.get(), root, Child(host.Root(), u"A").Get());
        QCOMPARE(Names(child->Commands()), (QStringList{"导入", "添加子节点", "删除", "添加组件"}));
        // The "添加组件" submenu lists its component kinds in this order.
        QCOMPARE(Names(Find(root->Commands(), "添加组件")->Children()),
                 (QStringList{"相机", "显式函数表面", "函数体积区域", "点光源", "平行光源", "聚光灯"}));
    }

    void addChildIsNamedObjectAndSelected()
    {
        StubHost host;
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        QSignalSpy refreshed(root.get(), &UIBase::PropertyChanged);
        QVERIFY(RunHierarchyCommand(*Find(root->Commands(), "添加子节点")));
        QCOMPARE(host.Root()->ChildCount(), 1);
        QCOMPARE(host.Root()->GetChild(0)->name, u"Object"_s);
        QCOMPARE(host.selected, host.Root()->GetChild(0).Get());
        // Adding a child emits PropertyChanged on the root item at least five times; only the
        // lower bound is checked.
        QVERIFY(refreshed.count() >= 5);
    }

    // Where the selection goes when an object is deleted.
    void deleteMovesSelectionToLiveItem_data()
    {
        QTest::addColumn<QString>("selectedName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the target") << "A" << "Root";
        QTest::newRow("a grandchild of the target") << "A2" << "Root";
        QTest::newRow("an unrelated object") << "B" << "B";
        QTest::newRow("nothing") << "" << "";
    }

    void deleteMovesSelectionToLiveItem()
    {
        QFETCH(QString, selectedName);
        QFETCH(QString, expected);
        StubHost host;
        auto a = Child(host.Root(), u"A");
        auto a1 = Child(a.Get(), u"A1");
        auto a2 = Child(a1.Get(), u"A2");
        auto b = Child(host.Root(), u"B");
        // Tree: Root → A → A1 → A2 and Root → B. A1 has no entry because no row selects it.
        QMap<QString, Scenes::TransformObject*> byName{{"Root", host.Root()}, {"A", a.Get()}, {"A2", a2.Get()}, {"B", b.Get()}};
        host.selected = byName.value(selectedName);
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        // Children()[0] is the item for A, the first child added.
        auto item = root->Children()[0];
        QVERIFY(RunHierarchyCommand(*Find(item->Commands(), "删除")));
        // The confirmation question is asked exactly once before the delete proceeds.
        QCOMPARE(host.questions, QStringList{"确定要删除该对象吗？"});
        QCOMPARE(host.Root()->ChildCount(), 1);
        QCOMPARE(host.selected, byName.value(expected));
    }

    void deleteAnsweredNoKeepsObject()
    {
        StubHost host;
        auto a = Child(host.Root(), u"A");
        // The stub answers no to the confirmation, so the delete leaves A in place.
        host.answer = false;
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        RunHierarchyCommand(*Find(root->Children()[0]->Commands(), "删除"));
        QCOMPARE(host.Root()->ChildCount(), 1);
    }

    // Commands run only while no file loads and the viewer is Normal.
    void commandsWaitForNormalStatus()
    {
        StubHost host;
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        // Each blocked state is tried on its own: first Rendering alone, then Normal while busy.
        host.status = ViewerStatus::Rendering;
        QVERIFY(!RunHierarchyCommand(*Find(root->Commands(), "添加子节点")));
        host.status = ViewerStatus::Normal;
        host.busy = true;
        QVERIFY(!RunHierarchyCommand(*Find(root->Commands(), "添加子节点")));
        // Neither refused attempt added a node.
        QCOMPARE(host.Root()->ChildCount(), 0);
    }

    void attachAndDeleteComponents()
    {
        StubHost host;
        auto node = Child(host.Root(), u"N");
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        auto item = root->Children()[0];
        CommandList add = Find(item->Commands(), "添加组件")->Children();
        RunHierarchyCommand(*Find(add, "点光源"));
        RunHierarchyCommand(*Find(add, "相机"));
        RunHierarchyCommand(*Find(add, "相机"));  // one camera per node: refused silently
        RunHierarchyCommand(*Find(add, "显式函数表面"));  // dialog cancelled: nothing
        // Only the point light and the first camera were attached.
        QCOMPARE(node->ComponentCount(), 2);
        // Neither refusal showed a message.
        QVERIFY(host.messages.isEmpty());
        EditorList editors = item->Items();
        // The node's items hold three editors; index 1 is the PointLight editor, as its Name
        // confirms.
        QCOMPARE(editors.size(), 3);
        auto lightEditor = std::static_pointer_cast<ComponentEditor>(editors[1]);
        QCOMPARE(lightEditor->Name(), QString("PointLight"));
        QCOMPARE(Names(lightEditor->Commands()), QStringList{"删除"});
        QVERIFY(RunHierarchyCommand(*lightEditor->Commands()[0]));
        // The component delete asks its own question, different from the one for deleting an
        // object.
        QCOMPARE(host.questions.last(), QString("确定要删除该组件吗？"));
        QCOMPARE(node->ComponentCount(), 1);

        // Settings editors belong to no tree node: their delete is disabled.
        EditorList settings = MakeSettingsEditors(host);
        auto cameraEditor = std::static_pointer_cast<ComponentEditor>(settings.last());
        QVERIFY(!cameraEditor->Commands()[0]->IsEnable());
    }

    void areaLightOnlyForModelWithoutOne()
    {
        StubHost host;
        auto node = Child(host.Root(), u"N");
        auto model = node->AddComponent<Scenes::Model>();
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        auto item = root->Children()[0];
        auto modelEditor = std::static_pointer_cast<ComponentEditor>(item->Items()[1]);
        // A model's editor offers "删除" and then "添加面积光".
        QCOMPARE(Names(modelEditor->Commands()), (QStringList{"删除", "添加面积光"}));
        auto add = modelEditor->Commands()[1];
        QVERIFY(add->IsEnable());
        QVERIFY(RunHierarchyCommand(*add));
        QVERIFY(model->GetAreaLight());
        // Once the model has an area light, the editor's area-light command reports itself
        // disabled.
        QVERIFY(!modelEditor->Commands()[1]->IsEnable());
        // A model outside any node cannot take one either.
        auto loose = std::make_shared<ModelEditor>(host.manager.get(), nullptr, model.Get());
        QVERIFY(!loose->Commands()[1]->IsEnable());
        QCOMPARE(item->Items().size(), 3);
    }

    void combineTextureKeepsChildren()
    {
        MaterialFixture f;
        // Slot 1 is Diffuse; the first "颜色" turns the empty slot into a colour.
        auto diffuse = f.Slot(1);
        QCOMPARE(diffuse->Name(), QString("Diffuse"));
        RunHierarchyCommand(*Find(diffuse->Commands(), "颜色"));
        QCOMPARE(diffuse->Type(), TextureType::Color);
        // The "+" entry of the "组合纹理" submenu replaces the colour with an AddTexture whose two
        // operands are both empty.
        RunHierarchyCommand(*Find(Find(diffuse->Commands(), "组合纹理")->Children(), "+"));
        auto* plus = dynamic_cast<Scenes::AddTexture<2>*>(f.material->Diffuse.Get());
        QVERIFY(plus);
        QVERIFY(!plus->A && !plus->B);
        // The combined slot exposes two child slots, A and B, in that order.
        TextureEditorList children = diffuse->Children();
        QCOMPARE(children.size(), 2);
        RunHierarchyCommand(*Find(children[0]->Commands(), "颜色"));
        QVERIFY(plus->A);
        Scenes::Texture<2>* a = plus->A.Get();
        // Switching the operator to "*" builds a MulTexture but carries over the A operand already
        // set.
        RunHierarchyCommand(*Find(Find(diffuse->Commands(), "组合纹理")->Children(), "*"));
        auto* times = dynamic_cast<Scenes::MulTexture<2>*>(f.material->Diffuse.Get());
        QVERIFY(times);
        QCOMPARE(times->A.Get(), a);
        QCOMPARE(diffuse->Content().toString(), QString("MUL"));
        // Deleting clears the material slot, disables any further delete and records a removed
        // resource on the stub manager.
        RunHierarchyCommand(*Find(diffuse->Commands(), "删除"));
        QCOMPARE(f.material->Diffuse.Get(), nullptr);
        QCOMPARE(diffuse->Type(), TextureType::None);
        QVERIFY(!Find(diffuse->Commands(), "删除")->IsEnable());
        QVERIFY(!f.host.manager->removed.empty());
    }

    // The normal slot takes grey height images only; anything else is refused with a message.
    void normalSlotTakesGreyHeightImages()
    {
        MaterialFixture f;
        auto normal = f.Slot(0);
        QCOMPARE(normal->Name(), QString("Normal"));
        // A colour is refused for Normal; messages use the form "title|text".
        RunHierarchyCommand(*Find(normal->Commands(), "颜色"));
        QCOMPARE(f.host.messages, QStringList{"设置纹理失败|法线纹理格式错误！"});
        QCOMPARE(f.material->Normal.Get(), nullptr);
        // A combined texture is refused as well, and Normal stays empty.
        RunHierarchyCommand(*Find(Find(normal->Commands(), "组合纹理")->Children(), "+"));
        QCOMPARE(f.material->Normal.Get(), nullptr);

        QTemporaryDir dir;
        // An 8×8 horizontal ramp from 0 to 210 in steps of 30, stored as Grayscale8.
        QImage grey(8, 8, QImage::Format_Grayscale8);
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                grey.setPixel(x, y, qRgb(x * 30, x * 30, x * 30));
        QString greyPath = dir.filePath("height.png");
        QVERIFY(grey.save(greyPath));
        QImage colour(8, 8, QImage::Format_RGB32);
        colour.fill(Qt::red);
        QString colourPath = dir.filePath("colour.png");
        QVERIFY(colour.save(colourPath));

        f.host.messages.clear();
        // The stub hands back fileToOpen for the file dialog, and the result is only checked after
        // FinishDecode.
        f.host.fileToOpen = colourPath;
        RunHierarchyCommand(*Find(normal->Commands(), "图像"));
        f.host.FinishDecode();
        // The failure message appends a blank line and the rejected file's path.
        QCOMPARE(f.host.messages, QStringList{"设置纹理失败|法线纹理格式错误！\r\n\r\n" + colourPath});
        QCOMPARE(f.material->Normal.Get(), nullptr);

        f.host.messages.clear();
        f.host.fileToOpen = greyPath;
        RunHierarchyCommand(*Find(normal->Commands(), "图像"));
        f.host.FinishDecode();
        QVERIFY2(f.host.messages.isEmpty(), qPrintable(f.host.messages.join(";")));
        auto* image = dynamic_cast<Scenes::ImageTexture*>(f.material->Normal.Get());
        QVERIFY(image);
        QVERIFY(!(image->image->GetFormat() == Scenes::PixelFormats::GRAY));
        QCOMPARE(normal->Type(), TextureType::Image);

        // The missing file is tried on the Diffuse slot, so the message comes from opening the
        // file, not from the Normal format check.
        f.host.fileToOpen = dir.filePath("missing.png");
        f.host.messages.clear();
        RunHierarchyCommand(*Find(f.Slot(1)->Commands(), "图像"));
        f.host.FinishDecode();
        QCOMPARE(f.host.messages, QStringList{"打开文件失败|未知的纹理文件格式！\r\n\r\n" + f.host.fileToOpen});
        // The last filter given to the file dialog equals TextureFilter().
        QCOMPARE(f.host.filters.last(), TextureFilter());
    }

    // A cube sky has six face faces; a change deep inside a combined face rebuilds the sky.
    void cubeSkySlotsRebuildSky()
    {
        StubHost host;
        Scenes::SkyboxCube sky;
        SkyboxCubeEditor editor(host.manager.get(), &sky);
        const TextureEditorList& faces = editor.Textures();
        QStringList names;
        for (auto& s : faces)
            names.append(s->Name());
        // The faces come in +X, −X, +Y, −Y, +Z, −Z order, so index 5 is −Z.
        QCOMPARE(names, (QStringList{"+X", "-X", "+Y", "-Y", "+Z", "-Z"}));
        // A colour on −Z fills Faces[5] only.
        RunHierarchyCommand(*Find(faces[5]->Commands(), "颜色"));
        for (int i = 0; i < 5; i++)
            QVERIFY(!sky.Faces[i]);
        QVERIFY(sky.Faces[5]);
        // After "-", child index 1 is the B operand.
        RunHierarchyCommand(*Find(Find(faces[5]->Commands(), "组合纹理")->Children(), "-"));
        auto child = faces[5]->Children()[1];
        // Clearing the record leaves only the resources created by the next command.
        host.manager->created.clear();
        RunHierarchyCommand(*Find(child->Commands(), "颜色"));
        bool skyRebuilt = false;
        // A record counts when its type is 1 and its key is the sky's address seen as a Skybox*.
        // Casting to the base pointer gives the address the key is compared with.
        for (auto& [type, key] : host.manager->created)
            skyRebuilt = skyRebuilt || (type == 1 && key == static_cast<void*>(static_cast<Scenes::Skybox*>(&sky)));
        QVERIFY(skyRebuilt);
        QVERIFY(dynamic_cast<Scenes::CombineTexture<2>*>(sky.Faces[5].Get())->B);
    }

    // Touching a colour without changing it keeps the stored linear value; a new colour is stored linear.
    void colourSlotKeepsLinearValue_data()
    {
        QTest::addColumn<float>("value");
        // The values span black, mid-greys, white and 3.0, above 1.
        for (float v : {0.0f, 0.18f, 0.5f, 0.9f, 1.0f, 3.0f})
            QTest::newRow(qPrintable(QString::number(v))) << v;
    }

    void colourSlotKeepsLinearValue()
    {
        QFETCH(float, value);
        MaterialFixture f;
        f.material->Diffuse = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color(value, value, value)));
        f.editor = std::make_shared<ModelEditor>(f.host.manager.get(), nullptr, f.model.Get());
        auto slot = f.Slot(1);
        // setProperty returns true only for a declared, writable property. Writing back the shown
        // Content must leave the stored float exactly as it was.
        QVERIFY(slot->setProperty("Content", slot->Content()));
        auto* constant = static_cast<Scenes::ConstTexture<2>*>(f.material->Diffuse.Get());
        QCOMPARE(constant->color.r, value);
        QColor shown = slot->Content().value<QColor>();
        QColor brighter = shown.lighter(110);
        // When lighter(110) leaves the colour unchanged, as it does for black, the branch is
        // skipped.
        if (brighter != shown)
        {
            slot->SetContent(brighter);
            float r, g, b;
            TextureEditor::FromDisplay(brighter, &r, &g, &b);
            // The new colour is stored as the linear value FromDisplay gives for it, and it reads
            // back with the same 16-bit channels.
            QCOMPARE(constant->color.r, r);
            QCOMPARE(slot->Content().value<QColor>().rgba64(), brighter.rgba64());
        }
    }

    void previewSizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("expected");
        // Wide and tall images shrink while keeping their 2:1 and 1:3 aspect, and the small one is
        // kept as it is. Extreme aspects keep at least one pixel on the short side and at most
        // MaxSide on the long one.
        QTest::newRow("wide") << 1024 << 512 << QSize(200, 100);
        QTest::newRow("small") << 64 << 32 << QSize(64, 32);
        QTest::newRow("tall") << 300 << 900 << QSize(100, 300);
        QTest::newRow("very long is capped") << 20000 << 10 << QSize(TextureConverter::MaxSide, 1);
        QTest::newRow("very tall is capped") << 12 << 60000 << QSize(1, TextureConverter::MaxSide);
    }

    void previewSizes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, expected);
        Ptr<Scenes::Image, 1> image(new Scenes::Image(width, height, Scenes::PixelFormats::GRAY, false));
        Scenes::ImageTexture texture(image);
        QCOMPARE(TextureConverter::PreviewSize(&texture), expected);
        Scenes::ConstTexture<2> colour(Scenes::Color(0.5f));
        // A constant texture previews at 100×100, and a null texture converts to a null image.
        QCOMPARE(TextureConverter::Convert(&colour).size(), QSize(100, 100));
        QVERIFY(TextureConverter::Convert(nullptr).isNull());
    }

    void treeModelFollowsCommands()
    {
        StubHost host;
        auto a = Child(host.Root(), u"A");
        Child(a.Get(), u"A1");
        HierarchyModel model(host);
        // The model's top level holds two rows: "Setting" first, then "Root".
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QString("Setting"));
        QCOMPARE(model.data(model.index(1, 0), Qt::DisplayRole).toString(), QString("Root"));
        QModelIndex a1 = model.IndexOf(a->GetChild(0).Get());
        QCOMPARE(model.data(a1, Qt::DisplayRole).toString(), QString("A1"));
        QCOMPARE(model.ItemOf(model.parent(a1))->Item(), a.Get());
        auto rootItem = model.ItemOf(model.index(1, 0));
        // A persistent index to A's row must survive a sibling being inserted under Root.
        QPersistentModelIndex aIndex = model.index(0, 0, model.index(1, 0));
        RunHierarchyCommand(*Find(rootItem->Commands(), "添加子节点"));
        QCOMPARE(model.rowCount(model.index(1, 0)), 2);
        // The row of the object that stayed keeps its node.
        QVERIFY(aIndex.isValid());
        QCOMPARE(model.ItemOf(aIndex)->Item(), a.Get());
        // The newly added child is the selection and has a valid index in the model.
        QVERIFY(model.IndexOf(host.selected).isValid());
        auto aItem = model.ItemOf(model.index(0, 0, model.index(1, 0)));
        RunHierarchyCommand(*Find(aItem->Commands(), "删除"));
        QCOMPARE(model.rowCount(model.index(1, 0)), 1);
        // Deleting A invalidates the persistent index to its row.
        QVERIFY(!aIndex.isValid());
        // An item kept after its row went away no longer reaches the model.
        aItem->Refresh();
        model.Rebuild();
        aItem->Refresh();
        // After Rebuild, row 0 is "Setting", and its item lists two editors.
        QCOMPARE(model.ItemOf(model.index(0, 0))->Items().size(), 2);
    }
};

QTEST_MAIN(HierarchyCommandsTest)
#include "HierarchyCommandsTest.moc"
