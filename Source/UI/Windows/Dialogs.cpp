/*
 * Message boxes and file dialogs go through the object Dialogs::Current returns, which is an
 * installed replacement or else a single QtDialogs. QtDialogs answers message boxes from an
 * environment variable when it is set, and otherwise runs a QMessageBox. Filters arrive in the
 * "description|patterns" form; ToQtFilter turns them into Qt name filters, and FilterExtension
 * finds the extension of an entry, which SaveFile adds to bare names.
 */
#include "UI/Windows/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>

namespace Olvren::UI
{
    namespace
    {
        // Not owned; while it is null, Current returns its own static QtDialogs.
        Dialogs* installed = nullptr;

        // The value is trimmed and lower-cased. Empty or unset gives NoButton, meaning "show the
        // box", and anything but "no" or "yes" asks for Ok. A button that is not offered is
        // replaced by the first of Ok, Yes and No that is offered, for example "YES" with Ok |
        // Cancel gives Ok.
        QMessageBox::StandardButton AnswerFromEnvironment(QMessageBox::StandardButtons buttons)
        {
            QString answer = qEnvironmentVariable("OLVREN_DIALOG_ANSWER").trimmed().toLower();
            if (answer.isEmpty())
                return QMessageBox::NoButton;
            QMessageBox::StandardButton wanted = answer == u"no" ? QMessageBox::No
                                                 : answer == u"yes" ? QMessageBox::Yes : QMessageBox::Ok;
            if (buttons.testFlag(wanted))
                return wanted;
            for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No})
                if (buttons.testFlag(b))
                    return b;
            return QMessageBox::Ok;
        }
    }

    Dialogs& Dialogs::Current()
    {
        static QtDialogs standard;
        return installed ? *installed : standard;
    }

    void Dialogs::Install(Dialogs* dialogs) { installed = dialogs; }

    QMessageBox::StandardButton QtDialogs::Show(QWidget* owner, const QString& text, const QString& caption,
                                                QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)
    {
        QMessageBox::StandardButton answer = AnswerFromEnvironment(buttons);
        if (answer != QMessageBox::NoButton)
        {
            std::fprintf(stderr, "[%s] %s -> %d\n", caption.toUtf8().constData(), text.toUtf8().constData(),
                         static_cast<int>(answer));
            return answer;
        }
        QMessageBox box(icon, caption, text, buttons, owner);
        // exec returns the pressed standard button as an int.
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }

    QString QtDialogs::OpenFile(QWidget* owner, const QString& filter)
    {
        return QFileDialog::getOpenFileName(owner, QString(), QString(), ToQtFilter(filter));
    }

    QString QtDialogs::SaveFile(QWidget* owner, const QString& filter, const QString& defaultSuffix,
                                const QString& proposedName)
    {
        QFileDialog dialog(owner);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        const QString qtFilter = ToQtFilter(filter);
        dialog.setNameFilter(qtFilter);
        // Qt wants the suffix without its dot, so ".png" becomes "png".
        dialog.setDefaultSuffix(defaultSuffix.startsWith(u'.') ? defaultSuffix.mid(1) : defaultSuffix);
        // The suffix follows the chosen filter entry. The dialog puts its default suffix on a bare name itself,
        // so that suffix must follow the entry too.
        QStringList qtFilters = qtFilter.split(QStringLiteral(";;"));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, &filter, &qtFilters](const QString& chosen) {
            // ToQtFilter keeps the entry order, so the chosen Qt entry's index is also the entry
            // index in the pipe filter; an entry that is not found gives -1 and so no suffix
            // change.
            QString extension = FilterExtension(filter, static_cast<int>(qtFilters.indexOf(chosen)));
            if (!extension.isEmpty())
                dialog.setDefaultSuffix(extension.mid(1));
        });
        dialog.selectFile(proposedName);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        QString path = dialog.selectedFiles().first();
        int index = static_cast<int>(qtFilters.indexOf(dialog.selectedNameFilter()));
        QString extension = FilterExtension(filter, index);
        // The extension is added only when the name has no suffix: "scene" with "*.olv" becomes
        // "scene.olv", while "scene.txt" is kept.
        if (!extension.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += extension;
        return path;
    }

    QString ToQtFilter(const QString& filter)
    {
        // Parts alternate description and patterns; an unpaired last part is dropped, and ';'
        // between patterns becomes a space.
        QStringList parts = filter.split(u'|');
        QStringList entries;
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        {
            QString patterns = parts[i + 1];
            patterns.replace(u';', u' ');
            entries << parts[i] + QStringLiteral(" (") + patterns + u')';
        }
        return entries.join(QStringLiteral(";;"));
    }

    QString FilterExtension(const QString& filter, int index)
    {
        QStringList parts = filter.split(u'|');
        // Entry n's patterns sit at 2n + 1. With "Images|*.png;*.jpg|All|*.*", index 0 gives
        // ".png", while index 1 gives empty, because "*.*" has a second '*'.
        qsizetype i = static_cast<qsizetype>(index) * 2 + 1;
        if (index < 0 || i >= parts.size())
            return QString();
        QString pattern = parts[i].split(u';').first().trimmed();
        return pattern.startsWith(QStringLiteral("*.")) && pattern.indexOf(u'*', 1) < 0 ? pattern.mid(1) : QString();
    }
}
