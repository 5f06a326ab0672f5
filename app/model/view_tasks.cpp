// The awaited actions as QML calls them: the same coroutines, wrapped in
// tasks that a view follows; in a view test they record the call and wait
// for the test's answer, so a view's busy state can be seen.
#include "model/app_model.hpp"

#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace wardlet::app::model {

namespace {

std::optional<bool> optionalFlag(const QVariant& v) {
    if (v.isNull() || !v.isValid()) return std::nullopt;
    return v.toBool();
}

std::optional<QString> optionalText(const QVariant& v) {
    if (v.isNull() || !v.isValid()) return std::nullopt;
    return v.toString();
}

// A coroutine's outcome as a QML value.
QCoro::Task<QVariant> asValue(QCoro::Task<> task) {
    co_await std::move(task);
    co_return QVariant();
}

QCoro::Task<QVariant> asValue(QCoro::Task<bool> task) { co_return QVariant(co_await std::move(task)); }

}  // namespace

QCoro::Task<QVariant> AppModel::recordedAnswer(QString action, QVariantList args) {
    actionLog_->push_back({action, std::move(args)});
    for (;;) {
        const auto [name, result] = co_await qCoro(this, &AppModel::recordedAnswered);
        if (name.isEmpty() || name == action) co_return result;
    }
}

void AppModel::answerRecorded(const QString& name, const QVariant& result) {
    emit recordedAnswered(name, result);
}

QCoro::QmlTask AppModel::connectLocal(bool pf) {
    if (actionLog_) return recordedAnswer(QStringLiteral("connectLocal"), {pf});
    return asValue(connectLocalAsync(pf));
}

QCoro::QmlTask AppModel::addManualServer(const QString& host, const QString& port,
                                         const QString& token) {
    if (actionLog_) return recordedAnswer(QStringLiteral("addManualServer"), {host, port, token});
    return asValue(addManualServerAsync(host, port, token));
}

QCoro::QmlTask AppModel::setNetwork(const QVariant& pf, const QVariant& sysdns,
                                    const QVariant& remoteDNS) {
    if (actionLog_) return recordedAnswer(QStringLiteral("setNetwork"), {pf, sysdns, remoteDNS});
    return asValue(setNetworkAsync(optionalFlag(pf), optionalFlag(sysdns), optionalText(remoteDNS)));
}

QCoro::QmlTask AppModel::stopLocalService() {
    if (actionLog_) return recordedAnswer(QStringLiteral("stopLocalService"), {});
    return asValue(stopLocalServiceAsync());
}

QCoro::QmlTask AppModel::restoreSystemDefaults() {
    if (actionLog_) return recordedAnswer(QStringLiteral("restoreSystemDefaults"), {});
    return asValue(restoreSystemDefaultsAsync());
}

QCoro::QmlTask AppModel::uninstallWardlet(bool purgeData) {
    if (actionLog_) return recordedAnswer(QStringLiteral("uninstallWardlet"), {purgeData});
    return asValue(uninstallWardletAsync(purgeData));
}

}  // namespace wardlet::app::model
