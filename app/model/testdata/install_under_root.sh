#!/bin/bash
set -euo pipefail

DATA_DIR="/tmp/root.1/Library/Application Support/Wardlet"
CONFIG="$DATA_DIR/config.json"
PLIST="/tmp/root.1/Library/LaunchDaemons/com.local.dunmarrow.service.plist"

# 1. Stop any older/conflicting launchd jobs
for label in com.local.dunmarrow.service com.local.dunmarrow.pf local.wardlet-service local.wardlet-pf; do
    /tmp/root.1/bin/launchctl bootout "system/$label" >/dev/null 2>&1 || true
done
/tmp/root.1/bin/rm -f /tmp/root.1/Library/LaunchDaemons/com.local.dunmarrow.pf.plist

# 2. Ensure data dir and default standalone config exist (preserve existing user config)
/tmp/root.1/bin/mkdir -p "$DATA_DIR"
/tmp/root.1/usr/sbin/chown root:wheel "$DATA_DIR"
/tmp/root.1/bin/chmod 755 "$DATA_DIR"

if [ ! -f "$CONFIG" ]; then
    /tmp/root.1/bin/cat >"$CONFIG" <<'CFG_EOF'
{
  "mode": "standalone",
  "dns": "127.0.0.1:5300",
  "http": "127.0.0.1:8553",
  "data": "/tmp/root.1/Library/Application Support/Wardlet",
  "upstream": ["1.1.1.1:53", "9.9.9.9:53"],
  "sysdns": false,
  "pf": true,
  "pf-port": 5300,
  "retain-days": 30,
  "list-refresh": "24h"
}
CFG_EOF
fi
/tmp/root.1/usr/sbin/chown root:wheel "$CONFIG"
/tmp/root.1/bin/chmod 600 "$CONFIG"

# 3. Copy the bundled wardletd binary to a root-owned place and write root LaunchDaemon pointing at the copy
BUNDLED='/Applications/WardletD.app/Contents/MacOS/wardletd-daemon'
HELPER="/tmp/root.1/Library/PrivilegedHelperTools/wardletd-daemon"
/tmp/root.1/bin/mkdir -p /tmp/root.1/Library/PrivilegedHelperTools
/tmp/root.1/usr/sbin/chown root:wheel /tmp/root.1/Library/PrivilegedHelperTools
/tmp/root.1/bin/chmod 755 /tmp/root.1/Library/PrivilegedHelperTools
/tmp/root.1/bin/rm -f "$HELPER"
/tmp/root.1/bin/cp "$BUNDLED" "$HELPER"
/tmp/root.1/usr/sbin/chown root:wheel "$HELPER"
/tmp/root.1/bin/chmod 755 "$HELPER"
/tmp/root.1/bin/cat >"$PLIST" <<'PLIST_EOF'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>Label</key>
    <string>com.local.dunmarrow.service</string>
    <key>ProgramArguments</key>
    <array>
        <string>/tmp/root.1/Library/PrivilegedHelperTools/wardletd-daemon</string>
        <string>-config</string>
        <string>/tmp/root.1/Library/Application Support/Wardlet/config.json</string>
    </array>
    <key>RunAtLoad</key>
    <true/>
    <key>KeepAlive</key>
    <true/>
    <key>EnvironmentVariables</key>
    <dict>
        <key>PATH</key>
        <string>/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin</string>
    </dict>
    <key>StandardErrorPath</key>
    <string>/tmp/root.1/var/log/wardletd.err</string>
    <key>StandardOutPath</key>
    <string>/tmp/root.1/var/log/wardletd.log</string>
</dict>
</plist>
PLIST_EOF
/tmp/root.1/usr/sbin/chown root:wheel "$PLIST"
/tmp/root.1/bin/chmod 644 "$PLIST"

# 4. Bootstrap and start the daemon
/tmp/root.1/bin/launchctl bootstrap system "$PLIST"
/tmp/root.1/bin/launchctl kickstart -k system/com.local.dunmarrow.service >/dev/null 2>&1 || true