/*
 * Shows the selected TransformObjectItem. At the top is a header with an enable box and a bold
 * name. Below it is a scroll area holding one collapsible panel per editor from item->Items().
 * SetItem hooks the item's PropertyChanged: "Items" schedules a Rebuild, while Name and IsEnable
 * just refresh the header. Rebuild throws away the old list, builds the panels, and ties the
 * editors' lifetime to the list through an EditorHolder. A 100 ms timer runs OnStatusChanged,
 * which disables editing while the host is busy or its status is not Normal.
 */
#include "UI/Editors/DetailsPanel.h"
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/PropertyBinder.h"
#include "UI/Editors/TransformEditor.h"
#include "UI/Hierarchy/CommandMenu.h"
#include "UI/Hierarchy/TransformObjectItem.h"

namespace Olvren::UI
{
    namespace
    {
        // Keeps the editors of a list of panels alive for as long as the panels exist.
        class EditorHolder : public QObject
        {
        public:
            // Holds copies of the shared editor pointers, so the editors outlive the panel's own
            // list being cleared.
            EditorHolder(EditorList editors, QObject* parent) : QObject(parent), editors(std::move(editors)) {}

        private:
            EditorList editors;
        };
    }

    DetailsPanel::DetailsPanel(QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->setSpacing(2);
        auto* header = new QHBoxLayout();
        enableBox = new QCheckBox(this);
        nameLabel = new QLabel(this);
        QFont bold = nameLabel->font();
        bold.setBold(true);
        nameLabel->setFont(bold);
        nameLabel->setMinimumWidth(10);
        header->addWidget(enableBox);
        header->addWidget(nameLabel, 1);
        layout->addLayout(header);
        auto* rule = new QFrame(this);
        rule->setFixedHeight(2);
        rule->setStyleSheet(QStringLiteral("background:#d3d3d3"));
        layout->addWidget(rule);
        scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setFrameShape(QFrame::NoFrame);
        layout->addWidget(scroll, 1);
        // Only user toggles arrive here. Programmatic updates block the box's signals, so they
        // never write back to the item.
        connect(enableBox, &QCheckBox::toggled, this, [this](bool on) {
            if (item)
                item->SetIsEnable(on);
        });
        // The status also changes without a signal reaching this panel (a render ending on a worker).
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, &DetailsPanel::OnStatusChanged);
        poll->start(100);
        // Stays hidden until an item is set.
        setVisible(false);
    }

    QWidget* DetailsPanel::EditorArea() const
    {
        return list;
    }

    void DetailsPanel::SetItem(std::shared_ptr<TransformObjectItem> value)
    {
        // Drops every connection from the previous item to this panel, so it can no longer update
        // the header.
        if (item)
            item->disconnect(this);
        item = std::move(value);
        if (item)
        {
            connect(item.get(), &UIBase::PropertyChanged, this, [this](const QString& name) {
                if (name == QLatin1String("Items"))
                {
                    // Rebuilt once the command that changed the components has returned.
                    QPointer<DetailsPanel> self(this);
                    QTimer::singleShot(0, this, [self] {
                        if (self)
                            self->Rebuild();
                    });
                }
                else if (name == QLatin1String("Name") || name == QLatin1String("IsEnable"))
                {
                    // The lambda reads the member item, which at this point is the item it was
                    // connected to.
                    nameLabel->setText(item->Name());
                    QSignalBlocker block(enableBox);
                    enableBox->setChecked(item->IsEnable());
                }
            });
        }
        // Also runs for a null item, which hides the panel.
        Rebuild();
    }

    QWidget* DetailsPanel::MakeExpander(const std::shared_ptr<Editor>& editor)
    {
        auto* box = new QWidget();
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 4);
        layout->setSpacing(1);
        auto* header = new QWidget(box);
        header->setContextMenuPolicy(Qt::CustomContextMenu);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(0, 0, 0, 0);
        auto* toggle = new QToolButton(header);
        toggle->setArrowType(Qt::DownArrow);
        toggle->setAutoRaise(true);
        toggle->setFixedSize(16, 16);
        row->addWidget(toggle);
        QPixmap icon = editor->Image();
        if (!icon.isNull())
        {
            auto* iconLabel = new QLabel(header);
            iconLabel->setPixmap(icon.scaledToHeight(16, Qt::SmoothTransformation));
            row->addWidget(iconLabel);
        }
        if (editor->CanDisable())
        {
            auto* check = new QCheckBox(header);
            // The binder is a child of the check box, so it is deleted together with it.
            auto* binder = new PropertyBinder(editor.get(), check);
            binder->BindCheck(check, "IsEnable");
            row->addWidget(check);
        }
        auto* name = new QLabel(editor->Name(), header);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        row->addWidget(name, 1);
        layout->addWidget(header);
        // An editor may have no body. Its header is then shown alone, and the arrow does nothing.
        QWidget* body = editor->CreatePanel(nullptr);
        if (body)
        {
            body->setParent(box);
            layout->addWidget(body);
            // Body is the context, so the connection goes away with the body.
            connect(toggle, &QToolButton::clicked, body, [toggle, body] {
                bool open = !body->isVisible();
                body->setVisible(open);
                toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            });
        }
        // Holding only a weak pointer keeps the menu from prolonging the editor's life; once the
        // editor is gone, right-clicking shows nothing.
        std::weak_ptr<Editor> weak = editor;
        connect(header, &QWidget::customContextMenuRequested, header, [header, weak](const QPoint& p) {
            std::shared_ptr<Editor> target = weak.lock();
            if (!target)
                return;
            CommandList commands = target->Commands();
            // An editor with no commands shows no menu.
            if (commands.isEmpty())
                return;
            QMenu menu(header);
            FillMenu(&menu, commands);
            menu.exec(header->mapToGlobal(p));
        });
        return box;
    }

    void DetailsPanel::Rebuild()
    {
        if (list)
        {
            // Deleted later: a command of one of these panels may still be on the stack.
            QWidget* old = scroll->takeWidget();
            // Hidden at once, so the stale panels do not show until the deferred deletion happens.
            old->hide();
            old->deleteLater();
            list = nullptr;
        }
        // The old panels keep their editors through their EditorHolder until they are deleted.
        editors.clear();
        if (!item)
        {
            setVisible(false);
            return;
        }
        setVisible(true);
        nameLabel->setText(item->Name());
        {
            QSignalBlocker block(enableBox);
            enableBox->setChecked(item->IsEnable());
            // With no underlying item there is nothing to enable, so the box is disabled.
            enableBox->setEnabled(item->Item() != nullptr);
        }
        editors = item->Items();
        list = new QWidget();
        listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(0, 0, 0, 0);
        listLayout->setSpacing(2);
        for (const std::shared_ptr<Editor>& editor : editors)
            listLayout->addWidget(MakeExpander(editor));
        listLayout->addStretch(1);
        // Made last, so it is deleted after the panels that bind to the editors.
        new EditorHolder(editors, list);
        scroll->setWidget(list);
        // Applies the current status to the new list straight away instead of waiting for the next
        // timer tick.
        OnStatusChanged();
        const QMargins margins = layout()->contentsMargins();
        // The width asked for is the list's minimum hint plus the scroll bar and both side
        // margins. For example, 260 + 17 + 2 + 2 = 281.
        emit WidthWanted(list->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width() +
                         margins.left() + margins.right());
    }

    void DetailsPanel::RefreshTransform()
    {
        // Only the transform editors are refreshed; the others are left untouched.
        for (const std::shared_ptr<Editor>& editor : editors)
            if (auto* transform = dynamic_cast<TransformEditor*>(editor.get()))
                transform->Refresh();
    }

    void DetailsPanel::OnStatusChanged()
    {
        EditorHost* host = EditorHost::Current();
        // With no host, the panel is always editable.
        bool editable = !host || (host->GetStatus() == ViewerStatus::Normal && !host->IsBusy());
        // The enabled state is set only when it differs, so the timer does not re-enable widgets
        // every 100 ms.
        if (list && list->isEnabled() != editable)
            list->setEnabled(editable);
        // The enable box also needs an item that has an underlying item.
        if (enableBox->isEnabled() != (editable && item && item->Item()))
            enableBox->setEnabled(editable && item && item->Item());
    }
}
