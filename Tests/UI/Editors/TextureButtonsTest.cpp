/*
 * Drives the texture slot buttons of a model's material panel and the host commands behind them.
 * MaterialPanel builds a host, a node with a Model and a GenericMaterial, the ModelEditor, and its
 * shown panel. ButtonOf finds the load and clear buttons in a slot's row. Clicking load asks the
 * stub host for a file through fileToOpen, records the filter used, and starts a decode that
 * FinishDecode completes. Errors come back as "title|text" messages. The tests also check the busy
 * lock, the tag property the clear command reads, and how Select checks its QVariant argument.
 */
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/EditorStubs.h"
#include "UI/Editors/ImageDecoder.h"
#include "UI/Editors/ModelEditor.h"
#include "UI/Editors/TextureEditor.h"
#include "UI/Editors/TextureSlotView.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::EditorTesting;

namespace
{
    // A model with a generic material, its editor and the material panel as the details panel shows it.
    struct MaterialPanel
    {
        StubHost host;
        Ptr<Scenes::TransformObject, 1> node{new Scenes::TransformObject(u"Model"_s)};
        // The material is handed to the model as a Ptr in the constructor, so it is not deleted
        // here.
        Reflection::GenericMaterial* material = new Reflection::GenericMaterial();
        std::shared_ptr<ModelEditor> editor;
        // Members are destroyed in reverse order, so the panel goes first, then the editor and the
        // node, and the host they point into goes last.
        std::unique_ptr<QWidget> panel;

        MaterialPanel()
        {
            host.Root()->AddChild(node);
            auto model = node->AddComponent<Scenes::Model>();
            model->material = Ptr<Reflection::Material, 1>(material);
            editor = std::make_shared<ModelEditor>(host.manager.get(), nullptr, model.Get());
            panel.reset(editor->CreatePanel(nullptr));
            // The panel is shown so that isVisible on the clear button reflects the button's own
            // state; a hidden parent would make it false in every case.
            panel->show();
        }

        // The root node's buttons of the slot titled name, as they are now (a new texture rebuilds them).
        template <class Button>
        Button* ButtonOf(const QString& slot, const char* name)
        {
            // Pending events are processed first so a rebuild queued by a texture change has
            // happened before the buttons are looked up.
            QCoreApplication::processEvents();
            for (TextureSlotView* view : panel->findChildren<TextureSlotView*>())
                if (view->title() == slot)
                {
                    // The buttons live in the row widget of the tree's first top-level item,
                    // column 0; a null row gives a null button.
                    QWidget* row = view->Tree()->itemWidget(view->Tree()->topLevelItem(0), 0);
                    return row ? row->findChild<Button*>(QString::fromLatin1(name)) : nullptr;
                }
            return nullptr;
        }
        QPushButton* Load(const QString& slot) { return ButtonOf<QPushButton>(slot, "Texture"); }
        QToolButton* Clear(const QString& slot) { return ButtonOf<QToolButton>(slot, "ClearTexture"); }
    };

    QString SaveImage(const QTemporaryDir& dir, const QString& name, QImage::Format format)
    {
        QImage image(8, 8, format);
        // The grayscale image is filled mid-grey and the others pure red, so a colour image and a
        // single-channel image are both available.
        image.fill(format == QImage::Format_Grayscale8 ? QColor(128, 128, 128) : QColor(Qt::red));
        QString path = dir.filePath(name);
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
}

class TextureButtonsTest : public QObject
{
    Q_OBJECT
private slots:
    // "图像" loads an image into the slot through the routed Texture command; the red cross, shown only
    // while the slot holds a texture, empties it through ClearTexture.
    void buttonsLoadAndClearTheSlot()
    {
        MaterialPanel f;
        QTemporaryDir dir;
        QString colour = SaveImage(dir, "colour.png", QImage::Format_RGB32);
        QPushButton* load = f.Load("Diffuse");
        QVERIFY(load);
        QVERIFY(load->isEnabled());
        // The load button is kept at least 50 pixels wide.
        QVERIFY(load->minimumWidth() >= 50);
        QToolButton* clear = f.Clear("Diffuse");
        QVERIFY(clear);
        QCOMPARE(clear->toolTip(), QStringLiteral("清除贴图"));
        // The slot starts empty, so the clear button is hidden.
        QVERIFY(!clear->isVisible());

        f.host.fileToOpen = colour;
        // The click only starts loading; FinishDecode completes the decode so the texture can be
        // checked.
        QTest::mouseClick(load, Qt::LeftButton);
        f.host.FinishDecode();
        // The open dialog was given the texture filter.
        QCOMPARE(f.host.filters.last(), TextureFilter());
        QVERIFY2(f.host.messages.isEmpty(), qPrintable(f.host.messages.join(";")));
        auto* texture = dynamic_cast<Scenes::ImageTexture*>(f.material->Diffuse.Get());
        QVERIFY(texture);
        QCOMPARE(texture->image->GetWidth(), 8);

        // Fetched again, since loading the texture rebuilt the row.
        clear = f.Clear("Diffuse");
        QVERIFY(clear && clear->isVisible() && clear->isEnabled());
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(f.material->Diffuse.Get(), nullptr);
        // Clearing asks no question first.
        QVERIFY(f.host.questions.isEmpty());
        QVERIFY(!f.Clear("Diffuse")->isVisible());

        // A colour texture is a texture too: the cross clears it.
        QVERIFY(!f.Clear("Glossy")->isVisible());
        // Textures()[2] is the Glossy slot's editor (Diffuse is [1]); giving it a constant colour
        // brings up the clear button.
        f.editor->Material()->Textures()[2]->SetTexture(
            Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color(0.5f))));
        QVERIFY(f.Clear("Glossy")->isVisible());
        QTest::mouseClick(f.Clear("Glossy"), Qt::LeftButton);
        QCOMPARE(f.material->Glossy.Get(), nullptr);

        // Cancelling the dialog changes nothing.
        f.host.fileToOpen.clear();
        QTest::mouseClick(f.Load("Diffuse"), Qt::LeftButton);
        QCOMPARE(f.material->Diffuse.Get(), nullptr);
        QVERIFY(f.host.messages.isEmpty());
    }

    // The messages of the Texture command: an unreadable file, and an image the slot refuses.
    void textureCommandReportsWhatWentWrong()
    {
        MaterialPanel f;
        QTemporaryDir dir;
        QString colour = SaveImage(dir, "colour.png", QImage::Format_RGB32);
        QString grey = SaveImage(dir, "height.png", QImage::Format_Grayscale8);
        QString junk = dir.filePath("junk.png");
        {
            QFile file(junk);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not an image");
        }

        f.host.fileToOpen = junk;
        QTest::mouseClick(f.Load("Diffuse"), Qt::LeftButton);
        f.host.FinishDecode();
        // The message is the title, '|', then the text, a blank line ("\r\n\r\n") and the file
        // path.
        QCOMPARE(f.host.messages, QStringList{"打开文件失败|未知的纹理文件格式！\r\n\r\n" + junk});
        QCOMPARE(f.material->Diffuse.Get(), nullptr);

        f.host.messages.clear();
        f.host.fileToOpen = colour;
        // A colour image is refused by the Normal slot, which stays empty.
        QTest::mouseClick(f.Load("Normal"), Qt::LeftButton);
        f.host.FinishDecode();
        QCOMPARE(f.host.messages, QStringList{"设置纹理失败|法线纹理格式错误！\r\n\r\n" + colour});
        QCOMPARE(f.material->Normal.Get(), nullptr);

        f.host.messages.clear();
        f.host.fileToOpen = grey;
        // The single-channel image is accepted for Normal.
        QTest::mouseClick(f.Load("Normal"), Qt::LeftButton);
        f.host.FinishDecode();
        QVERIFY2(f.host.messages.isEmpty(), qPrintable(f.host.messages.join(";")));
        QVERIFY(dynamic_cast<Scenes::ImageTexture*>(f.material->Normal.Get()));
    }

    // While a file loads the Texture command is disabled; the commands read the property the tag names.
    void commandsFollowBusyStateAndTag()
    {
        MaterialPanel f;
        f.host.busy = true;
        // The panel is rebuilt while busy, so its load button is created disabled.
        f.panel.reset(f.editor->CreatePanel(nullptr));
        QVERIFY(!f.Load("Diffuse")->isEnabled());
        f.host.fileToOpen = QStringLiteral("/no/such/file.png");
        // Calling the command directly while busy opens no dialog either, so no filter is
        // recorded.
        f.host.TextureCommand(f.Load("Diffuse"), f.editor->Material()->Textures()[1].get());
        QVERIFY(f.host.filters.isEmpty());
        f.host.busy = false;

        std::shared_ptr<TextureEditor> diffuse = f.editor->Material()->Textures()[1];
        f.material->Diffuse = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color(0.5f)));
        // SetTextureView points the slot editor at the texture just assigned, so it knows the slot
        // is filled.
        diffuse->SetTextureView(f.material->Diffuse.Get());
        QObject tagged, untagged, wrong;
        // The command reads the sender's "tag" property: only "Texture" lets it run, and a missing
        // or different tag, or a null slot editor, refuses.
        tagged.setProperty("tag", QByteArrayLiteral("Texture"));
        wrong.setProperty("tag", QByteArrayLiteral("Content"));
        QVERIFY(f.host.CanClearTexture(&tagged, diffuse.get()));
        QVERIFY(!f.host.CanClearTexture(&untagged, diffuse.get()));
        QVERIFY(!f.host.CanClearTexture(&wrong, diffuse.get()));
        QVERIFY(!f.host.CanClearTexture(&tagged, nullptr));
        // A wrongly tagged sender leaves the texture in place.
        f.host.ClearTextureCommand(&wrong, diffuse.get());
        QVERIFY(f.material->Diffuse.Get());
        f.host.ClearTextureCommand(&tagged, diffuse.get());
        QCOMPARE(f.material->Diffuse.Get(), nullptr);
        // Once the slot is empty, clearing is refused even with the right tag.
        QVERIFY(!f.host.CanClearTexture(&tagged, diffuse.get()));
    }

    // Select takes a native object pointer; a null one leaves the selection alone.
    void selectTakesAnObjectPointer()
    {
        StubHost host;
        Scenes::TransformObject* root = host.Root();
        // Only a QVariant holding a non-null void* can be selected; an empty variant, a null
        // pointer or an int is refused.
        QVERIFY(!EditorHost::CanSelect(QVariant()));
        QVERIFY(!EditorHost::CanSelect(QVariant::fromValue<void*>(nullptr)));
        QVERIFY(!EditorHost::CanSelect(QVariant(42)));
        // A null pointer leaves the selection alone, so no selection change is counted.
        host.SelectCommand(QVariant::fromValue<void*>(nullptr));
        QCOMPARE(host.selectionChanges, 0);
        QVERIFY(EditorHost::CanSelect(QVariant::fromValue<void*>(root)));
        host.SelectCommand(QVariant::fromValue<void*>(root));
        QCOMPARE(host.selected, root);
    }
};

QTEST_MAIN(TextureButtonsTest)
#include "TextureButtonsTest.moc"
