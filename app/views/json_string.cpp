#include "views/json_string.hpp"

#include <QJsonArray>
#include <QJsonDocument>

namespace wardlet::app::views {

QString jsonString(const QString& text) {
    // Qt encodes a value only inside a document: a one-element array, unwrapped.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    QString literal = QString::fromUtf8(array.sliced(1, array.size() - 2));
    literal.replace(QChar(0x2028), QLatin1String("\\u2028"));
    literal.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return literal;
}

}  // namespace wardlet::app::views
