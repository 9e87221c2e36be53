#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace Olvren::UI
{
    // Message boxes and file dialogs go through one replaceable object, so tests can answer them.
    class Dialogs
    {
    public:
        virtual ~Dialogs() = default;
        // The button the user pressed.
        virtual QMessageBox::StandardButton Show(QWidget* owner, const QString& text, const QString& caption,
                                                 QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) = 0;
        // filter in the "description|*.a;*.b|..." form; an empty string when the user cancelled.
        virtual QString OpenFile(QWidget* owner, const QString& filter) = 0;
        virtual QString SaveFile(QWidget* owner, const QString& filter, const QString& defaultSuffix,
                                 const QString& proposedName) = 0;

        static Dialogs& Current();
        // Not owned; nullptr restores the default.
        static void Install(Dialogs* dialogs);
    };

    // The Qt dialogs. When OLVREN_DIALOG_ANSWER is set ("yes", "no", "ok"), message boxes are answered with
    // that button without being shown and logged to stderr instead: unattended runs (the screenshot test)
    // get past the start-up questions.
    class QtDialogs : public Dialogs
    {
    public:
        QMessageBox::StandardButton Show(QWidget* owner, const QString& text, const QString& caption,
                                         QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) override;
        QString OpenFile(QWidget* owner, const QString& filter) override;
        QString SaveFile(QWidget* owner, const QString& filter, const QString& defaultSuffix,
                         const QString& proposedName) override;
    };

    // "Images|*.png;*.jpg|All|*.*" becomes "Images (*.png *.jpg);;All (*.*)".
    QString ToQtFilter(const QString& filter);
    // The extension (with its dot) of the n-th entry of a filter, or empty.
    QString FilterExtension(const QString& filter, int index);
}
