#pragma once

#include <exception>
#include <memory>

#include <QString>

#include "UI/Windows/CustomWindow.h"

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

        // Shows the prompt for a window that could not be built or shown.
        static void ReportFailure(QWidget* owner, const std::exception& e);

    private:
        QGridLayout* grid;
        int rowHeight;
        int rows = 0;
        QPushButton* accept;
        QPushButton* cancel;
    };

    // Shows dialog's window modally and, when accepted, gives what its Accept gives; cancelled or
    // failed, an empty result (a failure was shown). Never throws.
    template <class Dialog>
    auto RunFormulaDialog(Dialog& dialog, QWidget* owner) -> decltype(dialog.Accept(owner))
    {
        try
        {
            const std::unique_ptr<FormulaWindow> window(dialog.CreateWindow(owner));
            if (!window->ShowDialog())
                return {};
            return dialog.Accept(owner);
        }
        catch (const std::exception& e)
        {
            FormulaWindow::ReportFailure(owner, e);
        }
        return {};
    }
}
