/*
 * Builds a formula dialog window: a grid of labelled text boxes over a strip whose accept and
 * cancel buttons run the window's Accept and Cancel. Each box is bound through Qt's meta-object
 * system to a named property of a data object; it shows the value formatted in the C locale and,
 * on every user edit, parses the text into the property's type and writes it only when parsing
 * succeeds. ReportFailure shows an exception's message in an error prompt.
 */
#include "UI/Formulas/FormulaWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaProperty>
#include <QPushButton>
#include <QVBoxLayout>

#include "UI/Windows/Prompt.h"

namespace Olvren::UI
{
    namespace
    {
        // The property's value as text, and text back as a value; false when the text is no
        // value of the property's type (the property then keeps its value).
        QString ToText(const QVariant& value)
        {
            switch (value.typeId())
            {
            case QMetaType::Float:
                // The C locale always uses a point and no group separators; 9 significant digits
                // for float and 17 for double are enough to read back the identical value, so 0.1f
                // shows as 0.100000001.
                return QLocale::c().toString(value.toFloat(), 'g', 9);
            case QMetaType::Double:
                return QLocale::c().toString(value.toDouble(), 'g', 17);
            default:
                return value.toString();
            }
        }

        bool FromText(const QString& text, QMetaType type, QVariant& value)
        {
            bool ok = true;
            // Numbers are parsed from the trimmed text, so surrounding spaces are accepted; empty
            // text, an Int such as 99999999999 or a negative UInt fails, while any other type
            // takes the untrimmed text and always succeeds.
            const QString trimmed = text.trimmed();
            switch (type.id())
            {
            case QMetaType::Float:
                value = QLocale::c().toFloat(trimmed, &ok);
                break;
            case QMetaType::Double:
                value = QLocale::c().toDouble(trimmed, &ok);
                break;
            case QMetaType::UInt:
                value = QLocale::c().toUInt(trimmed, &ok);
                break;
            case QMetaType::Int:
                value = QLocale::c().toInt(trimmed, &ok);
                break;
            default:
                value = text;
                break;
            }
            return ok;
        }
    }

    FormulaWindow::FormulaWindow(QWidget* owner, const QString& title, const QSize& size, int rowHeight)
        : CustomWindow(owner), rowHeight(rowHeight)
    {
        setWindowTitle(title);
        SetShowInTaskbar(false);
        SetCanResize(false);
        SetDialogKeys(true);
        setFixedSize(size);

        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(4, 0, 4, 0);
        column->setSpacing(0);
        grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(4);
        grid->setVerticalSpacing(0);
        // Columns 1 and 3 share the spare width equally, giving a range row's min and max boxes
        // the same size; labels and the dash keep their natural width.
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        column->addLayout(grid);
        // The stretch keeps the rows at the top and pushes the button strip to the bottom.
        column->addStretch(1);

        auto* strip = new QWidget(body);
        strip->setFixedHeight(30);
        auto* buttons = new QHBoxLayout(strip);
        buttons->setContentsMargins(0, 3, 0, 3);
        buttons->setSpacing(4);
        buttons->addStretch(1);
        accept = new QPushButton(QStringLiteral("确定"), strip);
        accept->setObjectName(QStringLiteral("Accept"));
        accept->setFixedWidth(80);
        accept->setAutoDefault(false);
        cancel = new QPushButton(QStringLiteral("取消"), strip);
        cancel->setObjectName(QStringLiteral("Cancel"));
        cancel->setFixedWidth(80);
        cancel->setAutoDefault(false);
        cancel->setStyleSheet(QStringLiteral("color: red;"));
        buttons->addWidget(accept);
        buttons->addWidget(cancel);
        column->addWidget(strip);
        connect(accept, &QPushButton::clicked, this, &CustomWindow::Accept);
        connect(cancel, &QPushButton::clicked, this, &CustomWindow::Cancel);
        SetContent(body);
    }

    QLineEdit* FormulaWindow::Bind(QWidget* parent, QObject* source, const char* property)
    {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QString::fromLatin1(property));
        const QMetaObject* meta = source->metaObject();
        // property must name a property of source's class; setText does not emit textEdited, so
        // showing the initial value writes nothing back.
        const QMetaProperty prop = meta->property(meta->indexOfProperty(property));
        edit->setText(ToText(prop.read(source)));
        // Every keystroke reaches the property, so Enter accepts what is shown.
        connect(edit, &QLineEdit::textEdited, edit, [edit, source, prop](const QString& text) {
            QVariant value;
            const bool ok = FromText(text, prop.metaType(), value);
            // A failed parse marks the box with a red border and leaves the property at its last
            // valid value: typing 1, then 1x, keeps 1; the next valid text clears the border.
            edit->setStyleSheet(ok ? QString() : QStringLiteral("QLineEdit { border: 1px solid red; }"));
            if (ok)
                prop.write(source, value);
        });
        return edit;
    }

    QLineEdit* FormulaWindow::AddRow(const QString& label, QObject* source, const char* property)
    {
        auto* text = new QLabel(label);
        text->setFixedHeight(rowHeight);
        grid->addWidget(text, rows, 0);
        QLineEdit* edit = Bind(this, source, property);
        edit->setFixedHeight(rowHeight - 4);
        // A single box spans columns 1 to 3, the width of a range row's min, dash and max.
        grid->addWidget(edit, rows, 1, 1, 3);
        ++rows;
        return edit;
    }

    void FormulaWindow::AddRangeRow(const QString& label, QObject* source, const char* minProperty, const char* maxProperty)
    {
        auto* text = new QLabel(label);
        text->setFixedHeight(rowHeight);
        grid->addWidget(text, rows, 0);
        QLineEdit* min = Bind(this, source, minProperty);
        min->setFixedHeight(rowHeight - 4);
        grid->addWidget(min, rows, 1);
        grid->addWidget(new QLabel(QStringLiteral("-")), rows, 2);
        QLineEdit* max = Bind(this, source, maxProperty);
        max->setFixedHeight(rowHeight - 4);
        grid->addWidget(max, rows, 3);
        ++rows;
    }

    void FormulaWindow::ReportFailure(QWidget* owner, const std::exception& e)
    {
        ShowPrompt(owner, QString::fromUtf8(e.what()), QStringLiteral("提示"), PromptIcon::Error);
    }
}
