/*
 * Tests the value converters used for data binding: booleans and their negation, null checks,
 * equality against a parameter, type conversion, tree depth to indentation margins, wrapping in a
 * list, and hue to colour. Status is a Q_ENUM so that the equality checks can compare its values
 * with key names given as strings.
 */
#include <QStandardItemModel>
#include <QTreeWidget>
#include <QtTest>

#include "UI/Controls/Converters.h"

using namespace Olvren::UI;

// Q_ENUM registers the key names, which lets EqualsConverter match Status::Normal against the
// string "Normal".
class Status : public QObject
{
    Q_OBJECT

public:
    enum Value
    {
        Normal = 0,
        Rendering = 1,
        EndRendering = 2,
    };
    Q_ENUM(Value)
};

class ConvertersTest : public QObject
{
    Q_OBJECT

private slots:
    void Booleans()
    {
        QCOMPARE(VisableConverter::Converter.Convert(true).toBool(), true);
        QCOMPARE(VisableConverter::Converter.Convert(false).toBool(), false);
        QCOMPARE(OppositeConverter::Converter.Convert(true).toBool(), false);
        QCOMPARE(OppositeConverter::Converter.ConvertBack(false).toBool(), true);
        // Converters without a reverse direction throw ConversionNotSupported from ConvertBack.
        QVERIFY_THROWS_EXCEPTION(ConversionNotSupported, VisableConverter::Converter.ConvertBack(true));
        QVERIFY_THROWS_EXCEPTION(ConversionNotSupported, EqualsConverter::Converter.ConvertBack(true));
    }

    void Null()
    {
        QObject object;
        QCOMPARE(NullConverter::Converter.Convert(QVariant()).toBool(), false);
        // An empty variant and a null QObject pointer both count as null, while an int 0 does not;
        // only emptiness and null pointers count, not zero values.
        QCOMPARE(NullConverter::Converter.Convert(QVariant::fromValue<QObject*>(nullptr)).toBool(), false);
        QCOMPARE(NullConverter::Converter.Convert(QVariant::fromValue<QObject*>(&object)).toBool(), true);
        QCOMPARE(NullConverter::Converter.Convert(0).toBool(), true);
    }

    void Equals()
    {
        QObject a, b;
        struct Case
        {
            QVariant value, parameter;
            bool expected;
        };
        // The cases compare an enum with its key name, two empty variants (equal), pointers by
        // identity, and an int with a numeric string (3 equals "3"); a string against an empty
        // parameter is not equal.
        const Case cases[] = {
            {QVariant::fromValue(Status::Rendering), QStringLiteral("Normal"), false},
            {QVariant::fromValue(Status::Normal), QStringLiteral("Normal"), true},
            {QVariant::fromValue(Status::Normal), QVariant::fromValue(Status::Normal), true},
            {QVariant(), QStringLiteral("Normal"), false},
            {QVariant(), QVariant(), true},
            {QVariant::fromValue<QObject*>(&a), QVariant::fromValue<QObject*>(&a), true},
            {QVariant::fromValue<QObject*>(&a), QVariant::fromValue<QObject*>(&b), false},
            {3, QStringLiteral("3"), true},
            {3, QStringLiteral("4"), false},
            {QStringLiteral("x"), QVariant(), false},
        };
        for (const Case& c : cases)
            QVERIFY2(EqualsConverter::Converter.Convert(c.value, c.parameter).toBool() == c.expected,
                     qPrintable(c.value.toString() + " / " + c.parameter.toString()));
    }

    void Types()
    {
        QCOMPARE(TypeConverter::ConvertTo(3, QMetaType::fromType<double>()), QVariant(3.0));
        QCOMPARE(TypeConverter::ConvertTo(QStringLiteral("2.5"), QMetaType::fromType<double>()), QVariant(2.5));
        // What cannot be converted gives the target's default.
        QCOMPARE(TypeConverter::ConvertTo(QVariant::fromValue(QPoint(1, 2)), QMetaType::fromType<int>()), QVariant(0));
        // The target type can also be given as a type name string through the parameter.
        QCOMPARE(TypeConverter::Converter.Convert(7, QStringLiteral("QString")), QVariant(QStringLiteral("7")));
    }

    void Indent()
    {
        QTreeWidget tree;
        auto* top = new QTreeWidgetItem(&tree);
        auto* one = new QTreeWidgetItem(top);
        auto* two = new QTreeWidgetItem(one);
        auto* three = new QTreeWidgetItem(two);
        // The top-level item gets no margin, and three levels below it give 36, so each level adds
        // 12.
        QCOMPARE(IndentConverter::Converter.Margin(QVariant::fromValue(three)), QMargins(36, 0, 0, 0));
        QCOMPARE(IndentConverter::Converter.Margin(QVariant::fromValue(top)), QMargins(0, 0, 0, 0));
        QStandardItemModel model;
        auto* parent = new QStandardItem(QStringLiteral("a"));
        auto* child = new QStandardItem(QStringLiteral("b"));
        parent->appendRow(child);
        model.appendRow(parent);
        IndentConverter wide;
        wide.Indent = 20;
        wide.MarginLeft = 4;
        // child is one level deep: 4 + 1 · 20 = 24. A QModelIndex is accepted as well as a tree
        // item.
        QCOMPARE(wide.Convert(QVariant::fromValue(child->index())).value<QMargins>(), QMargins(24, 0, 0, 0));
        // A value that is not a node gives empty margins.
        QCOMPARE(IndentConverter::Converter.Margin(QStringLiteral("not a node")), QMargins());
    }

    void CollectionAndHue()
    {
        // A single value is wrapped in a one-element list.
        const QVariantList list = CollectionConverter::Converter.Convert(5).toList();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0], QVariant(5));
        QCOMPARE(HueToColorConverter::Converter.Convert(120.0).value<QColor>(), QColor(0, 255, 0));
        // Hue 360 wraps around to red, the same as hue 0.
        QCOMPARE(HueToColorConverter::Converter.Convert(360.0).value<QColor>(), QColor(255, 0, 0));
    }
};

QTEST_MAIN(ConvertersTest)
#include "ConvertersTest.moc"
