/*
 * Writes theme, palette and token values as lines of text and compares them in order with a golden
 * file, then checks text contrast and the effect of reduced motion. dump() walks the token objects
 * through their meta-objects and valueText() formats the leaves, so a new token property shows up
 * as a new line with no change here. The tests share one engine and the process-wide Appearance,
 * so reduced motion has to be switched off again after use.
 */
#include "design/appearance.hpp"
#include "design/design_engine.hpp"
#include "design/design_testing.hpp"
#include "design/theme_palette.hpp"
#include "design/wardlet_theme.hpp"

#include <QEasingCurve>
#include <QFont>
#include <QJSValue>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPointF>
#include <QQmlComponent>
#include <QQmlListReference>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace wardlet::app::design {
namespace {

QString colourText(const QColor& c) {
    // Opaque colours print as #RRGGBB, others with alpha in front: white at alpha 128 is
    // #80FFFFFF.
    return (c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb)).toUpper();
}

QString colours(const QList<QColor>& list) {
    QStringList out;
    for (const QColor& c : list) out.append(colourText(c));
    return out.join(' ');
}

// Ten significant digits hide floating-point noise: 0.1 + 0.2 prints as 0.3, and 250.0 as 250.
QString number(double v) { return QString::number(v, 'g', 10); }

QString valueText(const QString& name, const QVariant& v) {
    // Enumerated values are recognised by property name, since the bare number could mean
    // anything; they print as keys, so 600 under "weight" becomes DemiBold.
    if (name == "easingType") return QMetaEnum::fromType<QEasingCurve::Type>().valueToKey(v.toInt());
    if (name == "weight" || name == "semibold") return QMetaEnum::fromType<QFont::Weight>().valueToKey(v.toInt());
    switch (v.metaType().id()) {
    case QMetaType::QColor: return colourText(v.value<QColor>());
    case QMetaType::QString: return '"' + v.toString() + '"';
    case QMetaType::Bool: return v.toBool() ? "true" : "false";
    case QMetaType::QPointF: return "(" + number(v.toPointF().x()) + ", " + number(v.toPointF().y()) + ")";
    case QMetaType::QVariantList: {
        QStringList items;
        // Items are formatted without a name, so an enumerated value inside a list prints as a
        // plain number.
        for (const QVariant& item : v.toList()) items.append(valueText({}, item));
        return "[" + items.join(", ") + "]";
    }
    default: break;
    }
    // A QML `var` can arrive wrapped as a script value; it is unwrapped and formatted again, which
    // turns a script array into the list case above.
    if (v.canConvert<QJSValue>()) return valueText(name, v.value<QJSValue>().toVariant());
    // Integers and reals both end here. A type that has no conversion to double prints as 0.
    return number(v.toDouble());
}

// One "path: value" line per property, objects and lists of objects walked in
// declaration order.
void dump(const QObject* object, const QString& path, QStringList& out) {
    const QMetaObject* meta = object->metaObject();
    // Starts after QObject's own properties, so objectName stays out of the list.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const QString name = QString::fromLatin1(p.name());
        const QString key = path.isEmpty() ? name : path + '.' + name;
        const QVariant v = p.read(object);
        // A null pointer fails this test and reaches the next branch, so an absent object still
        // leaves a line instead of vanishing.
        if (QObject* child = v.value<QObject*>()) {
            dump(child, key, out);
        } else if (p.metaType().flags() & QMetaType::IsPointer) {
            out.append(key + ": null");
        } else if (QQmlListReference list(const_cast<QObject*>(object), p.name()); list.isValid()) {
            // Elements take their index into the path, as in "sizes[0].height". An empty list
            // writes no line.
            for (qsizetype j = 0; j < list.count(); ++j) dump(list.at(j), key + '[' + QString::number(j) + ']', out);
        } else {
            out.append(key + ": " + valueText(name, v));
        }
    }
}

// The WCAG relative luminance: each channel is made linear before weighting, giving 0 for black
// and 1 for white.
double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// WCAG contrast of a possibly translucent text colour drawn over `ground`.
double contrast(const QColor& text, const QColor& ground) {
    // Luminance is defined for opaque colours, so the text is blended with the ground first: white
    // at alpha 0.5 over black becomes mid grey, 0.5 in each channel.
    const double a = text.alphaF();
    const QColor over = QColor::fromRgbF(float(text.redF() * a + ground.redF() * (1 - a)),
                                         float(text.greenF() * a + ground.greenF() * (1 - a)),
                                         float(text.blueF() * a + ground.blueF() * (1 - a)));
    const double l1 = luminance(over), l2 = luminance(ground);
    // The lighter colour goes on top, so the ratio is at least 1 whichever argument is lighter;
    // black on white gives 1.05 / 0.05 = 21.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

}  // namespace

class TokensTest : public QObject {
    Q_OBJECT

    QObject* tokens() {
        // The singleton is reached through a small QML object whose property points at it. A new
        // call replaces that object but not the singleton, which belongs to the engine, so token
        // pointers fetched earlier stay valid.
        QQmlComponent probe(&engine_);
        probe.setData("import Wardlet.Design\nimport QtQml\nQtObject { readonly property QtObject t: Tokens }", {});
        holder_.reset(probe.create());
        if (!holder_) qWarning() << probe.errors();
        return holder_ ? holder_->property("t").value<QObject*>() : nullptr;
    }

private slots:
    void initTestCase() {
        // A variable inherited from the shell would turn the durations to 0 and upset the golden
        // comparison, so it is cleared and the settings read again before any token exists.
        qunsetenv(Appearance::kReduceMotionVariable);
        Appearance::instance()->reload();
        testing::addDesignImports(engine_);
    }

    void everyValueMatchesTheHandTypedList() {
        QStringList out;
        for (WardletTheme::Case c : WardletTheme::allCases) {
            const QString key = "theme." + WardletTheme::rawValue(c);
            out.append(key + ".background: " + colours(WardletTheme::background(c)));
            out.append(key + ".primaryColors: " + colours(WardletTheme::primaryColors(c)));
            out.append(key + ".secondaryColors: " + colours(WardletTheme::secondaryColors(c)));
            out.append(key + ".accent: " + colourText(WardletTheme::accent(c)));
        }
        for (const char* name : {"teal", "blue", "coral", "amber", "violet"}) {
            Theme palette;
            out.append(QString("palette.") + name + ": " + colourText(palette.property(name).value<QColor>()));
        }
        QObject* t = tokens();
        QVERIFY(t);
        dump(t, "tokens", out);

        const QStringList golden = testing::readText(testing::testdata("tokens.golden")).split('\n', Qt::SkipEmptyParts);
        // readText() returns an empty string for a file it cannot open, so a wrong path stops here
        // rather than at a size mismatch.
        QVERIFY(!golden.isEmpty());
        // Lines are compared before the counts, so a failure shows the first line that differs
        // rather than two totals.
        for (qsizetype i = 0; i < std::min(out.size(), golden.size()); ++i) QCOMPARE(out[i], golden[i]);
        QCOMPARE(out.size(), golden.size());
    }

    void namedColoursReadOnAurora() {
        QObject* named = tokens()->property("color").value<QObject*>();
        for (const char* name : {"green", "orange", "red", "blue", "purple", "indigo", "gray", "secondaryLabel",
                                 "tertiaryLabel"}) {
            for (const QColor& ground : WardletTheme::background(WardletTheme::Aurora)) {
                const double ratio = contrast(named->property(name).value<QColor>(), ground);
                // 4.5 is the WCAG AA minimum for text of normal size, and it must hold against
                // both ends of the background gradient.
                QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 %2").arg(name).arg(ratio)));
            }
        }
    }

    void reducedMotionMakesEveryTimingInstant() {
        qputenv(Appearance::kReduceMotionVariable, "1");
        // Setting the variable changes nothing by itself; reload() reads it and emits the signals
        // that the token bindings follow.
        Appearance::instance()->reload();
        QObject* t = tokens();
        QVERIFY(t);
        QCOMPARE(t->property("reduceMotion").toBool(), true);
        QObject* motion = t->property("motion").value<QObject*>();
        for (const char* name : {"press", "toggle", "rowSelect", "hover", "pill", "breathe"})
            QCOMPARE(motion->property(name).value<QObject*>()->property("duration").toInt(), 0);
        qunsetenv(Appearance::kReduceMotionVariable);
        Appearance::instance()->reload();
        // Read through the `motion` object fetched before the switch, so this also proves that
        // live tokens follow the setting back.
        QCOMPARE(motion->property("press").value<QObject*>()->property("duration").toInt(), 250);
    }

private:
    QQmlEngine engine_;
    // Declared after the engine, so it is destroyed first, while the engine that made its object
    // still exists.
    std::unique_ptr<QObject> holder_;
};

}  // namespace wardlet::app::design

QTEST_MAIN(wardlet::app::design::TokensTest)
#include "tokens_test.moc"
