#pragma once

// Counts heap allocations made by the thread that armed the counter, so that an audio path can
// be checked for allocations while other threads (loaders, timers) allocate freely.
//
// It replaces the global operator new and delete: include it in exactly one source file of a
// test executable.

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

void* operator new (std::size_t size)
{
    if (allocation_counter::counting)
        ++allocation_counter::allocations;

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
