/*
 * Turns the "probePorts" text and the saved servers into places to look for a daemon on loopback.
 * Both list builders read numbers through wholeNumber, but one trims and range-checks each piece
 * to make address texts in order of preference, while the other takes pieces untrimmed and returns
 * sorted numbers. Saved servers count only when isLoopback accepts their address. Nothing but the
 * compiled patterns is kept between calls.
 */
#include "model/local_candidates.hpp"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <optional>

#include "model/derived.hpp"

namespace wardlet::app::model {
namespace {

// A decimal whole number with an optional sign, and nothing else; none when
// it does not fit 64 bits either.
std::optional<qint64> wholeNumber(const QString& piece) {
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    // toLongLong skips surrounding whitespace, so without this check "9553\n" would read as 9553.
    if (!form.match(piece).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 n = piece.toLongLong(&ok, 10);
    return ok ? std::optional(n) : std::nullopt;
}

QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0, end = text.size();
    auto blank = [&](qsizetype i) { return text[i] == ' ' || text[i] == '\t'; };
    while (begin < end && blank(begin)) ++begin;
    while (end > begin && blank(end - 1)) --end;
    return text.mid(begin, end - begin);
}

QString onLoopback(qint64 port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

}  // namespace

QList<QString> localCandidateAPIs(const QString& installed, const QString& probePorts,
                                  const QList<api::KnownServer>& known) {
    QList<QString> out{installed};
    auto add = [&](const QString& api) {
        if (!out.contains(api)) out.push_back(api);
    };
    for (const QString& piece : probePorts.split(',', Qt::SkipEmptyParts)) {
        const auto n = wholeNumber(trimSpacesAndTabs(piece));
        if (n && *n >= 1 && *n <= 65535) add(onLoopback(*n));
    }
    for (const auto& k : known)
        if (isLoopback(k.api)) add(k.api);
    return out;
}

QList<qint64> probedPorts(const QString& probePorts, const QList<api::KnownServer>& known) {
    static const QRegularExpression separators(QStringLiteral("[, ]"));
    QList<qint64> out;
    for (const QString& piece : probePorts.split(separators, Qt::SkipEmptyParts))
        if (const auto n = wholeNumber(piece)) out.push_back(*n);
    for (const auto& k : known) {
        if (!isLoopback(k.api)) continue;
        if (const int port = QUrl(k.api, QUrl::StrictMode).port(); port >= 0) out.push_back(port);
    }
    // Sorted first because unique drops only neighbouring duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<api::KnownServer> firstLoopbackServer(const QList<api::KnownServer>& known) {
    for (const auto& k : known)
        if (isLoopback(k.api)) return k;
    return std::nullopt;
}

}  // namespace wardlet::app::model
