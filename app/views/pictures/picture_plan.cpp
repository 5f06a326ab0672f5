/*
 * Turns one JSON plan into a PicturePlan and stops at the first thing wrong, so the caller gets a
 * whole plan or one error. The inner reader words its errors to follow a file name, which the
 * public function puts in front: "rules.json" and "is no JSON object". Unknown keys are refused in
 * the plan and in each state, so a misspelt key cannot pass as a missing one; the keys inside a
 * state's fields are not checked here.
 */
#include "picture_plan.hpp"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace wardlet::app::views::pictures {

namespace {

// A state's name becomes part of a file name.
bool plainName(const QString& name) {
    // Anchored with \z because "$" would also accept a newline at the end. The "+" refuses an
    // empty name.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]+\\z"));
    return pattern.match(name).hasMatch();
}

Result<QSize> size(const QJsonValue& value) {
    const QJsonArray pair = value.toArray();
    // The length is tested before the elements are read.
    if (!value.isArray() || pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
        return fail("a size is [width, height]");
    const double w = pair[0].toDouble(), h = pair[1].toDouble();
    // Comparing with the truncated value finds fractions: 920.5 is not 920. The limits 100 and
    // 4000 themselves are accepted.
    if (w != int(w) || h != int(h) || w < 100 || h < 100 || w > 4000 || h > 4000)
        return fail("a size's width and height are whole numbers from 100 to 4000");
    return QSize(int(w), int(h));
}

Result<PicturePlan> read(const QString& path, const QStringList& knownRoots) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return fail("cannot be read");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return fail("is no JSON: " + error.errorString().toStdString() + " at offset " +
                    std::to_string(error.offset));
    if (!doc.isObject()) return fail("is no JSON object");
    const QJsonObject o = doc.object();
    for (const QString& key : o.keys())
        if (key != "root" && key != "section" && key != "sizes" && key != "states")
            return fail("has an unknown key \"" + key.toStdString() + "\"");

    PicturePlan plan;
    plan.file = QFileInfo(path).completeBaseName();
    // A missing root or one that is not text becomes an empty string, so the check against
    // knownRoots covers those cases as well.
    plan.root = o.value("root").toString();
    if (!knownRoots.contains(plan.root))
        return fail("\"root\" names no QML file of the views: \"" + plan.root.toStdString() + "\"");
    if (o.contains("section")) {
        if (!o.value("section").isString()) return fail("\"section\" is no text");
        plan.section = o.value("section").toString();
    }
    if (!o.value("sizes").isArray() || o.value("sizes").toArray().isEmpty())
        return fail("\"sizes\" is no list of sizes");
    for (const QJsonValue& s : o.value("sizes").toArray()) {
        auto parsed = size(s);
        if (!parsed) return fail("\"sizes\": " + parsed.error().message());
        plan.sizes << *parsed;
    }
    if (!o.value("states").isArray() || o.value("states").toArray().isEmpty())
        return fail("\"states\" is no list of states");
    for (const QJsonValue& s : o.value("states").toArray()) {
        // Anything but an object becomes an empty one here and is refused with the name check
        // below.
        const QJsonObject state = s.toObject();
        const QString name = state.value("name").toString();
        if (!s.isObject() || !plainName(name))
            return fail("a state needs a \"name\" of letters, digits, \"-\" and \"_\"");
        // Names must differ within a plan because the pictures' file names are told apart by them.
        for (const PictureState& seen : plan.states)
            if (seen.name == name) return fail("two states are named \"" + name.toStdString() + "\"");
        for (const QString& key : state.keys())
            if (key != "name" && key != "fields")
                return fail("state \"" + name.toStdString() + "\" has an unknown key \"" +
                            key.toStdString() + "\"");
        if (state.contains("fields") && !state.value("fields").isObject())
            return fail("state \"" + name.toStdString() + "\": \"fields\" is no object");
        // A state without "fields" is allowed and gets an empty object.
        plan.states << PictureState{name, state.value("fields").toObject()};
    }
    return plan;
}

}  // namespace

Result<PicturePlan> readPicturePlan(const QString& path, const QStringList& knownRoots) {
    auto plan = read(path, knownRoots);
    if (!plan) return fail(QFileInfo(path).fileName().toStdString() + " " + plan.error().message());
    return plan;
}

}  // namespace wardlet::app::views::pictures
