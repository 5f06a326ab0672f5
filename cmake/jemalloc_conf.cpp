// jemalloc's settings for the binaries that link it, read once at its start.
//
// - dirty_decay_ms 0: freed pages go back to the kernel at once. By default an
//   arena keeps them for ten seconds and purges only when its own threads
//   allocate again, so the pages that a burst freed (the list rebuild, a wave
//   of cache misses) stayed resident for as long as those threads sat idle:
//   47 MB after the DNS benchmark. The answer path reuses what it frees from
//   the threads' caches, so only bursts pay for it. (jemalloc's background
//   purging thread would do the same later, but with it the daemon sometimes
//   took more than 30 s to exit.)
// - narenas: four arenas instead of four per core. Every arena keeps its own
//   partly used pages of each size class; the threads' caches take the hot
//   path's allocations, so more arenas only hold more such pages (3 MB less
//   resident after the DNS benchmark, no change in its rates).
// The name and type are the ones jemalloc looks for.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:0,narenas:4";
}
