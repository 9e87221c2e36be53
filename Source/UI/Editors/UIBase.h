#pragma once
#include <QObject>
#include <QPixmap>
#include <QString>
#include "UI/QtString.h"

namespace Olvren::UI
{
    // Base of every editor and tree item: announces a change under the property's own name, so a
    // panel bound by name re-reads just that property.
    class UIBase : public QObject
    {
        Q_OBJECT
    public:
        explicit UIBase(QObject* parent = nullptr) : QObject(parent) {}
        ~UIBase() override = default;
        // Re-announces what the item shows; nothing here.
        virtual void Refresh() {}
        void OnPropertyChanged(const QString& name) { emit PropertyChanged(name); }
        // The icon of a resource id, decoded once per id for the whole process.
        static QPixmap LoadImage(int id);
    signals:
        void PropertyChanged(const QString& name);
    };

}
