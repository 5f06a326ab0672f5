/*
 * Builds the bash scripts, the JSON configuration and the launchd property list as plain strings;
 * nothing here runs them or writes a file. Script lines are kept in string lists with "{R}" where
 * the root belongs, and rooted() fills the marks and joins the lines. The install script embeds
 * the configuration and the job as here-documents and takes the bundle path only after the marks
 * are filled. The cleanup script is put together from several lists whose order counts: stop and
 * restore first, then removal, then the report, and the app's deletion last. Labels and paths
 * recur as literals in several lists, so a change to one must be carried through all of them.
 */
#include "model/root_scripts.hpp"

#include <QRegularExpression>
#include <QStringList>

#include "model/plist_writer.hpp"

namespace wardlet::app::model {

namespace {

// The lines' "{R}" marks the system root.
QString rooted(const RootPrefix& root, QStringList lines) {
    // Replaced text is never scanned again, and a root's permitted characters include no braces,
    // so no new mark can arise. With "/" the prefix is empty and "{R}/bin/rm" becomes "/bin/rm";
    // with "/tmp/r" it becomes "/tmp/r/bin/rm".
    for (QString& l : lines) l.replace(QLatin1String("{R}"), root.text());
    // Joining leaves no line end after the last line, so callers that append more text must supply
    // the separator themselves.
    return lines.join(QLatin1Char('\n'));
}

// The install script spells this directory and the file below it out again as DATA_DIR and CONFIG,
// and the purge line names the directory too. If they drift apart, the job is started with a
// configuration path that the script never wrote.
constexpr char kDataDir[] = "/Library/Application Support/Wardlet";
constexpr char kConfigFile[] = "/Library/Application Support/Wardlet/config.json";

// Kept as a list so that the same lines serve configDocument() and the here-document in
// installScript(). The last key carries no comma, because JSON allows none before the closing
// brace; a key added at the end must move it. With the root "/tmp/r" the data line reads
// "/tmp/r/Library/Application Support/Wardlet".
QStringList configLines(const RootPrefix& root) {
    // The root is of plain characters: nothing in the path needs JSON escaping.
    return {
        QStringLiteral("{"),
        QStringLiteral(R"(  "mode": "standalone",)"),
        QStringLiteral(R"(  "dns": "127.0.0.1:5300",)"),
        QStringLiteral(R"(  "http": "127.0.0.1:8553",)"),
        QStringLiteral(R"(  "data": "%1",)").arg(root.at(kDataDir)),
        QStringLiteral(R"(  "upstream": ["1.1.1.1:53", "9.9.9.9:53"],)"),
        QStringLiteral(R"(  "sysdns": false,)"),
        QStringLiteral(R"(  "pf": true,)"),
        QStringLiteral(R"(  "pf-port": 5300,)"),
        QStringLiteral(R"(  "retain-days": 30,)"),
        QStringLiteral(R"(  "list-refresh": "24h")"),
        QStringLiteral("}"),
    };
}

}  // namespace

// Turns a path into the prefix that at() and rooted() put before fixed paths, or fails with a
// message naming the root.
Result<RootPrefix> RootPrefix::of(const std::filesystem::path& root) {
    // Normalising works on the text alone: "." and ".." parts are folded without looking at the
    // disk, and symbolic links stay unresolved.
    const QString text = QString::fromStdString(root.lexically_normal().string());
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9/._-]*$"));
    // The leading slash in the pattern refuses relative and empty roots; blanks, quotes and "$"
    // are refused because script lines use the root unquoted.
    if (!plain.match(text).hasMatch())
        return fail("the system root " + root.string() +
                    " is not an absolute path of letters, digits and \"/._-\"");
    RootPrefix prefix;
    // Fixed paths begin with their own slash, so trailing ones are dropped here: "/tmp/root.1/" is
    // stored as "/tmp/root.1", and "/" as the empty text.
    prefix.text_ = text;
    while (prefix.text_.endsWith(QLatin1Char('/'))) prefix.text_.chop(1);
    return prefix;
}

// Inside single quotes the shell expands nothing, so the quote itself is the one character that
// needs care: the word is closed, an escaped quote is added and the word is opened again. Thus
// it's becomes 'it'\''s', and an empty text becomes '', still one word.
QString shellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString configDocument(const RootPrefix& root) { return configLines(root).join(QLatin1Char('\n')); }

// The result goes into the install script's here-document as it stands, with its paths already
// under the root, so it must not rely on rooted() to fill any marks.
QString launchdJob(const RootPrefix& root) {
    PlistWriter w;
    w.beginDict();
    w.key(QStringLiteral("Label"));
    // The scripts name this same label literally when they boot out, kickstart or look for the
    // job. A label changed only here would leave them acting on a job that does not exist.
    w.string(QString::fromLatin1(kDaemonLabel));
    w.key(QStringLiteral("ProgramArguments"));
    // Each argument is its own array element and launchd uses no shell, so the blank in
    // "Application Support" needs no quoting.
    w.stringArray({root.at(kRootDaemonCopy), QStringLiteral("-config"), root.at(kConfigFile)});
    w.key(QStringLiteral("RunAtLoad"));
    w.boolean(true);
    // launchd starts the daemon again whenever it exits. That is why the scripts boot the job out
    // and do not rely on killing the process.
    w.key(QStringLiteral("KeepAlive"));
    w.boolean(true);
    w.key(QStringLiteral("EnvironmentVariables"));
    // This dictionary is the value of the key just written; it needs its own endDict before the
    // next outer key, or the log paths would land among the environment variables.
    w.beginDict();
    w.key(QStringLiteral("PATH"));
    w.string(QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    w.endDict();
    // Both log files are named again in cleanupRemoval(), which deletes them on uninstall.
    w.key(QStringLiteral("StandardErrorPath"));
    w.string(root.at("/var/log/wardletd.err"));
    w.key(QStringLiteral("StandardOutPath"));
    w.string(root.at("/var/log/wardletd.log"));
    w.endDict();
    return w.finish();
}

// Assembles the script in three rooted pieces with the bundle path and the job between them. Under
// "set -e" a failing step ends the installation, so the steps that may fail without harm, such as
// booting out a job that is not loaded, end in "|| true". Old jobs are booted out first because
// launchd refuses to bootstrap a label that is already loaded.
QString installScript(const RootPrefix& root, const QString& wardletdPath) {
    QStringList lines{
        QStringLiteral("#!/bin/bash"),
        QStringLiteral("set -euo pipefail"),
        QString(),
        QStringLiteral("DATA_DIR=\"{R}/Library/Application Support/Wardlet\""),
        QStringLiteral("CONFIG=\"$DATA_DIR/config.json\""),
        QStringLiteral("PLIST=\"{R}/Library/LaunchDaemons/com.local.dunmarrow.service.plist\""),
        QString(),
        QStringLiteral("# 1. Stop any older/conflicting launchd jobs"),
        QStringLiteral("for label in com.local.dunmarrow.service com.local.dunmarrow.pf "
                       "local.wardlet-service local.wardlet-pf; do"),
        QStringLiteral("    {R}/bin/launchctl bootout \"system/$label\" >/dev/null 2>&1 || true"),
        QStringLiteral("done"),
        QStringLiteral("{R}/bin/rm -f {R}/Library/LaunchDaemons/com.local.dunmarrow.pf.plist"),
        QString(),
        QStringLiteral("# 2. Ensure data dir and default standalone config exist (preserve "
                       "existing user config)"),
        QStringLiteral("{R}/bin/mkdir -p \"$DATA_DIR\""),
        QStringLiteral("{R}/usr/sbin/chown root:wheel \"$DATA_DIR\""),
        QStringLiteral("{R}/bin/chmod 755 \"$DATA_DIR\""),
        QString(),
        QStringLiteral("if [ ! -f \"$CONFIG\" ]; then"),
        QStringLiteral("    {R}/bin/cat >\"$CONFIG\" <<'CFG_EOF'"),
    };
    // CFG_EOF must stand alone at the start of its line to end the here-document, and its quoted
    // opening keeps bash from expanding anything in the configuration. Owner and mode are set
    // after "fi", so a configuration kept from an earlier installation gets them as well.
    lines << configLines(root) << QStringLiteral("CFG_EOF") << QStringLiteral("fi")
          << QStringLiteral("{R}/usr/sbin/chown root:wheel \"$CONFIG\"")
          << QStringLiteral("{R}/bin/chmod 600 \"$CONFIG\"")
          << QString()
          // The job runs a root-owned copy, never the user's bundle.
          << QStringLiteral(
                 "# 3. Copy the bundled wardletd binary to a root-owned place and write "
                 "root LaunchDaemon pointing at the copy");
    // BUNDLED has to be assigned before these lines, since the copy reads it. The old helper is
    // removed before copying so that cp creates a new file instead of writing into the existing
    // one. The last line opens the here-document that the job text must follow directly.
    const QStringList copy{
        QStringLiteral("HELPER=\"{R}/Library/PrivilegedHelperTools/wardletd-daemon\""),
        QStringLiteral("{R}/bin/mkdir -p {R}/Library/PrivilegedHelperTools"),
        QStringLiteral("{R}/usr/sbin/chown root:wheel {R}/Library/PrivilegedHelperTools"),
        QStringLiteral("{R}/bin/chmod 755 {R}/Library/PrivilegedHelperTools"),
        QStringLiteral("{R}/bin/rm -f \"$HELPER\""),
        QStringLiteral("{R}/bin/cp \"$BUNDLED\" \"$HELPER\""),
        QStringLiteral("{R}/usr/sbin/chown root:wheel \"$HELPER\""),
        QStringLiteral("{R}/bin/chmod 755 \"$HELPER\""),
        QStringLiteral("{R}/bin/cat >\"$PLIST\" <<'PLIST_EOF'"),
    };
    // The first line closes the job's here-document, so it has to begin a line of its own. Owner
    // and mode come before the bootstrap because launchd rejects a system job file that is not
    // root's or that others can write. A failed bootstrap ends the script with an error, while a
    // failed kickstart is ignored.
    QStringList rest{
        QStringLiteral("PLIST_EOF"),
        QStringLiteral("{R}/usr/sbin/chown root:wheel \"$PLIST\""),
        QStringLiteral("{R}/bin/chmod 644 \"$PLIST\""),
        QString(),
        QStringLiteral("# 4. Bootstrap and start the daemon"),
        QStringLiteral("{R}/bin/launchctl bootstrap system \"$PLIST\""),
        QStringLiteral("{R}/bin/launchctl kickstart -k system/com.local.dunmarrow.service "
                       ">/dev/null 2>&1 || true"),
    };
    // The bundle path enters single-quoted only, past the root marks.
    return rooted(root, lines) + QStringLiteral("\nBUNDLED=") + shellQuoted(wardletdPath) +
           QLatin1Char('\n') + rooted(root, copy) + QLatin1Char('\n') + launchdJob(root) +
           QLatin1Char('\n') + rooted(root, rest);
}

// Without "set -e" the file removals run even if the job was not loaded. The configuration, the
// data directory and the logs stay, so a later installation finds the user's settings again.
QString stopScript(const RootPrefix& root) {
    return rooted(
        root, {
                  QStringLiteral("#!/bin/bash"),
                  QStringLiteral("set -u"),
                  QStringLiteral("{R}/bin/launchctl bootout system/com.local.dunmarrow.service "
                                 ">/dev/null 2>&1 || true"),
                  QStringLiteral(
                      "{R}/bin/rm -f {R}/Library/LaunchDaemons/com.local.dunmarrow.service.plist"),
                  QStringLiteral("{R}/bin/rm -f {R}/Library/PrivilegedHelperTools/wardletd-daemon"),
              });
}

}  // namespace wardlet::app::model

namespace wardlet::app::model {

namespace {

// Jobs are booted out before the processes are signalled, since launchd could otherwise restart
// them. The processes get an ordinary termination signal and one second before the kill signal.
// There is no "set -e", so one failed step does not keep the later ones from running.
QStringList cleanupBase() {
    // A pf.conf backup is copied back only if it does not mention com.local.dunmarrow itself;
    // otherwise the matching lines are deleted from the current file. The rules are reloaded after
    // that, so pf reads the restored text. In the DNS step, tail skips the heading that
    // networksetup prints and grep drops the disabled services, which are marked with an asterisk.
    return {
        QStringLiteral("#!/bin/bash"),
        QStringLiteral("set -u"),
        QString(),
        QStringLiteral("# 1. Stop background daemons and any lingering wardletd processes"),
        QStringLiteral("for label in com.local.dunmarrow.service com.local.dunmarrow.pf "
                       "local.wardlet-service local.wardlet-pf; do"),
        QStringLiteral("    {R}/bin/launchctl bootout \"system/$label\" >/dev/null 2>&1 || true"),
        QStringLiteral("done"),
        QStringLiteral("{R}/usr/bin/pkill -x wardletd-daemon >/dev/null 2>&1 || true"),
        QStringLiteral("{R}/usr/bin/pkill -x wardletd >/dev/null 2>&1 || true"),
        QStringLiteral("sleep 1"),
        QStringLiteral("{R}/usr/bin/pkill -9 -x wardletd-daemon >/dev/null 2>&1 || true"),
        QStringLiteral("{R}/usr/bin/pkill -9 -x wardletd >/dev/null 2>&1 || true"),
        QString(),
        QStringLiteral("# 2. Flush all Wardlet PF anchors and restore stock /etc/pf.conf"),
        QStringLiteral("for a in com.local.dunmarrow com.apple/com.local.dunmarrow "
                       "com.apple/wardlet local.mossgate; do"),
        QStringLiteral("    {R}/sbin/pfctl -a \"$a\" -F all >/dev/null 2>&1 || true"),
        QStringLiteral("done"),
        QStringLiteral("if [ -f {R}/etc/pf.conf.dunmarrow.bak ] && ! {R}/usr/bin/grep -q "
                       "'com\\.local\\.dunmarrow' {R}/etc/pf.conf.dunmarrow.bak 2>/dev/null; then"),
        QStringLiteral("    {R}/bin/cp {R}/etc/pf.conf.dunmarrow.bak {R}/etc/pf.conf"),
        QStringLiteral("    {R}/bin/chmod 644 {R}/etc/pf.conf"),
        QStringLiteral("    {R}/bin/rm -f {R}/etc/pf.conf.dunmarrow.bak"),
        QStringLiteral("elif {R}/usr/bin/grep -q 'com\\.local\\.dunmarrow' {R}/etc/pf.conf "
                       "2>/dev/null; then"),
        QStringLiteral("    {R}/usr/bin/sed -i '' '/com\\.local\\.dunmarrow/d' {R}/etc/pf.conf"),
        QStringLiteral("fi"),
        QStringLiteral("{R}/bin/rm -f {R}/etc/pf.anchors/com.local.dunmarrow "
                       "{R}/etc/pf-dunmarrow-anchor.conf {R}/etc/pf.conf.dunmarrow.bak"),
        QStringLiteral("{R}/sbin/pfctl -f {R}/etc/pf.conf >/dev/null 2>&1 || true"),
        QString(),
        QStringLiteral("# 3. Reset DNS on every active network service to automatic (DHCP) and "
                       "flush DNS cache"),
        QStringLiteral("{R}/usr/sbin/networksetup -listallnetworkservices 2>/dev/null | "
                       "{R}/usr/bin/tail -n +2 | {R}/usr/bin/grep -v '^\\*' | while IFS= read "
                       "-r s; do"),
        QStringLiteral("    [ -n \"$s\" ] && {R}/usr/sbin/networksetup -setdnsservers \"$s\" "
                       "Empty >/dev/null 2>&1 || true"),
        QStringLiteral("done"),
        QStringLiteral("{R}/usr/bin/dscacheutil -flushcache >/dev/null 2>&1 || true"),
        QStringLiteral("{R}/usr/bin/killall -HUP mDNSResponder >/dev/null 2>&1 || true"),
        QString(),
        QStringLiteral("# 4. Remove legacy root LaunchDaemon plists and legacy binary"),
        QStringLiteral("{R}/bin/rm -f {R}/Library/LaunchDaemons/com.local.dunmarrow.service.plist "
                       "{R}/Library/LaunchDaemons/com.local.dunmarrow.pf.plist "
                       "{R}/usr/local/bin/wardlet"),
        // The root-owned copy the job ran.
        QStringLiteral("{R}/bin/rm -f {R}/Library/PrivilegedHelperTools/wardletd-daemon"),
    };
}

// Kept apart from cleanupReceipts() so that the purge line can go between the two. The empty first
// line separates the step from the one before it.
QStringList cleanupRemoval() {
    return {
        QString(),
        QStringLiteral("# 5. Remove installed templates, logs, and installer package receipts"),
        QStringLiteral("{R}/bin/rm -rf {R}/usr/local/share/wardlet"),
        QStringLiteral("{R}/bin/rm -f {R}/var/log/wardletd.err {R}/var/log/wardletd.log "
                       "{R}/var/log/wardletd-pf.* {R}/var/log/dunmarrow-service.* "
                       "{R}/var/log/dunmarrow-pf.* {R}/var/log/wardlet-postinstall.log"),
    };
}

// Matches package identifiers in any letter case. Forgetting a receipt deletes no installed files,
// so the removal lines are still needed.
QStringList cleanupReceipts() {
    return {
        QStringLiteral("for id in $({R}/usr/sbin/pkgutil --pkgs 2>/dev/null | {R}/usr/bin/grep "
                       "-iE 'wardlet|dunmarrow' || true); do"),
        QStringLiteral("    {R}/usr/sbin/pkgutil --forget \"$id\" >/dev/null 2>&1 || true"),
        QStringLiteral("done"),
    };
}

// A run past the prompt proves nothing by itself: the script fails naming
// every job, process, anchor and pf.conf edit still in place.
QStringList cleanupLeftovers() {
    // Each finding is appended as ", " and its name, and "${left#, }" drops the first separator:
    // ", process wardletd, file X" is printed as "process wardletd, file X". Signal 0 only asks
    // whether a process exists. An anchor counts as left if either its nat or its filter rules
    // print anything.
    return {
        QString(),
        QStringLiteral("# Report what is still in place"),
        QStringLiteral("left=\"\""),
        QStringLiteral("for label in com.local.dunmarrow.service com.local.dunmarrow.pf "
                       "local.wardlet-service local.wardlet-pf; do"),
        QStringLiteral("    if {R}/bin/launchctl print \"system/$label\" >/dev/null 2>&1; then "
                       "left=\"$left, launchd job $label\"; fi"),
        QStringLiteral("done"),
        QStringLiteral("for p in wardletd-daemon wardletd; do"),
        QStringLiteral("    if {R}/usr/bin/pkill -0 -x \"$p\" >/dev/null 2>&1; then "
                       "left=\"$left, process $p\"; fi"),
        QStringLiteral("done"),
        QStringLiteral("for a in com.local.dunmarrow com.apple/com.local.dunmarrow "
                       "com.apple/wardlet local.mossgate; do"),
        QStringLiteral(
            "    if [ -n \"$({R}/sbin/pfctl -a \"$a\" -s nat 2>/dev/null)$({R}/sbin/pfctl -a "
            "\"$a\" -s rules 2>/dev/null)\" ]; then left=\"$left, pf anchor $a\"; fi"),
        QStringLiteral("done"),
        QStringLiteral("for f in {R}/etc/pf.anchors/com.local.dunmarrow "
                       "{R}/etc/pf-dunmarrow-anchor.conf; do"),
        QStringLiteral("    if [ -e \"$f\" ]; then left=\"$left, file $f\"; fi"),
        QStringLiteral("done"),
        QStringLiteral("if {R}/usr/bin/grep -q 'com\\.local\\.dunmarrow' {R}/etc/pf.conf "
                       "2>/dev/null; then left=\"$left, com.local.dunmarrow lines in "
                       "{R}/etc/pf.conf\"; fi"),
        QStringLiteral("if [ -n \"$left\" ]; then"),
        QStringLiteral("    echo \"Still in place: ${left#, }.\" >&2"),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
    };
}

// Deletes the app from a detached background shell after 1.5 seconds, so the script can return
// while the app that started it is still closing.
QStringList cleanupAppRemoval() {
    return {
        QString(),
        QStringLiteral("# 6. Remove /Applications/WardletD.app shortly after the app exits (fds "
                       "closed so osascript returns immediately)"),
        QStringLiteral("{R}/usr/bin/nohup {R}/bin/sh -c 'sleep 1.5; {R}/bin/rm -rf "
                       "{R}/Applications/WardletD.app {R}/Applications/Wardlet.app' </dev/null "
                       ">/dev/null 2>&1 &"),
    };
}

}  // namespace

// Restoring alone gives the base and the report; uninstalling adds the removal, the receipts and
// the app's deletion.
QString rootCleanupShellScript(const RootPrefix& root, bool uninstallApp, bool purgeData) {
    QStringList lines = cleanupBase();
    if (uninstallApp) {
        lines << cleanupRemoval();
        // Nested on purpose: purgeData without uninstallApp changes nothing, so a plain restore
        // keeps the data directory.
        if (purgeData)
            lines << QStringLiteral("{R}/bin/rm -rf \"{R}/Library/Application Support/Wardlet\"");
        lines << cleanupReceipts();
    }
    lines << cleanupLeftovers();
    // Must follow the report: its "exit 1" ends the script before this line, so the app stays
    // installed while anything is left in place.
    if (uninstallApp) lines << cleanupAppRemoval();
    return rooted(root, lines) + QLatin1Char('\n');
}

}  // namespace wardlet::app::model
