// jemalloc's settings for the binaries that link it, read once at its start.
//
// - dirty_decay_ms 1000: freed pages stay for about a second before they go
//   back to the kernel, so the next burst of the same kind (a wave of TLS
//   handshakes, each allocating and freeing ~100 KB of record and stream
//   buffers; a wave of cache misses) reuses them instead of faulting in and
//   zeroing fresh ones after a madvise of the last burst's. An arena purges
//   only when its own threads allocate again, so the daemon asks every arena
//   to decay once a second (base::decayUnusedPages): a burst's pages do not
//   stay resident while the threads that freed them sit idle. (jemalloc's
//   background purging thread would do the same, but with it the daemon
//   sometimes took more than 30 s to exit.)
// - muzzy_decay_ms 0: decayed pages go back at once rather than lazily, so
//   the resident figure shows what the daemon holds.
// - narenas: four arenas instead of four per core. Every arena keeps its own
//   partly used pages of each size class; the threads' caches take the hot
//   path's allocations, so more arenas only hold more such pages (3 MB less
//   resident after the DNS benchmark, no change in its rates).
// The name and type are the ones jemalloc looks for.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:4";
}
