// Alarms on virtual time, and the real clock's alarm.
#include "platform/clock.hpp"

#include <QSignalSpy>
#include <QTest>

#include "platform/testing/fake_clock.hpp"

namespace wardlet::app::platform {

using namespace std::chrono_literals;

// Checks ring order, cancelling and due times on the fake clock, then that a real alarm rings a
// single time.
class ClockTest : public QObject {
    Q_OBJECT

private slots:
    void fakeAlarmsRingInOrderAndOnlyWhenDue() {
        FakeClock clock;
        QStringList rung;
        // The later alarm is set first, so the expected order can only come from due times, not
        // from creation.
        auto late = clock.after(3s);
        auto early = clock.after(1s);
        auto cancelled = clock.after(2s);
        connect(late.get(), &Alarm::rang, this, [&] { rung << "late"; });
        connect(early.get(), &Alarm::rang, this, [&] { rung << "early"; });
        connect(cancelled.get(), &Alarm::rang, this, [&] { rung << "cancelled"; });
        cancelled.reset();
        clock.advance(999ms);
        QVERIFY(rung.isEmpty());
        // 999 + 2001 = 3000 ms, exactly when the last alarm is due: an alarm rings at its due
        // time, not just after it.
        clock.advance(2001ms);
        QCOMPARE(rung, (QStringList{"early", "late"}));
        clock.advance(10s);
        QCOMPARE(rung.size(), 2);
        QCOMPARE(clock.pendingCount(), 0u);
    }

    void sleepResumesOnTheClock() {
        FakeClock clock;
        auto task = sleep(clock, 5s);
        QVERIFY(!task.isReady());
        clock.advance(4s);
        QVERIFY(!task.isReady());
        clock.advance(1s);
        // Turns the event loop while checking, so the coroutine need not have finished inside
        // advance().
        QTRY_VERIFY(task.isReady());
    }

    void systemAlarmRingsOnce() {
        SystemClock clock;
        auto alarm = clock.after(1ms);
        QSignalSpy spy(alarm.get(), &Alarm::rang);
        QVERIFY(spy.wait(5000));
        // Twenty times the delay, long enough for a repeating timer to show a second ring.
        QTest::qWait(20);
        QCOMPARE(spy.count(), 1);
    }
};

}  // namespace wardlet::app::platform

// Needs no display, yet still provides the application object and event loop that QTimer relies
// on.
QTEST_GUILESS_MAIN(wardlet::app::platform::ClockTest)
#include "clock_test.moc"
