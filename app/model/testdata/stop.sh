#!/bin/bash
set -u
/bin/launchctl bootout system/com.local.dunmarrow.service >/dev/null 2>&1 || true
/bin/rm -f /Library/LaunchDaemons/com.local.dunmarrow.service.plist
/bin/rm -f /Library/PrivilegedHelperTools/wardletd-daemon