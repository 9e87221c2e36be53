/*
 * Implements the binding value converters, each reached through its shared const Converter
 * instance. Convert maps a value and an optional parameter to a new QVariant. ConvertBack, where
 * not overridden, throws ConversionNotSupported. Null tests treat an invalid variant, a null
 * variant and a null QObject pointer alike.
 */
#include "UI/Controls/Converters.h"

#include <cmath>

#include <QColor>
#include <QModelIndex>
#include <QTreeWidgetItem>

#include "UI/Controls/ColorUtils.h"

namespace Olvren::UI
{
    // One shared instance per converter kind, built at static initialisation.
    const VisableConverter VisableConverter::Converter;
    const OppositeConverter OppositeConverter::Converter;
    const NullConverter NullConverter::Converter;
    const EqualsConverter EqualsConverter::Converter;
    const TypeConverter TypeConverter::Converter;
    const IndentConverter IndentConverter::Converter;
    const CollectionConverter CollectionConverter::Converter;
    const HueToColorConverter HueToColorConverter::Converter;

    namespace
    {
        // A QObject pointer is null only when the pointer inside is null; the variant holding it
        // is valid and not null.
        bool IsNullValue(const QVariant& v)
        {
            if (!v.isValid() || v.isNull())
                return true;
            if (v.metaType().flags() & QMetaType::PointerToQObject)
                return v.value<QObject*>() == nullptr;
            return false;
        }
    }

    QVariant ValueConverter::ConvertBack(const QVariant&, const QVariant&) const
    {
        throw ConversionNotSupported("conversion back is not supported");
    }

    QVariant VisableConverter::Convert(const QVariant& value, const QVariant&) const
    {
        // Any value toBool turns false counts as collapsed, including an invalid variant.
        return QVariant(value.toBool());
    }

    QVariant OppositeConverter::Convert(const QVariant& value, const QVariant&) const
    {
        return QVariant(!value.toBool());
    }

    QVariant OppositeConverter::ConvertBack(const QVariant& value, const QVariant&) const
    {
        return QVariant(!value.toBool());
    }

    QVariant NullConverter::Convert(const QVariant& value, const QVariant&) const
    {
        return QVariant(!IsNullValue(value));
    }

    QVariant EqualsConverter::Convert(const QVariant& value, const QVariant& parameter) const
    {
        // The same QObject pointer on both sides is equal at once, before any type or null test.
        const bool objects = (value.metaType().flags() & QMetaType::PointerToQObject) && (parameter.metaType().flags() & QMetaType::PointerToQObject);
        if (objects && value.value<QObject*>() == parameter.value<QObject*>())
            return QVariant(true);
        // Two invalid variants are equal; an invalid or null value against anything else is not.
        if (!value.isValid() && !parameter.isValid())
            return QVariant(true);
        if (IsNullValue(value))
            return QVariant(false);
        if (value.metaType() == parameter.metaType() && value == parameter)
            return QVariant(true);
        // Example: value int 3 and parameter QString "3" differ in type. The text converts to int
        // 3, so the result is true. Text that fails to convert gives false.
        if (IsNullValue(parameter) || !QMetaType::canConvert(parameter.metaType(), value.metaType()))
            return QVariant(false);
        QVariant converted = parameter;
        if (!converted.convert(value.metaType()))
            return QVariant(false);
        return QVariant(converted == value);
    }

    QVariant TypeConverter::ConvertTo(const QVariant& value, QMetaType target)
    {
        // An unknown target gives an invalid variant, not a default.
        if (!target.isValid())
            return QVariant();
        if (value.metaType() == target)
            return value;
        if (value.isValid() && QMetaType::canConvert(value.metaType(), target))
        {
            QVariant converted = value;
            if (converted.convert(target))
                return converted;
        }
        // A failed conversion gives a default-constructed value of the target type, for example 0
        // for int.
        return QVariant(target);
    }

    namespace
    {
        QMetaType TargetType(const QVariant& parameter)
        {
            // Text is read as a type name, so text holding digits is looked up by name, not as an
            // id.
            if (parameter.typeId() == QMetaType::QString || parameter.typeId() == QMetaType::QByteArray)
                return QMetaType::fromName(parameter.toByteArray());
            bool ok = false;
            const int id = parameter.toInt(&ok);
            // A parameter that does not convert to int gives an invalid type, and ConvertTo then
            // returns an invalid variant.
            return ok ? QMetaType(id) : QMetaType();
        }
    }

    QVariant TypeConverter::Convert(const QVariant& value, const QVariant& parameter) const
    {
        return ConvertTo(value, TargetType(parameter));
    }

    QVariant TypeConverter::ConvertBack(const QVariant& value, const QVariant& parameter) const
    {
        return ConvertTo(value, TargetType(parameter));
    }

    QMargins IndentConverter::Margin(const QVariant& value) const
    {
        // -1 marks a value that is not a valid tree node; a top-level node has 0 ancestors and
        // gets only MarginLeft.
        int ancestors = -1;
        // Only a variant holding exactly a QModelIndex takes this path.
        if (value.canConvert<QModelIndex>() && value.metaType() == QMetaType::fromType<QModelIndex>())
        {
            QModelIndex index = value.value<QModelIndex>();
            if (index.isValid())
                for (ancestors = 0, index = index.parent(); index.isValid(); index = index.parent())
                    ++ancestors;
        }
        else if (value.metaType() == QMetaType::fromType<QTreeWidgetItem*>())
        {
            const QTreeWidgetItem* item = value.value<QTreeWidgetItem*>();
            if (item)
                for (ancestors = 0, item = item->parent(); item; item = item->parent())
                    ++ancestors;
        }
        if (ancestors < 0)
            return QMargins();
        // Example: a node two levels below the top, with the shared instance's Indent 12 and
        // MarginLeft 0, gets a left margin of 24.
        return QMargins(static_cast<int>(std::lround(Indent * ancestors + MarginLeft)), 0, 0, 0);
    }

    QVariant IndentConverter::Convert(const QVariant& value, const QVariant&) const
    {
        return QVariant::fromValue(Margin(value));
    }

    QVariant CollectionConverter::Convert(const QVariant& value, const QVariant&) const
    {
        // The value is wrapped as given, so a list becomes a one-element list holding that list.
        return QVariantList{value};
    }

    QVariant HueToColorConverter::Convert(const QVariant& value, const QVariant&) const
    {
        // A value that is not a number gives hue 0, that is red.
        return QVariant::fromValue(ColorUtils::ConvertHsvToRgb(value.toDouble(), 1.0, 1.0));
    }
}
