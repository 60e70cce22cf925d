// Heap growth hook of the C library. Nothing in our own code allocates.
#include <cerrno>
#include <cstdint>
#include <sys/types.h>

extern "C" {
extern char end; // first byte above .bss, from the linker script
caddr_t _sbrk(int incr);
caddr_t p_sbrk_below(int incr, char* stack_ptr);
}

namespace {
char* heap_end = nullptr; // the program break; null until the first call
} // namespace

// The break may grow up to the caller's stack pointer, equality allowed; addresses compare
// unsigned.
extern "C" caddr_t p_sbrk_below(int incr, char* stack_ptr) {
    if (heap_end == nullptr) heap_end = &end;
    char* const prev = heap_end;
    const uintptr_t next = reinterpret_cast<uintptr_t>(prev) + static_cast<uintptr_t>(incr);
    if (next > reinterpret_cast<uintptr_t>(stack_ptr)) {
        errno = ENOMEM;
        return reinterpret_cast<caddr_t>(-1);
    }
    heap_end = reinterpret_cast<char*>(next);
    return prev;
}

// Takes the stack pointer before anything is pushed, so the limit is exactly the caller's live
// stack pointer.
extern "C" __attribute__((naked)) caddr_t _sbrk([[maybe_unused]] int incr) {
    asm volatile("mov r1, sp\n\t"
                 "b p_sbrk_below");
}
