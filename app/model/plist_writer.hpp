#pragma once

#include <QString>
#include <QStringList>

namespace wardlet::app::model {

// Writes an XML property list of version 1.0: the XML declaration, the
// property-list DOCTYPE, one <plist> element, and every element nested inside
// the top-level one indented by four spaces per level. Keys and strings are
// escaped for XML ("&", "<", ">"), so any text reads back as it was given.
class PlistWriter {
  public:
    PlistWriter();

    void key(const QString& name);
    void string(const QString& value);
    void boolean(bool value);
    void beginDict();
    void endDict();
    void beginArray();
    void endArray();
    void stringArray(const QStringList& values);

    // The document, each line ended by "\n" but the last.
    QString finish() const;

  private:
    void line(const QString& text);

    QStringList lines_;
    int depth_ = 0;
};

// Text escaped for XML character data: "&" first, then "<" and ">".
QString xmlEscaped(QString text);

}  // namespace wardlet::app::model
