/*
 * Runs one HTTP exchange as a coroutine and sorts its outcome. prepare() and joinURL() make the
 * request, exchange() sends it and collects the body, and expectSuccess() splits the answer into a
 * body or an APIError. The idle limit is set on the shared manager; the deadline and the size
 * limit are kept by handlers that note their reason in a local variable and abort the reply, and
 * exchange() reads that reason after its wait.
 */
#include "api/http.hpp"

#include <QNetworkReply>
#include <QStringDecoder>

#include <memory>

#include <qcoro/qcoronetworkreply.h>

namespace wardlet::app::api {
namespace {

// A reply given up with its task (or finished) says nothing more to the
// task's frame, which its handlers point into.
struct DropReply {
    void operator()(QNetworkReply* r) const {
        // Has to come before abort(), which emits signals: the reply is declared first in
        // exchange() and so destroyed last, when the locals its handlers write to are already
        // gone.
        QObject::disconnect(r, nullptr, nullptr, nullptr);
        r->abort();
        r->deleteLater();
    }
};

// Why a request was cut short by the client itself.
enum class Cut { none, deadline, tooLarge };

}  // namespace

Http::Http(platform::Clock& clock, HttpLimits limits) : clock_(clock), limits_(limits) {
    manager_.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    manager_.setTransferTimeout(int(limits_.idle.count()));
}

Outgoing prepare(const QUrl& url, const std::optional<base::Json>& body) {
    Outgoing out{QNetworkRequest(url), std::nullopt};
    if (body) {
        out.body = QByteArray::fromStdString(base::dumpJson(*body));
        out.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    return out;
}

QCoro::Task<Reply<HttpAnswer>> exchange(Http& http, Outgoing out, QByteArray method) {
    const HttpLimits limits = http.limits();
    std::unique_ptr<QNetworkReply, DropReply> reply(
        out.body ? http.manager().sendCustomRequest(out.request, method, *out.body)
                 : http.manager().sendCustomRequest(out.request, method));
    QNetworkReply* r = reply.get();

    // The answer is read as it comes so that its size is checked before it
    // is all in memory.
    QByteArray received;
    Cut cut = Cut::none;
    QObject::connect(r, &QNetworkReply::readyRead, r, [r, &received, &cut, max = limits.maxBody] {
        received += r->readAll();
        // A body of exactly maxBody bytes passes. The reason is stored before abort(), since that
        // finishes the reply and the waiting task then reads cut.
        if (received.size() > max && cut == Cut::none) {
            cut = Cut::tooLarge;
            r->abort();
        }
    });
    // Declared after reply and cut, so a dropped task releases the alarm before the things its
    // handler uses.
    auto alarm = http.clock().after(limits.deadline);
    QObject::connect(alarm.get(), &platform::Alarm::rang, r, [r, &cut] {
        if (cut == Cut::none) {
            cut = Cut::deadline;
            r->abort();
        }
    });

    if (!r->isFinished()) co_await qCoro(r).waitForFinished();
    alarm.reset();

    // Looked at before the status: a reply aborted halfway may already carry a 200 from its
    // headers.
    switch (cut) {
        case Cut::deadline:
            co_return std::unexpected(TransportError{
                QStringLiteral("no whole answer within %1 s").arg(double(limits.deadline.count()) / 1000)});
        case Cut::tooLarge:
            co_return std::unexpected(
                TransportError{QStringLiteral("answer larger than %1 bytes").arg(limits.maxBody)});
        case Cut::none:
            break;
    }
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const bool idle = r->error() == QNetworkReply::OperationCanceledError;
        co_return std::unexpected(TransportError{
            idle ? QStringLiteral("no answer for %1 s").arg(double(limits.idle.count()) / 1000) : r->errorString()});
    }
    // Takes what no readyRead handler has read yet, so the size is checked once more.
    received += r->readAll();
    if (received.size() > limits.maxBody)
        co_return std::unexpected(TransportError{QStringLiteral("answer larger than %1 bytes").arg(limits.maxBody)});
    co_return HttpAnswer{status.toInt(), std::move(received)};
}

APIError errorOf(const HttpAnswer& answer) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(answer.body);
    if (utf8.hasError()) text.clear();
    // A body of "slow down\n" becomes "slow down"; an empty text makes errorDescription() fall
    // back to the status.
    return APIError{answer.status, text.trimmed()};
}

Reply<QByteArray> expectSuccess(const HttpAnswer& answer) {
    if (answer.status >= 200 && answer.status <= 299) return answer.body;
    return std::unexpected(errorOf(answer));
}

std::optional<QUrl> joinURL(const QString& base, const QString& path) {
    QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != "http" && url.scheme() != "https"))
        return std::nullopt;
    return url;
}

}  // namespace wardlet::app::api
