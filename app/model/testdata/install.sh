#!/bin/bash
set -euo pipefail

DATA_DIR="/Library/Application Support/Wardlet"
CONFIG="$DATA_DIR/config.json"
PLIST="/Library/LaunchDaemons/com.local.dunmarrow.service.plist"

# 1. Stop any older/conflicting launchd jobs
for label in com.local.dunmarrow.service com.local.dunmarrow.pf local.wardlet-service local.wardlet-pf; do
    /bin/launchctl bootout "system/$label" >/dev/null 2>&1 || true
done
/bin/rm -f /Library/LaunchDaemons/com.local.dunmarrow.pf.plist

# 2. Ensure data dir and default standalone config exist (preserve existing user config)
/bin/mkdir -p "$DATA_DIR"
/usr/sbin/chown root:wheel "$DATA_DIR"
/bin/chmod 755 "$DATA_DIR"

if [ ! -f "$CONFIG" ]; then
    /bin/cat >"$CONFIG" <<'CFG_EOF'
{
  "mode": "standalone",
  "dns": "127.0.0.1:5300",
  "http": "127.0.0.1:8553",
  "data": "/Library/Application Support/Wardlet",
  "upstream": ["1.1.1.1:53", "9.9.9.9:53"],
  "sysdns": false,
  "pf": true,
  "pf-port": 5300,
  "retain-days": 30,
  "list-refresh": "24h"
}
CFG_EOF
fi
/usr/sbin/chown root:wheel "$CONFIG"
/bin/chmod 600 "$CONFIG"

# 3. Copy the bundled wardletd binary to a root-owned place and write root LaunchDaemon pointing at the copy
BUNDLED='/Applications/WardletD.app/Contents/MacOS/wardletd-daemon'
HELPER="/Library/PrivilegedHelperTools/wardletd-daemon"
/bin/mkdir -p /Library/PrivilegedHelperTools
/usr/sbin/chown root:wheel /Library/PrivilegedHelperTools
/bin/chmod 755 /Library/PrivilegedHelperTools
/bin/rm -f "$HELPER"
/bin/cp "$BUNDLED" "$HELPER"
/usr/sbin/chown root:wheel "$HELPER"
/bin/chmod 755 "$HELPER"
/bin/cat >"$PLIST" <<'PLIST_EOF'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>Label</key>
    <string>com.local.dunmarrow.service</string>
    <key>ProgramArguments</key>
    <array>
        <string>/Library/PrivilegedHelperTools/wardletd-daemon</string>
        <string>-config</string>
        <string>/Library/Application Support/Wardlet/config.json</string>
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
    <string>/var/log/wardletd.err</string>
    <key>StandardOutPath</key>
    <string>/var/log/wardletd.log</string>
</dict>
</plist>
PLIST_EOF
/usr/sbin/chown root:wheel "$PLIST"
/bin/chmod 644 "$PLIST"

# 4. Bootstrap and start the daemon
/bin/launchctl bootstrap system "$PLIST"
/bin/launchctl kickstart -k system/com.local.dunmarrow.service >/dev/null 2>&1 || true