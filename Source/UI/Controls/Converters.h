#pragma once

#include <stdexcept>

#include <QMargins>
#include <QMetaType>
#include <QVariant>

namespace Olvren::UI
{
    // Raised by the conversions a converter does not offer.
    class ConversionNotSupported : public std::logic_error
    {
    public:
        using std::logic_error::logic_error;
    };

    // A binding's value converter; each kind has one shared instance, Converter.
    class ValueConverter
    {
    public:
        virtual ~ValueConverter() = default;
        virtual QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const = 0;
        // Raises ConversionNotSupported unless the converter converts back.
        virtual QVariant ConvertBack(const QVariant& value, const QVariant& parameter = {}) const;
    };

    // A boolean to visibility: the result is true (visible) for true, false (collapsed) otherwise.
    class VisableConverter final : public ValueConverter
    {
    public:
        static const VisableConverter Converter;
        QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const override;
    };

    // A boolean to its negation, both ways.
    class OppositeConverter final : public ValueConverter
    {
    public:
        static const OppositeConverter Converter;
        QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const override;
        QVariant ConvertBack(const QVariant& value, const QVariant& parameter = {}) const override;
    };

    // Visible (true) unless the value is null.
    class NullConverter final : public ValueConverter
    {
    public:
        static const NullConverter Converter;
        QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const override;
    };

    // Whether the value equals the parameter, converting the parameter to the value's type when
    // it can (an enumeration value Normal equals the text "Normal").
    class EqualsConverter final : public ValueConverter
    {
    public:
        static const EqualsConverter Converter;
        QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const override;
    };

    // The value changed to the target type, or the type's default when it cannot be.
    class TypeConverter final : public ValueConverter
    {
    public:
        static const TypeConverter Converter;
        static QVariant ConvertTo(const QVariant& value, QMetaType target);
        // The parameter holds the target type's id (int) or name (text).
        QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const override;
        QVariant ConvertBack(const QVariant& value, const QVariant& parameter = {}) const override;
    };

    // A tree node to its row's left margin: Indent per tree-node ancestor plus MarginLeft. The
    // value is a QModelIndex or a QTreeWidgetItem*; anything else gives no margin.
    class IndentConverter final : public ValueConverter
    {
    public:
        static const IndentConverter Converter;
        double Indent = 12.0;
        double MarginLeft = 0.0;
        QMargins Margin(const QVariant& value) const;
        QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const override;
    };

    // Any value to a one-element list holding it.
    class CollectionConverter final : public ValueConverter
    {
    public:
        static const CollectionConverter Converter;
        QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const override;
    };

    // A hue in degrees to its pure, opaque colour.
    class HueToColorConverter final : public ValueConverter
    {
    public:
        static const HueToColorConverter Converter;
        QVariant Convert(const QVariant& value, const QVariant& parameter = {}) const override;
    };
}

