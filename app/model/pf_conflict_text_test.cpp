// The pf-conflict alert's message, for rules the relay may rewrite and for
// rules it may not.
#include "model/pf_conflict_text.hpp"

#include <QTest>

namespace wardlet::app::model {

using api::PFConflict;
using api::PFRuleItem;

// Compares whole messages, so the bullets, the indent before each anchor and the blank lines are
// all fixed by these rows.
class PfConflictTextTest : public QObject {
    Q_OBJECT

  private slots:
    void text_data() {
        QTest::addColumn<std::optional<PFConflict>>("conflict");
        QTest::addColumn<QString>("text");
        // The second rule names no target port. Rules are shown as given, so its entry simply ends
        // at the address.
        const QList<PFRuleItem> two{
            {"com.apple/250.x", "rdr pass on lo0 inet proto udp from any to any port = 53 -> 127.0.0.1 port 5353"},
            {"com.local.other", "rdr pass inet proto tcp from any to any port = 53 -> 10.0.0.2"}};
        QTest::newRow("none") << std::optional<PFConflict>() << QString();
        // The port in the question is the conflict's own, 5300, and not the 5353 that the first
        // rule redirects to.
        QTest::newRow("editable")
            << std::optional(PFConflict{true, true, two, 5300})
            << QString("These rules already redirect port 53:\n\n"
                       "• rdr pass on lo0 inet proto udp from any to any port = 53 -> 127.0.0.1 port 5353\n"
                       "   (com.apple/250.x)\n"
                       "• rdr pass inet proto tcp from any to any port = 53 -> 10.0.0.2\n"
                       "   (com.local.other)\n\n"
                       "Update them to point at this server's address and port 5300? Your "
                       "originals are saved and put back when you turn this off.");
        // mid(1) keeps only the second rule. The conflict's port is 53 here, but this message has
        // no place for it, since nothing will be rewritten.
        QTest::newRow("not editable")
            << std::optional(PFConflict{true, false, two.mid(1), 53})
            << QString("These rules are in /etc/pf.conf, so Wardlet cannot change them:\n\n"
                       "• rdr pass inet proto tcp from any to any port = 53 -> 10.0.0.2\n"
                       "   (com.local.other)\n\n"
                       "Remove them or move them into a pf anchor, or choose the Forwarder method.");
        // An empty list joins to an empty string, so the two line breaks after the heading meet
        // the two before the question: four in a row.
        QTest::newRow("no rules")
            << std::optional(PFConflict{true, true, {}, 5300})
            << QString("These rules already redirect port 53:\n\n\n\nUpdate them to point at this "
                       "server's address and port 5300? Your originals are saved and put back "
                       "when you turn this off.");
    }
    void text() {
        QFETCH(std::optional<PFConflict>, conflict);
        QFETCH(QString, text);
        QCOMPARE(pfConflictText(conflict), text);
    }
};

}  // namespace wardlet::app::model

// The message is built from plain values without an event loop, so the test needs no application
// object.
QTEST_APPLESS_MAIN(wardlet::app::model::PfConflictTextTest)
#include "pf_conflict_text_test.moc"
