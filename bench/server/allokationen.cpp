/*
 * Replaces the global operator new and delete, so that an allocation raises a process-wide count
 * and a count of the calling thread before the memory is fetched. The throwing forms go straight
 * to holen, while the nothrow forms turn its std::bad_alloc into nullptr. Each delete ends in
 * std::free, which is right for malloc and aligned_alloc memory alike. The counts are never reset,
 * so a caller reads them before and after a piece of work and takes the difference.
 */
#include "allokationen.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace talvor::bench {
namespace {

// Relaxed order is enough: fetch_add loses no increment, and no other data is published through
// this number.
std::atomic<uint64_t> gezaehlt{0};
thread_local uint64_t diesesFadens = 0;

void* holen(std::size_t n, std::size_t ausrichtung) {
  // Counted before the attempt, so an allocation that then fails is in the numbers too.
  gezaehlt.fetch_add(1, std::memory_order_relaxed);
  ++diesesFadens;
  // malloc(0) may return null, which would be thrown below as out of memory, but operator new owes
  // a non-null pointer for size 0 as well.
  if (n == 0) n = 1;
  // The plain forms pass 0 and so take malloc. aligned_alloc gets the size rounded up to a
  // multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 = 128.
  void* p = ausrichtung <= alignof(std::max_align_t)
                ? std::malloc(n)
                : std::aligned_alloc(ausrichtung, (n + ausrichtung - 1) / ausrichtung * ausrichtung);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

uint64_t allokationen() { return gezaehlt.load(std::memory_order_relaxed); }
uint64_t allokationenDiesesFadens() { return diesesFadens; }

}  // namespace talvor::bench

void* operator new(std::size_t n) { return talvor::bench::holen(n, 0); }
void* operator new[](std::size_t n) { return talvor::bench::holen(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return talvor::bench::holen(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return talvor::bench::holen(n, static_cast<std::size_t>(a));
}
// The nothrow forms too: the library's own (from the sanitizer, say) would hand out memory that
// the replaced delete below frees with a mismatch.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // The function is noexcept, so an exception leaving it would end the process.
  try {
    return talvor::bench::holen(n, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return talvor::bench::holen(n, static_cast<std::size_t>(a));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
