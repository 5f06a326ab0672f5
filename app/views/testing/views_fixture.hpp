#pragma once

#include <QJSValue>
#include <QObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

#include "api/http.hpp"
#include "model/app_model.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_keychain.hpp"

namespace wardlet::app::views::testing {

class ServiceFakes;

// What a view's Quick Test drives: the app's one AppModel in its recording
// mode (the actions views call are kept, nothing is sent), on virtual time,
// with its published fields set from plain JavaScript values. Or, after
// useService(), a live model whose actions run against the service's fakes.
class ViewsFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(wardlet::app::model::AppModel* model READ model NOTIFY modelChanged)
    // The service's fakes of a live model (ServiceFakes), else null.
    Q_PROPERTY(QObject* service READ service NOTIFY modelChanged)

  public:
    explicit ViewsFixture(QObject* parent = nullptr);
    ~ViewsFixture() override;

    model::AppModel* model() { return model_.get(); }
    QObject* service();

    // Back to a model with no server, nothing recorded and the clock's start
    // (a live model's fakes too, as they began).
    Q_INVOKABLE void reset();
    // Sets one published field; records and lists are given as their JSON
    // shape (the daemon's keys), the link as {kind, message}, sections and
    // local states by name. Unknown fields or values fail the test.
    Q_INVOKABLE void set(const QString& field, const QJSValue& value);
    // The actions called so far, oldest first, each {name, args}.
    Q_INVOKABLE QVariantList actions() const;
    Q_INVOKABLE void clearActions();
    // Settles the recorded awaited calls of that name (connectLocal,
    // addManualServer, setNetwork, ...) with result.
    Q_INVOKABLE void answer(const QString& name, const QVariant& result = {});
    // Moves the virtual clock on, ringing the alarms due on the way.
    Q_INVOKABLE void advance(int milliseconds);
    // Sets the clock's wall time (an RFC 3339 text) and publishes the
    // model's new `now`, as a poll cycle does.
    Q_INVOKABLE void setNow(const QString& time);

    // The live model: from here on the model is built anew with this
    // machine's local detection and the service lifecycle over ServiceFakes
    // (nothing recorded, every action runs). Called before any view is made.
    Q_INVOKABLE void useService();
    // One cycle of the live model's poll loop, which the app runs every
    // AppModel::kPollPause; it ends on its own time.
    Q_INVOKABLE void poll();
    // No request in flight and no pause waiting: the live model's work has
    // ended (each request waits on a deadline of the virtual clock).
    Q_INVOKABLE bool settled() const { return clock_.pendingCount() == 0; }

  signals:
    void modelChanged();

  private:
    void build();

    QTemporaryDir dir_;
    platform::FakeClock clock_;
    api::Http http_{clock_};
    platform::FakeKeychain keychain_;
    std::unique_ptr<QSettings> settings_;
    model::ActionLog actions_;
    std::unique_ptr<ServiceFakes> service_;
    std::unique_ptr<model::AppModel> model_;
};

}  // namespace wardlet::app::views::testing
