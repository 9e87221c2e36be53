#pragma once

#include <QString>

#include "CustomWindow.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Olvren::UI
{
    // The window of a formula dialog: labelled rows of text boxes bound by name to the
    // properties of a data object, over a strip with the accept and cancel buttons. Esc cancels,
    // Enter accepts. Not resizable, not in the task bar, centred on its owner.
    class FormulaWindow : public CustomWindow
    {
        Q_OBJECT

    public:
        FormulaWindow(QWidget* owner, const QString& title, const QSize& size, int rowHeight);

        // A row: the label, then one box for property spanning the row.
        QLineEdit* AddRow(const QString& label, QObject* source, const char* property);
        // A row: the label, then min "-" max.
        void AddRangeRow(const QString& label, QObject* source, const char* minProperty, const char* maxProperty);

        QPushButton* AcceptButton() const noexcept { return accept; }
        QPushButton* CancelButton() const noexcept { return cancel; }

        // A text box bound to property; its object name is the property's.
        static QLineEdit* Bind(QWidget* parent, QObject* source, const char* property);

    private:
        QGridLayout* grid;
        int rowHeight;
        int rows = 0;
        QPushButton* accept;
        QPushButton* cancel;
    };
}
