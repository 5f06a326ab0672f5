/*
 * Builds an XML property list as a growing list of lines: the constructor puts down the header,
 * the calls add elements at the current depth, and finish() joins the lines and closes the plist
 * element. Nesting is not checked, so callers must pair each begin with its end and follow each
 * dictionary key with a value.
 */
#include "model/plist_writer.hpp"

namespace wardlet::app::model {

QString xmlEscaped(QString text) {
    // Were "<" replaced first, "a<b" would become "a&lt;b" and then "a&amp;lt;b", which reads back
    // as the wrong text.
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

PlistWriter::PlistWriter() {
    lines_ << QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>)")
           << QStringLiteral(R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
                             R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)")
           << QStringLiteral(R"(<plist version="1.0">)");
}

void PlistWriter::line(const QString& text) {
    // The top-level element stands at the left margin, inside <plist>.
    lines_ << QString(depth_ * 4, QLatin1Char(' ')) + text;
}

void PlistWriter::key(const QString& name) {
    line(QStringLiteral("<key>%1</key>").arg(xmlEscaped(name)));
}

void PlistWriter::string(const QString& value) {
    line(QStringLiteral("<string>%1</string>").arg(xmlEscaped(value)));
}

void PlistWriter::boolean(bool value) {
    line(value ? QStringLiteral("<true/>") : QStringLiteral("<false/>"));
}

void PlistWriter::beginDict() {
    line(QStringLiteral("<dict>"));
    ++depth_;
}

void PlistWriter::endDict() {
    // Lowered before writing, so the closing tag lines up with its opening one.
    --depth_;
    line(QStringLiteral("</dict>"));
}

void PlistWriter::beginArray() {
    line(QStringLiteral("<array>"));
    ++depth_;
}

void PlistWriter::endArray() {
    --depth_;
    line(QStringLiteral("</array>"));
}

void PlistWriter::stringArray(const QStringList& values) {
    beginArray();
    for (const QString& v : values) string(v);
    endArray();
}

QString PlistWriter::finish() const {
    return lines_.join(QLatin1Char('\n')) + QStringLiteral("\n</plist>");
}

}  // namespace wardlet::app::model
