/*
 * Builds each editor panel over stub hosts and real scene objects, then checks what the panels
 * show and write back. A StubHost supplies the root node, the manager, the status and busy flags,
 * message lists and camera previews. TransformObjectItem and DetailsPanel turn a node into one
 * editor per component. Along the way the tests check binding names through the static
 * PropertyBinder::MissingNames list, the transform text boxes, camera preview lifetime, colour
 * round trips, volume presets, the animation clip chooser, spot cone angles and a model with no
 * material. Each panel is also grabbed into a PNG in the temp directory so it can be looked at.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Animation/Animation.h"
#include "Scenes/Animation/AnimationClip.h"
#include "Scenes/Animation/KeyframeAnimator.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/EditorStubs.h"
#include "UI/Controls/ColorPicker.h"
#include "UI/Editors/AnimationEditor.h"
#include "UI/Editors/CameraEditor.h"
#include "UI/Editors/CameraPreview.h"
#include "UI/Editors/DetailsPanel.h"
#include "UI/Editors/EulerAngles.h"
#include "UI/Editors/LightEditor.h"
#include "UI/Editors/ModelEditor.h"
#include "UI/Editors/PropertyBinder.h"
#include "UI/Editors/RendererEditor.h"
#include "UI/Editors/TextureSlotView.h"
#include "UI/Editors/TransformEditor.h"
#include "UI/Editors/VolumeEditor.h"
#include "UI/Hierarchy/HierarchyCommand.h"
#include "UI/Hierarchy/HierarchyModel.h"
#include "UI/Hierarchy/TransformObjectItem.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::EditorTesting;

namespace
{
    // A node with one component of every kind the panels show.
    Scenes::TransformObject* AddEverything(Scenes::TransformObject* root)
    {
        // After AddChild the root also refers to the node, so the raw pointer returned at the end
        // stays usable once this local Ptr is gone.
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Everything"_s));
        root->AddChild(node);
        auto model = node->AddComponent<Scenes::Model>();
        auto material = Ptr<Reflection::GenericMaterial, 1>(new Reflection::GenericMaterial());
        // Diffuse gets an AddTexture whose only input is set (A), so the slot view has a nested
        // texture to show beside the plain constant in Glossy.
        auto plus = Ptr<Scenes::AddTexture<2>, 1>(new Scenes::AddTexture<2>());
        plus->A = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color(0.5f, 0.2f, 0.1f)));
        material->Diffuse = Ptr<Scenes::Texture<2>, 1>(plus);
        material->Glossy = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color(0.3f)));
        model->material = Ptr<Reflection::Material, 1>(material);
        // The area light hangs off the model, and it appears as its own "AreaLight" editor right
        // after "Model" in the list checked below.
        model->SetAreaLight(Ptr<Scenes::AreaLight, 1>(new Scenes::AreaLight()));
        node->AddComponent<Scenes::PointLight>();
        node->AddComponent<Scenes::SpotLight>();
        node->AddComponent<Scenes::HomogeneousVolume>();
        auto animation = node->AddComponent<Scenes::Animation>();
        animation->clips.Add(u"Walk"_s, Ptr<Scenes::AnimationClip, 1>(new Scenes::AnimationClip()));
        // Playing "Walk" gives the animation panel a current clip to show.
        animation->Play(u"Walk"_s);
        // The camera sits on a child node rather than on this node, so it adds no editor to this
        // node's list.
        Ptr<Scenes::TransformObject, 1> cameraNode(new Scenes::TransformObject(u"Camera"_s));
        cameraNode->AddComponent<Scenes::Camera>();
        node->AddChild(cameraNode);
        return node.Get();
    }

    // A clip of duration 1 that moves node from x = 0 to x = to.
    Ptr<Scenes::AnimationClip, 1> Slide(const Ptr<Scenes::TransformObject, 1>& node, float to)
    {
        using Keys = Scenes::KeyframeAnimator<Math::Transform>;
        // Two position keys, x = 0 at time 0 and x = to at time 1; with a duration of 1, Update(1)
        // leaves the node at x = to.
        Ptr<Keys, 1> keys(new Keys());
        keys->positionKeys.Add({0, Math::Vector(0, 0, 0)});
        keys->positionKeys.Add({1, Math::Vector(to, 0, 0)});
        Collections::Dictionary<Ptr<Scenes::TransformObject, 1>, Ptr<Keys, 1>> table;
        table.Add(node, keys);
        Ptr<Scenes::AnimationClip, 1> clip(new Scenes::AnimationClip());
        clip->SetTargets(table);
        clip->duration = 1;
        return clip;
    }

    void Save(QWidget* w, const QString& name)
    {
        // The size hint is raised to at least 260 x 40 so that tiny panels still give a readable
        // grab; the file name is "appeditors-<name>.png".
        w->resize(w->sizeHint().expandedTo(QSize(260, 40)));
        w->grab().save(QDir::tempPath() + "/appeditors-" + name + ".png");
    }
}

class EditorPanelsTest : public QObject
{
    Q_OBJECT
private slots:
    // MissingNames is a static list that builds up across tests, so it is emptied before each one;
    // otherwise one test's unbound names would fail the next.
    void init() { PropertyBinder::MissingNames().clear(); }

    // Every panel is built over its editor, and every name a panel binds is a property of it.
    void everyPanelBindsExistingNames()
    {
        StubHost host;
        Scenes::TransformObject* node = AddEverything(host.Root());
        auto cube = Ptr<Scenes::SkyboxCube, 1>(new Scenes::SkyboxCube());
        auto sphere = Ptr<Scenes::SkyboxSphere, 1>(new Scenes::SkyboxSphere());
        // The root item has no parent item; the node's item names it as parent, as the details
        // panel would.
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        auto item = std::make_shared<TransformObjectItem>(host.manager.get(), root, node);
        // Items() gives the Transform editor first, then one editor per component in the order the
        // components were added.
        EditorList editors = item->Items();
        QStringList names;
        for (auto& e : editors)
            names.append(e->Name());
        QCOMPARE(names, (QStringList{"Transform", "Model", "AreaLight", "PointLight", "SpotLight",
                                     "HomogeneousVolume", "Animation"}));
        // The skybox lights, the renderer and the scene camera have no item on this node, so their
        // editors are appended by hand to get their panels checked too.
        editors.append(std::make_shared<LightEditor>(host.manager.get(), nullptr, cube.Get()));
        editors.append(std::make_shared<LightEditor>(host.manager.get(), nullptr, sphere.Get()));
        editors.append(std::make_shared<RendererEditor>(&host));
        editors.append(std::make_shared<CameraEditor>(host.manager.get(), nullptr, host.camera));
        int shown = 0;
        for (auto& editor : editors)
        {
            // The caller owns the panel CreatePanel returns; it is deleted at the end of each
            // pass, after the grab.
            std::unique_ptr<QWidget> panel(editor->CreatePanel(nullptr));
            QVERIFY2(panel, qPrintable(editor->Name()));
            Save(panel.get(), QStringLiteral("%1-%2").arg(shown++).arg(editor->Name()));
        }
        // Checked only after every panel is built, so the failure message lists each unbound name
        // from all of them at once.
        QVERIFY2(PropertyBinder::MissingNames().isEmpty(), qPrintable(PropertyBinder::MissingNames().join(", ")));
    }

    void detailsPanelFollowsStatus()
    {
        StubHost host;
        Scenes::TransformObject* node = AddEverything(host.Root());
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        DetailsPanel panel;
        panel.resize(300, 900);
        panel.SetItem(std::make_shared<TransformObjectItem>(host.manager.get(), root, node));
        // Setting an item is what shows the panel; SetItem(nullptr) below hides it again.
        QVERIFY(panel.isVisibleTo(nullptr) || !panel.isHidden());
        QVERIFY(panel.EditorArea()->isEnabled());
        Save(&panel, "details");
        // Both rendering states lock the editors, whatever the busy flag says.
        for (ViewerStatus s : {ViewerStatus::Rendering, ViewerStatus::EndRendering})
        {
            host.status = s;
            panel.OnStatusChanged();
            QVERIFY(!panel.EditorArea()->isEnabled());
        }
        host.status = ViewerStatus::Normal;
        // With Normal status, the busy flag alone is enough to lock the editors; clearing it
        // unlocks them.
        host.busy = true;
        panel.OnStatusChanged();
        QVERIFY(!panel.EditorArea()->isEnabled());
        host.busy = false;
        panel.OnStatusChanged();
        QVERIFY(panel.EditorArea()->isEnabled());
        panel.SetItem(nullptr);
        QVERIFY(panel.isHidden());
    }

    // A text box writes through the binder and shows what the editor kept.
    void textBoxWritesAndShowsEditorValue()
    {
        StubHost host;
        auto editor = std::make_shared<TransformEditor>(nullptr, host.Root());
        std::unique_ptr<QWidget> panel(editor->CreatePanel(nullptr));
        QList<QLineEdit*> edits = panel->findChildren<QLineEdit*>();
        // The nine boxes are position, rotation and scale with three axes each, so edits[0] is
        // position x, edits[4] rotation y and edits[6] scale x.
        QCOMPARE(edits.size(), 9);
        edits[0]->setText("2.5");
        emit edits[0]->editingFinished();
        QCOMPARE(host.Root()->transform.position.x, 2.5f);
        // Text that does not parse leaves the value at 2.5 and puts the old text back into the
        // box.
        edits[0]->setText("abc");
        emit edits[0]->editingFinished();
        QCOMPARE(host.Root()->transform.position.x, 2.5f);
        QCOMPARE(edits[0]->text(), QString("2.5"));
        // Scale 0 is kept off zero, and the box shows the value kept.
        edits[6]->setText("0");
        emit edits[6]->editingFinished();
        QVERIFY(host.Root()->transform.scale.x > 0);
        QCOMPARE(edits[6]->text().toFloat(), host.Root()->transform.scale.x);
    }

    // The camera panel shows the second viewer's frames; the preview forgets a camera that left the scene.
    void cameraPreviewShowsFramesAndForgetsRemovedCamera()
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        host.Root()->AddChild(node);
        Scenes::Camera* camera = node->AddComponent<Scenes::Camera>().Get();
        auto editor = std::make_shared<CameraEditor>(host.manager.get(), nullptr, camera);
        std::unique_ptr<QWidget> panel(editor->CreatePanel(nullptr));
        // Creating the camera panel is what made the host build the preview.
        CameraPreview* preview = host.PeekCameraPreview();
        QVERIFY(preview);
        QCOMPARE(preview->Camera(), camera);
        QCOMPARE(preview->Viewer()->GetCamera(), camera);
        QCOMPARE(preview->Viewer()->GetWidth(), CameraPreview::Width);
        // Every byte is 200, and the stride is Width * 4 since the pixels are RGBA with no
        // padding.
        std::vector<uint8_t> rgba(CameraPreview::Width * CameraPreview::Height * 4, 200);
        static_cast<PickViewer*>(preview->Viewer())->target->Present(rgba.data(), CameraPreview::Width,
                                                                        CameraPreview::Height, CameraPreview::Width * 4);
        QCOMPARE(preview->Frame().size(), QSize(CameraPreview::Width, CameraPreview::Height));
        Save(panel.get(), "camera");
        // While the camera is still under the root, ForgetCameraOutsideScene keeps it.
        host.ForgetCameraOutsideScene();
        QCOMPARE(preview->Camera(), camera);
        // Once the node is removed from the root, the same call clears both the preview's camera
        // and its viewer's camera, and drops the frame.
        host.Root()->RemoveChild(node.Get());
        host.ForgetCameraOutsideScene();
        QCOMPARE(preview->Camera(), nullptr);
        QCOMPARE(preview->Viewer()->GetCamera(), nullptr);
        QVERIFY(preview->Frame().isNull());
        // Destroying the panel shrinks the preview viewer to a width of 1.
        panel.reset();
        QCOMPARE(preview->Viewer()->GetWidth(), 1);

        // A scene replaced (reset, open) frees the camera: it is forgotten before the next frame.
        Ptr<Scenes::TransformObject, 1> other(new Scenes::TransformObject());
        host.Root()->AddChild(other);
        Scenes::Camera* second = other->AddComponent<Scenes::Camera>().Get();
        preview->SetCamera(second);
        // The local reference is dropped so that swapping the root really frees the node and its
        // camera; BeforeFrame then has to notice that before the next frame.
        other = Ptr<Scenes::TransformObject, 1>();
        host.Scene().root = Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject(u"Root"_s));
        host.BeforeFrame();
        QCOMPARE(preview->Camera(), nullptr);
        QCOMPARE(preview->Viewer()->GetCamera(), nullptr);
    }

    // The picker handing back the colour it shows leaves the linear value as it was.
    void colourPickerTouchKeepsLinearValue()
    {
        StubHost host;
        Reflection::GenericMaterial material;
        // A raw pointer is kept so the colour can be read after the material takes ownership.
        auto* grey = new Scenes::ConstTexture<2>(Scenes::Color(0.5f, 0.5f, 0.5f));
        material.Diffuse = Ptr<Scenes::Texture<2>, 1>(grey);
        // Glossy gets an image texture, so the only constant colour is Diffuse, and the panel
        // holds one picker.
        Ptr<Scenes::Image, 1> image(new Scenes::Image(64, 32, Scenes::PixelFormats::RGB, false));
        for (int x = 0; x < 64; x++)
            image->SetPixel(x, 5, Scenes::Pixel(1, x / 64.0f, 0, 1));
        material.Glossy = Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(image));
        auto editor = std::make_shared<GenericMaterialEditor>(host.manager.get(), &material);
        std::unique_ptr<QWidget> panel(editor->CreatePanel(nullptr));
        Save(panel.get(), "material");
        QList<ColorPicker*> pickers = panel->findChildren<ColorPicker*>();
        QCOMPARE(pickers.size(), 1);
        QColor shown = pickers[0]->SelectedColor();
        // Sending back exactly the colour the picker shows must leave 0.5 at 0.5, with no drift
        // from the conversion between shown and stored values.
        emit pickers[0]->SelectedColorChanged(shown, shown);
        QCOMPARE(grey->color.r, 0.5f);
        QCOMPARE(grey->color.b, 0.5f);
        // Pure red maps exactly to r = 1 and g = 0.
        emit pickers[0]->SelectedColorChanged(shown, QColor(255, 0, 0));
        QCOMPARE(grey->color.r, 1.0f);
        QCOMPARE(grey->color.g, 0.0f);
        QVERIFY(PropertyBinder::MissingNames().isEmpty());
    }

    // After the viewport turned the selection, the shown panel reads the new angles.
    void detailsPanelShowsRotationTurnedElsewhere()
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Box"_s));
        host.Root()->AddChild(node);
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        DetailsPanel panel;
        panel.SetItem(std::make_shared<TransformObjectItem>(host.manager.get(), root, node.Get()));
        QList<QLineEdit*> edits = panel.EditorArea()->findChildren<QLineEdit*>();
        QCOMPARE(edits.size(), 9);
        // The rotation is set straight on the node, outside the panel; RefreshTransform is what
        // makes the boxes read it again.
        node->transform.rotation = EulerAngles::Compose(Math::Vector(0, 30, 0));
        panel.RefreshTransform();
        // edits[4] is rotation y and edits[3] is rotation x, so 30 degrees about y reads back as
        // (0, 30, ...).
        QCOMPARE(edits[4]->text().toFloat(), 30.0f);
        QCOMPARE(edits[3]->text().toFloat(), 0.0f);
    }

    // Deleting a camera component clears the preview that shows it.
    void deletingPreviewedCameraClearsPreview()
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        host.Root()->AddChild(node);
        node->AddComponent<Scenes::Camera>();
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        auto item = std::make_shared<TransformObjectItem>(host.manager.get(), root, node.Get());
        // Index 0 is the Transform editor, so index 1 is the camera component's editor.
        auto editor = std::static_pointer_cast<ComponentEditor>(item->Items()[1]);
        std::unique_ptr<QWidget> panel(editor->CreatePanel(nullptr));
        QVERIFY(host.PeekCameraPreview()->Camera());
        // The component's first command removes it, and the preview must lose the camera along
        // with it.
        QVERIFY(RunHierarchyCommand(*editor->Commands()[0]));
        QCOMPARE(node->ComponentCount(), 0);
        QCOMPARE(host.PeekCameraPreview()->Camera(), nullptr);
        QCOMPARE(host.PeekCameraPreview()->Viewer()->GetCamera(), nullptr);
    }

    void volumePresetWritesMeasuredCoefficients()
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        auto volume = node->AddComponent<Scenes::HomogeneousVolume>();
        volume->emission = Scenes::Color(0.25f);
        volume->g = 0.5f;
        VolumeEditor editor(host.manager.get(), nullptr, volume.Get());
        QVERIFY(VolumeEditor::Perfabs().contains("Apple"));
        // A preset writes absorption and scattering only; emission and g keep the values set
        // above.
        editor.SetPerfabName("Apple");
        QCOMPARE(volume->absorption.r, 0.0030f);
        QCOMPARE(volume->absorption.g, 0.0034f);
        QCOMPARE(volume->absorption.b, 0.046f);
        QCOMPARE(volume->scattering.r, 2.29f);
        QCOMPARE(volume->scattering.g, 2.39f);
        QCOMPARE(volume->scattering.b, 1.97f);
        QCOMPARE(volume->emission.r, 0.25f);
        QCOMPARE(volume->g, 0.5f);
        // An unknown preset name leaves every coefficient as it was.
        editor.SetPerfabName("NoSuchMedium");
        QCOMPARE(volume->scattering.r, 2.29f);
    }

    // Clips without a name, or sharing one, each get an entry of their own, and choosing one plays it.
    void everyClipCanBeChosenAndPlays()
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        auto animation = node->AddComponent<Scenes::Animation>();
        // Disabled first, so the check below shows that picking a clip turns the animation back
        // on.
        animation->enabled = false;
        const float ends[] = {1, 2, 3, 4, 5};
        const char* names[] = {"", "Run", "", "Run", "Walk"};
        // Each clip i slides the node to ends[i] within one second, so the node's x after
        // Update(1) tells which clip played.
        for (int i = 0; i < 5; i++)
            animation->clips.Add(String::FromUtf8(names[i]), Slide(node, ends[i]));
        AnimationEditor editor(host.manager.get(), nullptr, animation.Get());
        std::unique_ptr<QWidget> panel(editor.CreatePanel(nullptr));
        auto* box = panel->findChild<QComboBox*>();
        QVERIFY(box);
        QStringList items;
        for (int i = 0; i < box->count(); i++)
            items.append(box->itemText(i));
        // Unnamed clips and clips that share a name get "#n", where n is their 1-based place in
        // the clip order: "#1", "#2", then "Run#3" and "Run#4". The one unique name, "Walk", stays
        // plain.
        QCOMPARE(items, (QStringList{"#1", "#2", "Run#3", "Run#4", "Walk"}));
        // No clip was played, so nothing is selected.
        QCOMPARE(box->currentIndex(), -1);
        // Clip order: the two unnamed ones (ends 1 and 3), the two "Run" (2 and 4), then "Walk".
        const float expected[] = {1, 3, 2, 4, 5};
        QSignalSpy spy(box, &QComboBox::textActivated);
        box->setFocus();
        for (int i = 0; i < 5; i++)
        {
            // The first Down moves from -1 to 0, and each press moves on by one and emits
            // textActivated once, as a user choice would.
            QTest::keyClick(box, Qt::Key_Down);
            QCOMPARE(spy.count(), i + 1);
            QCOMPARE(box->currentIndex(), i);
            QVERIFY(animation->enabled);
            QCOMPARE(animation->GetCurrentClip(), animation->clips.Values()[i]);
            // The clip is played through to its end, so x equals that clip's end value.
            animation->Update(1);
            QCOMPARE(node->transform.position.x, expected[i]);
        }
        // The choice shows again when the panel is built anew.
        std::unique_ptr<QWidget> again(editor.CreatePanel(nullptr));
        QCOMPARE(again->findChild<QComboBox*>()->currentText(), QString("Walk"));
        // Every clip from Slide has a duration of 1.
        QCOMPARE(editor.Duration(), 1.0f);
    }

    // Real names that look like the texts given to unnamed or shared clips: each entry is still one of its own,
    // and choosing it plays its clip.
    void clipTextsStayDistinctFromRealNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        // A real name keeps its text. A generated text that a real name already holds gets the
        // first free " (n)" suffix, so the unnamed clip's "#1" becomes "#1 (2)".
        QTest::newRow("named #1 beside an unnamed one") << QStringList{"#1", ""} << QStringList{"#1 (2)", "#1"};
        QTest::newRow("shared name beside its own place")
            << QStringList{"Walk", "Walk", "Walk#2"} << QStringList{"Walk#1", "Walk#2 (2)", "Walk#2"};
        // Here "#1" and "#1 (2)" are both real names, so the unnamed clip goes on to "#1 (3)".
        QTest::newRow("bracketed text taken too")
            << QStringList{"#1 (2)", "", "#1"} << QStringList{"#1 (3)", "#1", "#1 (2)"};
    }

    void clipTextsStayDistinctFromRealNames()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        auto animation = node->AddComponent<Scenes::Animation>();
        for (int i = 0; i < names.size(); i++)
            animation->clips.Add(ToOlvrenString(names[i]), Slide(node, float(i + 1)));
        AnimationEditor editor(host.manager.get(), nullptr, animation.Get());
        const QStringList clips = editor.Clips();
        QCOMPARE(clips, expected);
        // Each text must lead back to exactly its own clip, and Current must return that same
        // text, even where texts differ only by a suffix.
        for (int i = 0; i < clips.size(); i++)
        {
            editor.SetCurrent(clips[i]);
            QCOMPARE(animation->GetCurrentClip(), animation->clips.Values()[i]);
            QCOMPARE(editor.Current(), clips[i]);
        }
    }

    // Choosing a preset in the box shows its coefficients at once; shown again, the box names it
    // until a coefficient leaves the preset's values.
    void volumePresetBoxShowsThePresetAndItsValues()
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Fog"_s));
        host.Root()->AddChild(node);
        auto volume = node->AddComponent<Scenes::HomogeneousVolume>();
        auto root = std::make_shared<TransformObjectItem>(host.manager.get(), nullptr, host.Root());
        auto item = std::make_shared<TransformObjectItem>(host.manager.get(), root, node.Get());
        DetailsPanel panel;
        panel.SetItem(item);
        // The widgets are looked up on each use because SetItem builds the panel anew and drops
        // the old widgets.
        auto box = [&panel] { return panel.EditorArea()->findChild<QComboBox*>(); };
        // Density, then absorption, scattering and emission, R G B each.
        auto edits = [&panel] { return panel.EditorArea()->findChildren<QLineEdit*>().mid(9); };
        QVERIFY(box());
        QCOMPARE(edits().size(), 10);
        // A new volume matches no preset, so the box starts empty.
        QCOMPARE(box()->currentText(), QString());

        int marble = box()->findText("Marble");
        QVERIFY(marble >= 0);
        // setCurrentIndex alone does not emit textActivated, so the test emits it to stand for the
        // user's choice.
        box()->setCurrentIndex(marble);
        emit box()->textActivated("Marble");
        // A second editor over the same volume names "Marble" from the stored values, so the
        // preset is recognised from the coefficients themselves.
        VolumeEditor reader(host.manager.get(), nullptr, volume.Get());
        QCOMPARE(reader.PerfabName(), QString("Marble"));
        const float expected[] = {volume->absorption.r, volume->absorption.g, volume->absorption.b,
                                  volume->scattering.r, volume->scattering.g, volume->scattering.b};
        for (int i = 0; i < 6; i++)
            QCOMPARE(edits()[1 + i]->text(), FormatNumber(expected[i]));

        // Moving to the root and back rebuilds the panel, which must name the preset again.
        panel.SetItem(root);
        panel.SetItem(item);
        QCOMPARE(box()->currentText(), QString("Marble"));
        // Absorption r set to 5 no longer matches Marble, so the box empties.
        edits()[1]->setText("5");
        emit edits()[1]->editingFinished();
        QCOMPARE(volume->absorption.r, 5.0f);
        QCOMPARE(box()->currentText(), QString());
    }

    void spotConeShowsAnglesAndStoresCosines()
    {
        Scenes::SpotLight spot;
        SpotLightEditor editor(nullptr, &spot);
        // SetInner takes an angle but stores its cosine; Inner turns it back into an angle, equal
        // within 1e-5.
        editor.SetInner(0.5f);
        QCOMPARE(spot.CosFalloffStart, std::cos(0.5f));
        QVERIFY(std::abs(editor.Inner() - 0.5f) < 1e-5f);
        // A cosine a hair above 1 is outside the domain of arccos, yet Outer must still return a
        // finite angle.
        spot.CosTotalWidth = 1.0000001f;
        QVERIFY(std::isfinite(editor.Outer()));
    }

    void modelWithoutMaterialHasEmptyMaterialPanel()
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        auto model = node->AddComponent<Scenes::Model>();
        ModelEditor editor(host.manager.get(), nullptr, model.Get());
        // A model without a material still gets a material editor, one with no texture slots, and
        // setting roughness on it and building the panel still work.
        QCOMPARE(editor.TriangleCount(), 0);
        QVERIFY(editor.Material());
        QVERIFY(editor.Material()->Textures().isEmpty());
        editor.Material()->SetRoughness(0.5f);
        std::unique_ptr<QWidget> panel(editor.CreatePanel(nullptr));
        QVERIFY(panel);
    }
};

QTEST_MAIN(EditorPanelsTest)
#include "EditorPanelsTest.moc"
