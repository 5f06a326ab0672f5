# Shared harness of the DNS benchmarks (bench/dns/run, bench/daemon/run), sourced.
#
# A benchmark script runs twice: outside, `bench_prepare` installs what is missing
# and `bench_enter_netns` re-runs the script in a private network namespace with
# only lo up; inside, `bench_netns_init` makes the work dir and the cleanup. All
# traffic stays on loopback: nsd answers a wildcard zone as the upstream, dnsperf
# pinned to its own cores is the load, the servers are pinned to SERVER_CPUS.
#
# The script sets bench_name (for messages) before sourcing; the functions use
# $work, the pids array and the addr_of / pid_of maps that bench_netns_init makes.

log() { echo "[bench] $*" >&2; }
die() { echo "$bench_name: $*" >&2; exit 1; }

# ---------------------------------------------------------------- outside the namespace
bench_prepare() {  # extra "command=package" pairs...
  [ "$(id -u)" -eq 0 ] || die "needs root (network namespace, port 53, apt-get)"
  local -A pkg_of=([dnsperf]=dnsperf [unbound]=unbound [dnsdist]=dnsdist [nsd]=nsd
                   [unshare]=util-linux [taskset]=util-linux [ip]=iproute2 [python3]=python3)
  local pair missing=() cmd
  for pair in "$@"; do pkg_of[${pair%%=*}]=${pair#*=}; done
  for cmd in "${!pkg_of[@]}"; do
    command -v "$cmd" >/dev/null 2>&1 || missing+=("${pkg_of[$cmd]}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    # policy-rc.d keeps the packages' services from starting on the host.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 ||
      { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2; }
  fi
}

bench_in_netns() {  # script: runs it inside a fresh network namespace; its status
  # Raised priority keeps other work on this machine (builds) from skewing the figures.
  nice -n -20 unshare -n -- "$1" --in-netns
}

bench_enter_netns() {  # script: re-runs it inside a fresh network namespace, then exits
  bench_in_netns "$1"
  exit $?
}

# ------------------------------------------------------------------ inside the namespace
pids=()
declare -A pid_of=() addr_of=()
upstream_ip=127.0.0.53

bench_netns_init() {  # work dir prefix
  ip link set lo up
  work="$(mktemp -d "/tmp/$1.XXXXXX")"
  trap bench_cleanup EXIT
}

# KEEP_FAILED_WORK=1 keeps the work dir (databases, server output) of a run that
# failed, or that a script marked with bench_keep_work=1, to look into the files
# the failure left.
bench_cleanup() {
  local rc=$? p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if { [ "$rc" -ne 0 ] || [ -n "${bench_keep_work:-}" ]; } && [ -n "${KEEP_FAILED_WORK:-}" ]; then
    echo "$bench_name: work dir kept at $work (status $rc)" >&2
  else
    rm -rf "$work"
  fi
}

cpu_list() {  # "4-7,9" -> "4 5 6 7 9"
  local part out=() parts
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then out+=($(seq "${part%-*}" "${part#*-}")); else out+=("$part"); fi
  done
  echo "${out[@]}"
}
load_procs() { cpu_list "$1" | wc -w; }

# --- upstream: nsd with a wildcard zone, so every generated name has an answer
# (its own name space, not a reserved test domain that a server may refuse to forward)
write_nsd_conf() {  # procs
  cat >"$work/bench.example.zone" <<'EOF'
$ORIGIN bench.example.
$TTL 3600
@   IN SOA ns.bench.example. admin.bench.example. 1 3600 600 86400 3600
@   IN NS  ns
ns  IN A   127.0.0.53
*   IN A   192.0.2.1
EOF
  cat >"$work/nsd.conf" <<EOF
server:
  ip-address: $upstream_ip
  port: 53
  server-count: $1
  reuseport: yes
  username: ""
  chroot: ""
  zonesdir: "$work"
  database: ""
  zonelistfile: "$work/nsd.zonelist"
  xfrdfile: "$work/nsd.xfrd"
  pidfile: "$work/nsd.pid"
  logfile: "$work/nsd.log"
  verbosity: 0
  do-ip6: no
  # response rate limiting would drop most of a benchmark's answers
  rrl-ratelimit: 0
  rrl-whitelist-ratelimit: 0
  receive-buffer-size: 8388608
  send-buffer-size: 8388608
remote-control:
  control-enable: no
zone:
  name: bench.example
  zonefile: bench.example.zone
EOF
}

# --- peers, configured alike: caching forwarders, $threads threads, 8 MiB buffers
write_unbound_conf() {  # addr threads [file of extra server: lines]
  {
    cat <<EOF
server:
  num-threads: $2
  interface: $1
  port: 53
  so-reuseport: yes
  so-rcvbuf: 8m
  so-sndbuf: 8m
  do-ip6: no
  username: ""
  chroot: ""
  directory: "$work"
  pidfile: "$work/unbound.pid"
  use-syslog: no
  logfile: "$work/unbound.log"
  verbosity: 0
  module-config: "iterator"
  do-not-query-localhost: no
  access-control: 127.0.0.0/8 allow
  msg-cache-size: 256m
  rrset-cache-size: 512m
  msg-cache-slabs: $2
  rrset-cache-slabs: $2
  infra-cache-slabs: $2
  key-cache-slabs: $2
  num-queries-per-thread: 4096
  outgoing-range: 8192
  qname-minimisation: no
  minimal-responses: yes
  prefetch: no
EOF
    [ -n "${3:-}" ] && echo "  include: \"$3\""
    cat <<EOF
remote-control:
  control-enable: no
forward-zone:
  name: "."
  forward-addr: $upstream_ip@53
EOF
  } >"$work/unbound.conf"
}

write_dnsdist_conf() {  # addr threads [lua file run before the pool is set up]
  {
    echo "setSecurityPollSuffix('')"
    echo "setUDPSocketBufferSizes(8388608, 8388608)"
    # one UDP listener thread per worker, sharing the port
    echo "setLocal('$1:53', {reusePort=true})"
    for _ in $(seq 2 "$2"); do echo "addLocal('$1:53', {reusePort=true})"; done
    echo "setMaxUDPOutstanding(65535)"
    # one backend entry per worker, each with its own socket to the upstream
    for _ in $(seq 1 "$2"); do
      echo "newServer({address='$upstream_ip:53', checkName='bench.example.', checkType='SOA'})"
    done
    [ -n "${3:-}" ] && echo "dofile('$3')"
    echo "pc = newPacketCache(${DNSDIST_CACHE_ENTRIES:-4000000}, {maxTTL=86400, numberOfShards=$2})"
    echo "getPool(''):setCache(pc)"
  } >"$work/dnsdist.conf"
}

write_pdns_conf() {  # addr threads [RPZ zone file]
  {
    cat <<EOF
local-address=$1
local-port=53
threads=$2
reuseport=yes
pdns-distributes-queries=no
forward-zones-recurse=.=$upstream_ip:53
dnssec=off
allow-from=127.0.0.0/8
max-cache-entries=4000000
max-packetcache-entries=4000000
socket-dir=$work
daemon=no
write-pid=no
quiet=yes
disable-syslog=yes
security-poll-suffix=
EOF
    if [ -n "${3:-}" ]; then
      echo "lua-config-file=$work/pdns.lua"
      echo "rpzFile('$3', {policyName='bench'})" >"$work/pdns.lua"
    fi
  } >"$work/recursor.conf"
}

# --- processes
start() {  # name cpus command...: starts a daemon pinned to cpus, remembers its pid
  local name=$1 cpus=$2; shift 2
  taskset -c "$cpus" "$@" >>"$work/$name.out" 2>&1 &
  pids+=($!)
  pid_of[$name]=$!
}

wait_answers() {  # addr name: until one query is answered
  local i
  for i in $(seq 1 100); do
    if echo "w0.bench.example A" | dnsperf -s "$1" -n 1 -t 1 2>/dev/null | grep -q 'Queries completed: *1 '; then return 0; fi
    sleep 0.2
  done
  cat "$work/$2.out" >&2
  die "$2 on $1 does not answer"
}

start_upstream() {  # cpus
  write_nsd_conf "$(load_procs "$1")"
  start nsd "$1" nsd -d -c "$work/nsd.conf"
  sleep 0.5
  wait_answers "$upstream_ip" nsd
}

# --- measurements
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# "tid ticks" for each thread of a process
thread_ticks() { for t in /proc/"$1"/task/*; do awk '{ print $1, $14 + $15 }' "$t/stat" 2>/dev/null || true; done; }
# The /proc/stat lines (cpuN user nice system idle iowait irq softirq steal) of cpus
# (default: the server cores)
core_stats() { local c; for c in $(cpu_list "${1:-$SERVER_CPUS}"); do grep "^cpu$c " /proc/stat; done; }
# "idle% steal%" of the server cores between two core_stats snapshots
core_idle_steal() {
  awk 'FNR == NR { for (i = 2; i <= 9; i++) a[$1, i] = $i; next }
       { t = 0; for (i = 2; i <= 9; i++) t += $i - a[$1, i]; idle += $5 - a[$1, 5]; steal += $9 - a[$1, 9]; tot += t }
       END { printf "%.0f %.0f", idle / tot * 100, steal / tot * 100 }' "$1" "$2"
}
rss_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# "stolen total" cpu ticks of the whole machine, then the share stolen since such a mark
steal_mark() { awk '/^cpu / { print $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }' /proc/stat; }
steal_since() {
  awk -v s0="${1% *}" -v t0="${1#* }" \
    '/^cpu / { printf "%.0f", ($9 - s0) / ($2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 - t0) * 100 }' /proc/stat
}

# run_load out addr cpus seconds source extra...: one dnsperf per load cpu, each
# with its own sockets; results go to $out.dnsperf.<n>. The source is a file every
# process reads, a prefix of per-process files (<prefix>_<n>.txt), or the name of a
# shell function that writes process n's queries to its output (dnsperf reads them
# from its input: names that must never repeat, such as cache misses).
run_load() {
  local out=$1 addr=$2 cpus=$3 secs=$4 files=$5; shift 5
  local n=0 cpu file lp=()
  for cpu in $(cpu_list "$cpus"); do
    if declare -F "$files" >/dev/null; then
      # the writer runs on the load cores too; it ends on a broken pipe when dnsperf is done
      { (taskset -cp "$cpus" "$BASHPID" >/dev/null && "$files" "$n") |
          taskset -c "$cpu" dnsperf -s "$addr" -l "$secs" -c 16 -T 1 "$@" >"$out.dnsperf.$n" 2>&1 || true; } &
    else
      if [ -f "$files" ]; then file=$files; else file="${files}_$n.txt"; fi
      taskset -c "$cpu" dnsperf -s "$addr" -d "$file" -l "$secs" -c 16 -T 1 "$@" >"$out.dnsperf.$n" 2>&1 &
    fi
    lp+=($!)
    n=$((n + 1))
  done
  wait "${lp[@]}"
}

# run_load1 out addr cpus seconds source extra...: one dnsperf over all the load cpus,
# its clients and threads given in extra (-c, -T); the source as for run_load.
run_load1() {
  local out=$1 addr=$2 cpus=$3 secs=$4 src=$5; shift 5
  if declare -F "$src" >/dev/null; then
    { (taskset -cp "$cpus" "$BASHPID" >/dev/null && "$src" 0) |
        taskset -c "$cpus" dnsperf -s "$addr" -l "$secs" "$@" >"$out.dnsperf.0" 2>&1 || true; }
  else
    taskset -c "$cpus" dnsperf -s "$addr" -d "$src" -l "$secs" "$@" >"$out.dnsperf.0" 2>&1
  fi
}

# "qps lost% cpu% rcode completed" of one run_load: the sum over the dnsperf
# processes, the share of queries lost, the server's cpu use (100 = one core), the
# main rcode and the number of answers.
summarise() {  # out ticks_before ticks_after seconds
  python3 - "$@" <<'PY'
import glob, os, re, sys
out, t0, t1, secs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
qps = sent = lost = done = 0.0
codes = {}
for f in glob.glob(out + ".dnsperf.*"):
    text = open(f).read()
    m = re.search(r"Queries per second:\s+([\d.]+)", text)
    if not m:
        sys.exit(f"no dnsperf statistics in {f}:\n{text}")
    qps += float(m.group(1))
    sent += float(re.search(r"Queries sent:\s+(\d+)", text).group(1))
    lost += float(re.search(r"Queries lost:\s+(\d+)", text).group(1))
    done += float(re.search(r"Queries completed:\s+(\d+)", text).group(1))
    for code, n in re.findall(r"([A-Z]+) (\d+) \(", re.search(r"Response codes:(.*)", text).group(1)):
        codes[code] = codes.get(code, 0) + int(n)
cpu = (t1 - t0) / os.sysconf("SC_CLK_TCK") / secs * 100
top = max(codes, key=codes.get) if codes else "-"
print(f"{qps:.0f} {lost / sent * 100 if sent else 0:.2f} {cpu:.0f} {top} {done:.0f}")
PY
}

# The busiest threads' cpu% during a run, e.g. "97,95,60,12": shows whether the
# work spread over the workers or one thread was the limit.
busiest_threads() {  # out seconds
  awk -v hz="$(getconf CLK_TCK)" -v secs="$2" '
    FNR == NR { before[$1] = $2; next }
    { d = $2 - before[$1]; if (d > 0) print d / hz / secs * 100 }' "$1.threads0" "$1.threads1" |
    sort -rn | head -6 | awk '{ printf "%s%.0f", (NR > 1 ? "," : ""), $1 } END { if (NR == 0) printf "-" }'
}

# measure scenario round server cpus source extra...: one timed run of RUN_SECONDS
# against addr_of[server], appending to $results
#   "scenario server round qps lost% cpu% rcode answers busiest idle% steal% load [load_idle%]"
# (load: the machine's 1-minute load average at the end; load_idle%: the idle share
# of the load cores, only with LOAD_FN=run_load1). LOAD_FN picks the load: run_load
# (one dnsperf per load cpu, the default) or run_load1.
measure() {
  local scenario=$1 round=$2 server=$3 cpus=$4 files=$5; shift 5
  local pid=${pid_of[$server]} out="$work/run_${scenario}_${round}_$server" t0 t1 sum busy cores extra=""
  t0=$(cpu_ticks "$pid")
  thread_ticks "$pid" >"$out.threads0"
  core_stats >"$out.cores0"
  core_stats "$cpus" >"$out.load0"
  "${LOAD_FN:-run_load}" "$out" "${addr_of[$server]}" "$cpus" "$RUN_SECONDS" "$files" "$@"
  t1=$(cpu_ticks "$pid")
  thread_ticks "$pid" >"$out.threads1"
  core_stats >"$out.cores1"
  core_stats "$cpus" >"$out.load1"
  sum=$(summarise "$out" "$t0" "$t1" "$RUN_SECONDS")
  busy=$(busiest_threads "$out" "$RUN_SECONDS")
  cores=$(core_idle_steal "$out.cores0" "$out.cores1")
  [ "${LOAD_FN:-run_load}" = run_load1 ] && extra=" $(core_idle_steal "$out.load0" "$out.load1" | cut -d' ' -f1)"
  echo "$scenario $server $round $sum $busy $cores $(cut -d' ' -f1 /proc/loadavg)$extra" >>"$results"
  log "$scenario#$round $server: qps lost% cpu% rcode answers = $sum; busiest threads% $busy; server cores idle% steal% $cores; load $(load_average)"
}

# The median qps of a scenario's runs of a server in $results (0 when none).
median_qps() {  # scenario server
  awk -v sc="$1" -v s="$2" '$1 == sc && $2 == s { print $4 }' "$results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print 0 }'
}
