/*
 * Builds the editor widgets for a texture slot: a row holding a content view (colour picker,
 * preview picture or text) followed by a load button and a clear button, and a group box whose
 * tree shows the slot as root with its child slots nested beneath. Each tree node keeps its slot
 * in slotMap. Populate builds a node's row and child nodes recursively, Forget drops a subtree's
 * map entries and connections before it is rebuilt, and FitHeight sizes the tree to its visible
 * rows. A slot announcing "Children" rebuilds its own node on a later event-loop turn.
 */
#include "UI/Editors/TextureSlotView.h"
#include <QBuffer>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include "UI/Controls/ColorPicker.h"
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/PropertyBinder.h"
#include "UI/Editors/TextureEditor.h"
#include "UI/Hierarchy/CommandMenu.h"

namespace Olvren::UI
{
    namespace
    {
        // Tooltip for a node: the slot's type name and, when the converted texture is a non-null
        // image, that image as a base64 PNG data URI inside an img tag, which Qt's rich-text
        // tooltips draw as a picture.
        QString PreviewToolTip(const TextureEditor& slot)
        {
            QString tip = slot.TypeName();
            QImage preview = TextureConverter::Convert(slot.Texture());
            if (!preview.isNull())
            {
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                preview.save(&buffer, "PNG");
                tip += QStringLiteral("<br><img src=\"data:image/png;base64,%1\">").arg(QString::fromLatin1(png.toBase64()));
            }
            return tip;
        }
    }

    namespace
    {
        // A 12 by 12 transparent icon crossed by two antialiased 2-pixel red diagonals.
        QIcon RedCross()
        {
            QPixmap cross(12, 12);
            cross.fill(Qt::transparent);
            QPainter painter(&cross);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(0xd0, 0x20, 0x20), 2));
            painter.drawLine(QPointF(2, 2), QPointF(10, 10));
            painter.drawLine(QPointF(10, 2), QPointF(2, 10));
            return QIcon(cross);
        }
    }

    QWidget* CreateTextureButtonRow(const std::shared_ptr<TextureEditor>& slot, QWidget* content, QWidget* parent)
    {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        content->setParent(row);
        layout->addWidget(content, 1, Qt::AlignLeft | Qt::AlignVCenter);

        // Both buttons run the host's routed commands with the slot as parameter; their tag names the
        // slot's property they write.
        auto* load = new QPushButton(QStringLiteral("图像"), row);
        load->setObjectName(QStringLiteral("Texture"));
        load->setProperty("tag", QByteArrayLiteral("Texture"));
        load->setMinimumWidth(50);
        load->setFixedHeight(20);
        auto* clear = new QToolButton(row);
        clear->setObjectName(QStringLiteral("ClearTexture"));
        clear->setProperty("tag", QByteArrayLiteral("Texture"));
        clear->setToolTip(QStringLiteral("清除贴图"));
        clear->setIcon(RedCross());
        clear->setAutoRaise(true);
        clear->setFixedSize(20, 20);
        layout->addWidget(load);
        layout->addWidget(clear);

        // Asks the current host again on every run, because the answer changes with the slot's
        // texture; with no host both buttons are disabled and the clear button is hidden.
        auto update = [slot, load, clear] {
            EditorHost* host = EditorHost::Current();
            load->setEnabled(host && host->CanTexture(load, slot.get()));
            // Shown only while it can act.
            bool canClear = host && host->CanClearTexture(clear, slot.get());
            clear->setEnabled(canClear);
            clear->setVisible(canClear);
        };
        update();
        // Every connection here uses row as its context, so it ends when the row is deleted; the
        // lambdas hold copies of slot, which keeps the slot alive at least as long as the row.
        QObject::connect(slot.get(), &UIBase::PropertyChanged, row, [update](const QString& name) {
            if (name == QLatin1String("Texture"))
                update();
        });
        QObject::connect(load, &QPushButton::clicked, row, [slot, load] {
            if (EditorHost* host = EditorHost::Current())
                host->TextureCommand(load, slot.get());
        });
        QObject::connect(clear, &QToolButton::clicked, row, [slot, clear] {
            if (EditorHost* host = EditorHost::Current())
                host->ClearTextureCommand(clear, slot.get());
        });
        return row;
    }

    QWidget* CreateTextureContentView(TextureEditor& slot, QWidget* parent)
    {
        // Colour slots get an editable picker, image and function slots a fixed preview, and any
        // other type a text label showing Content.
        switch (slot.Type())
        {
        case TextureType::Color: {
            auto* picker = new ColorPicker(parent);
            picker->setFixedSize(20, 20);
            // Two-way binding on Content: a property value is shown by setting the picker's
            // colour, and each SelectedColorChanged writes its second argument, the new colour,
            // back through write.
            auto* binder = new PropertyBinder(&slot, picker);
            binder->BindCustom(
                "Content", [picker](const QVariant& v) { picker->SetSelectedColor(v.value<QColor>()); },
                [picker](std::function<void(const QVariant&)> write) {
                    QObject::connect(picker, &ColorPicker::SelectedColorChanged, picker,
                                     [write](const QColor&, const QColor& c) { write(c); });
                });
            return picker;
        }
        case TextureType::Image:
        case TextureType::Function: {
            auto* label = new QLabel(parent);
            // Read once and not bound, so the picture changes only when the node is rebuilt; a 100
            // by 50 image shows as 40 by 20, and a null one leaves the label blank.
            QImage preview = slot.Content().value<QImage>();
            if (!preview.isNull())
                label->setPixmap(QPixmap::fromImage(preview.scaledToHeight(20, Qt::SmoothTransformation)));
            label->setFixedHeight(20);
            return label;
        }
        default: {
            auto* label = new QLabel(parent);
            label->setFixedHeight(20);
            auto* binder = new PropertyBinder(&slot, label);
            binder->BindLabel(label, "Content");
            return label;
        }
        }
    }

    TextureSlotView::TextureSlotView(std::shared_ptr<TextureEditor> slot, QWidget* parent) : QGroupBox(parent)
    {
        setTitle(slot->Name());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(2, 2, 2, 2);
        tree = new QTreeWidget(this);
        tree->setHeaderHidden(true);
        tree->setFrameShape(QFrame::NoFrame);
        tree->setRootIsDecorated(true);
        tree->setIndentation(12);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        layout->addWidget(tree);
        auto* root = new QTreeWidgetItem(tree);
        Populate(root, slot);
        connect(tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
            // A click on empty space finds no item, slotMap.value(nullptr) gives an empty pointer
            // and no menu opens; otherwise the menu lists that node's own commands and blocks
            // until closed.
            QTreeWidgetItem* item = tree->itemAt(p);
            std::shared_ptr<TextureEditor> target = slotMap.value(item);
            if (!target)
                return;
            QMenu menu(this);
            FillMenu(&menu, target->Commands());
            menu.exec(tree->viewport()->mapToGlobal(p));
        });
        connect(tree, &QTreeWidget::itemExpanded, this, [this] { FitHeight(); });
        connect(tree, &QTreeWidget::itemCollapsed, this, [this] { FitHeight(); });
        FitHeight();
    }

    // Removes item and its whole subtree from slotMap, children first, and cuts every connection
    // from each removed slot to this view, which drops the Children watcher Populate made for it.
    void TextureSlotView::Forget(QTreeWidgetItem* item)
    {
        for (int i = 0; i < item->childCount(); i++)
            Forget(item->child(i));
        if (std::shared_ptr<TextureEditor> old = slotMap.take(item))
            old->disconnect(this);
    }

    void TextureSlotView::Populate(QTreeWidgetItem* item, const std::shared_ptr<TextureEditor>& slot)
    {
        // Forget has to run before the child items are deleted, while their pointers are still
        // keys in slotMap; the item itself is then mapped again to the given slot.
        Forget(item);
        qDeleteAll(item->takeChildren());
        slotMap.insert(item, slot);
        // A rebuilt node drops its old row first; deleteLater leaves the deletion to the event
        // loop instead of doing it inside this call.
        if (QWidget* old = tree->itemWidget(item, 0))
        {
            tree->removeItemWidget(item, 0);
            old->deleteLater();
        }
        QWidget* view = CreateTextureButtonRow(slot, CreateTextureContentView(*slot, nullptr), nullptr);
        view->setMaximumHeight(20);
        tree->setItemWidget(item, 0, view);
        item->setToolTip(0, PreviewToolTip(*slot));
        for (const std::shared_ptr<TextureEditor>& child : slot->Children())
            Populate(new QTreeWidgetItem(item), child);
        item->setExpanded(true);
        // A new texture in this slot rebuilds the node once the command that set it has returned.
        TextureEditor* raw = slot.get();
        connect(raw, &UIBase::PropertyChanged, this, [this, item, raw](const QString& name) {
            if (name != QLatin1String("Children"))
                return;
            // The rebuild is queued with zero delay, so it runs after the emitting call returns,
            // and only if the view still exists and item still maps to the same slot; an item
            // forgotten or given another slot meanwhile is left alone.
            QPointer<TextureSlotView> self(this);
            QTimer::singleShot(0, this, [self, item, raw] {
                if (!self)
                    return;
                std::shared_ptr<TextureEditor> current = self->slotMap.value(item);
                if (current.get() == raw)
                {
                    self->Populate(item, current);
                    self->FitHeight();
                }
            });
        });
    }

    // Counts items whose every ancestor is expanded, at 24 pixels each plus 4: a root expanded
    // over two children, one collapsed over a grandchild, counts 3 rows and gets 76 pixels.
    void TextureSlotView::FitHeight()
    {
        int rows = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
        {
            bool visible = true;
            for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent())
                visible = visible && p->isExpanded();
            rows += visible ? 1 : 0;
        }
        tree->setFixedHeight(rows * 24 + 4);
    }
}
