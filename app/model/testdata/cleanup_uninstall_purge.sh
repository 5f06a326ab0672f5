#!/bin/bash
set -u

# 1. Stop background daemons and any lingering wardletd processes
for label in com.local.dunmarrow.service com.local.dunmarrow.pf local.wardlet-service local.wardlet-pf; do
    /bin/launchctl bootout "system/$label" >/dev/null 2>&1 || true
done
/usr/bin/pkill -x wardletd-daemon >/dev/null 2>&1 || true
/usr/bin/pkill -x wardletd >/dev/null 2>&1 || true
sleep 1
/usr/bin/pkill -9 -x wardletd-daemon >/dev/null 2>&1 || true
/usr/bin/pkill -9 -x wardletd >/dev/null 2>&1 || true

# 2. Flush all Wardlet PF anchors and restore stock /etc/pf.conf
for a in com.local.dunmarrow com.apple/com.local.dunmarrow com.apple/wardlet local.mossgate; do
    /sbin/pfctl -a "$a" -F all >/dev/null 2>&1 || true
done
if [ -f /etc/pf.conf.dunmarrow.bak ] && ! /usr/bin/grep -q 'com\.local\.dunmarrow' /etc/pf.conf.dunmarrow.bak 2>/dev/null; then
    /bin/cp /etc/pf.conf.dunmarrow.bak /etc/pf.conf
    /bin/chmod 644 /etc/pf.conf
    /bin/rm -f /etc/pf.conf.dunmarrow.bak
elif /usr/bin/grep -q 'com\.local\.dunmarrow' /etc/pf.conf 2>/dev/null; then
    /usr/bin/sed -i '' '/com\.local\.dunmarrow/d' /etc/pf.conf
fi
/bin/rm -f /etc/pf.anchors/com.local.dunmarrow /etc/pf-dunmarrow-anchor.conf /etc/pf.conf.dunmarrow.bak
/sbin/pfctl -f /etc/pf.conf >/dev/null 2>&1 || true

# 3. Reset DNS on every active network service to automatic (DHCP) and flush DNS cache
/usr/sbin/networksetup -listallnetworkservices 2>/dev/null | /usr/bin/tail -n +2 | /usr/bin/grep -v '^\*' | while IFS= read -r s; do
    [ -n "$s" ] && /usr/sbin/networksetup -setdnsservers "$s" Empty >/dev/null 2>&1 || true
done
/usr/bin/dscacheutil -flushcache >/dev/null 2>&1 || true
/usr/bin/killall -HUP mDNSResponder >/dev/null 2>&1 || true

# 4. Remove legacy root LaunchDaemon plists and legacy binary
/bin/rm -f /Library/LaunchDaemons/com.local.dunmarrow.service.plist /Library/LaunchDaemons/com.local.dunmarrow.pf.plist /usr/local/bin/wardlet
/bin/rm -f /Library/PrivilegedHelperTools/wardletd-daemon

# 5. Remove installed templates, logs, and installer package receipts
/bin/rm -rf /usr/local/share/wardlet
/bin/rm -f /var/log/wardletd.err /var/log/wardletd.log /var/log/wardletd-pf.* /var/log/dunmarrow-service.* /var/log/dunmarrow-pf.* /var/log/wardlet-postinstall.log
/bin/rm -rf "/Library/Application Support/Wardlet"
for id in $(/usr/sbin/pkgutil --pkgs 2>/dev/null | /usr/bin/grep -iE 'wardlet|dunmarrow' || true); do
    /usr/sbin/pkgutil --forget "$id" >/dev/null 2>&1 || true
done

# Report what is still in place
left=""
for label in com.local.dunmarrow.service com.local.dunmarrow.pf local.wardlet-service local.wardlet-pf; do
    if /bin/launchctl print "system/$label" >/dev/null 2>&1; then left="$left, launchd job $label"; fi
done
for p in wardletd-daemon wardletd; do
    if /usr/bin/pkill -0 -x "$p" >/dev/null 2>&1; then left="$left, process $p"; fi
done
for a in com.local.dunmarrow com.apple/com.local.dunmarrow com.apple/wardlet local.mossgate; do
    if [ -n "$(/sbin/pfctl -a "$a" -s nat 2>/dev/null)$(/sbin/pfctl -a "$a" -s rules 2>/dev/null)" ]; then left="$left, pf anchor $a"; fi
done
for f in /etc/pf.anchors/com.local.dunmarrow /etc/pf-dunmarrow-anchor.conf; do
    if [ -e "$f" ]; then left="$left, file $f"; fi
done
if /usr/bin/grep -q 'com\.local\.dunmarrow' /etc/pf.conf 2>/dev/null; then left="$left, com.local.dunmarrow lines in /etc/pf.conf"; fi
if [ -n "$left" ]; then
    echo "Still in place: ${left#, }." >&2
    exit 1
fi

# 6. Remove /Applications/WardletD.app shortly after the app exits (fds closed so osascript returns immediately)
/usr/bin/nohup /bin/sh -c 'sleep 1.5; /bin/rm -rf /Applications/WardletD.app /Applications/Wardlet.app' </dev/null >/dev/null 2>&1 &
