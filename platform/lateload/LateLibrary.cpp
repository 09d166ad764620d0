#include "platform/lateload/LateLibrary.h"

#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace plix::late {

bool bound(const Library& library) { return __atomic_load_n(&library.handle, __ATOMIC_ACQUIRE) != nullptr; }

}  // namespace plix::late

namespace {

[[noreturn]] void unusable(const char* soname, const char* what) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, soname, what);
    std::fflush(stderr);
    std::_Exit(127);
}

}  // namespace

extern "C" void* plix_late_bind(plix::late::Library* library, std::size_t index) {
    // One binding at a time: two threads making their first calls at once bind the library once.
    static std::mutex binding;
    std::lock_guard lock(binding);
    if (!library->handle) {
        void* handle = ::dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) unusable(library->soname, ::dlerror());
        for (std::size_t i = 0; i < library->count; ++i) {
            ::dlerror();
            void* function = ::dlsym(handle, library->names[i]);
            if (!function) {
                const char* error = ::dlerror();
                unusable(library->soname, error ? error : library->names[i]);
            }
            // A thread calling meanwhile jumps through either the stub (and waits here) or the function.
            __atomic_store_n(&library->table[i], function, __ATOMIC_RELEASE);
        }
        __atomic_store_n(&library->handle, handle, __ATOMIC_RELEASE);
    }
    return __atomic_load_n(&library->table[index], __ATOMIC_ACQUIRE);
}
