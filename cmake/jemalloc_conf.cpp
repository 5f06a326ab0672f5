// jemalloc's settings for the binaries that link it, read once at its start.
//
// - background_thread: a jemalloc thread hands freed pages back to the kernel.
//   Without it an arena purges only when its own threads allocate again, so
//   the pages that a burst (the list rebuild, a wave of cache misses) freed
//   stay resident for as long as those threads sit idle.
// - dirty_decay_ms: freed pages go back within about a second instead of ten;
//   the answer path reuses what it frees at once, so only bursts pay for it.
// - narenas: four arenas instead of four per core. Every arena keeps its own
//   partly used pages of each size class; the threads' caches take the hot
//   path's allocations, so more arenas only hold more such pages (3 MB less
//   resident after the DNS benchmark, no change in its rates).
// The name and type are the ones jemalloc looks for.
extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,narenas:4";
}
