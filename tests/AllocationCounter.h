#pragma once

// Counts heap allocations made by the thread that armed the counter, so that an audio path can
// be checked for allocations while other threads (loaders, timers) allocate freely.
//
// It replaces the global operator new and delete, and wraps malloc, calloc and realloc (the
// framework's buffers allocate through them): include it in exactly one source file of a test
// executable, and link that executable with zentrova_count_allocations().

#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_counter
{
    inline thread_local bool counting = false;
    inline std::atomic<int> allocations { 0 };
}

/** Arms the count on this thread for its lifetime. */
struct CountAllocations
{
    CountAllocations() { allocation_counter::allocations = 0; allocation_counter::counting = true; }
    ~CountAllocations() { allocation_counter::counting = false; }
    int count() const { return allocation_counter::allocations.load(); }
};

extern "C"
{
    void* __real_malloc (std::size_t);
    void* __real_calloc (std::size_t, std::size_t);
    void* __real_realloc (void*, std::size_t);

    void* __wrap_malloc (std::size_t size)
    {
        if (allocation_counter::counting)
            ++allocation_counter::allocations;

        return __real_malloc (size);
    }

    void* __wrap_calloc (std::size_t count, std::size_t size)
    {
        if (allocation_counter::counting)
            ++allocation_counter::allocations;

        return __real_calloc (count, size);
    }

    void* __wrap_realloc (void* p, std::size_t size)
    {
        if (allocation_counter::counting)
            ++allocation_counter::allocations;

        return __real_realloc (p, size);
    }
}

void* operator new (std::size_t size)
{
    if (allocation_counter::counting)
        ++allocation_counter::allocations;

    if (auto* p = __real_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

// The library's temporary buffers (std::stable_sort's) come from the nothrow form: replaced
// too, so that what it allocates is counted and released by the same allocator.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (allocation_counter::counting)
        ++allocation_counter::allocations;

    return __real_malloc (size == 0 ? 1 : size);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
