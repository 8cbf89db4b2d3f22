// A second launch without the front end: loads the test application's shell
// module straight away, so the hand-off happens in the single-instance
// extension after the toolkit, the web engine and the context are set up.
// Only for comparison in handoff_bench.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

int main() {
    const char* module = std::getenv("LV_BENCH_MODULE");
    void* handle = module ? dlopen(module, RTLD_LAZY | RTLD_GLOBAL) : nullptr;
    auto* run =
        handle ? reinterpret_cast<void (*)()>(dlsym(handle, "lumevarde_testapp_main")) : nullptr;
    if (!run) {
        std::fprintf(stderr, "cannot load %s\n", module ? module : "(LV_BENCH_MODULE unset)");
        return 1;
    }
    run();
    return 0;
}
