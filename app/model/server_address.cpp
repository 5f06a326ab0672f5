/*
 * Builds the base address of a server from user-visible text, by two routes that share the helpers
 * for the scheme and the trailing slashes. One route only tidies the text and cannot fail. The
 * other parses it with QUrl, settles on one port and refuses with a message what cannot be an
 * address.
 */
#include "model/server_address.hpp"

#include <QRegularExpression>
#include <QUrl>

namespace wardlet::app::model {
namespace {

QString withScheme(const QString& text) {
    const QString lower = text.toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://")))
        return text;
    return QStringLiteral("http://") + text;
}

QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

// Spaces and tabs only: a line break is not a blank here.
QString trimBlanks(const QString& text) {
    qsizetype from = 0, to = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.mid(from, to - from);
}

Error refused(const char* text) { return Error(text); }

}  // namespace

QString chosenServerAddress(const QString& text) {
    // Slashes are cut before the scheme is added: in the other order an empty text would end as
    // "http:".
    return withScheme(withoutTrailingSlashes(trimBlanks(text)));
}

Result<QString> typedServerAddress(const QString& host, const QString& port) {
    const QString hostText = host.trimmed();
    if (hostText.isEmpty())
        return std::unexpected(refused("Please enter an IP address or hostname"));
    // The scheme must be in place before parsing, or QUrl would read "nas.local:9000" as scheme
    // "nas.local" and path "9000".
    QUrl url(withScheme(hostText), QUrl::StrictMode);
    if (!url.isValid()) return std::unexpected(refused("Invalid address format"));

    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString portText = port.trimmed();
    // port() gives -1 when the host text names none, so "nas.local:0" stays 0 and is refused, not
    // defaulted.
    qint64 chosen = url.port();
    if (wholeNumber.match(portText).hasMatch()) {
        bool fits = false;
        chosen = portText.toLongLong(&fits);
        if (!fits) chosen = 0;  // too many digits for any port
    } else if (chosen < 0) {
        chosen = kDefaultAPIPort;
    }
    // The field takes any whole number; a TCP port is 1 to 65535.
    if (chosen < 1 || chosen > 65535)
        return std::unexpected(refused("The port must be a number from 1 to 65535"));
    url.setPort(int(chosen));
    if (!url.isValid() || url.host().isEmpty())
        return std::unexpected(refused("Invalid address URL"));
    return withoutTrailingSlashes(url.toString());
}

}  // namespace wardlet::app::model
