#include "textfile_kernels.h"

#include "textfile_kernels_shared.h"

#include <windows.h>

#include <atomic>

namespace {

constexpr char SCALAR_VARIABLE[] = "BRINDLECAST_TEXTFILE_SCALAR";

bool ScalarRequested() {
    char value[8];
    const DWORD n = GetEnvironmentVariableA(SCALAR_VARIABLE, value, sizeof value);
    return n > 0 && !(n == 1 && value[0] == '0');
}

// Asked once per process; the answer never changes while it runs.
const TextKernels* ChosenAtStart() {
    static const TextKernels* const chosen =
        TextKernelsSse2Available() && !ScalarRequested() ? &SSE2_KERNELS : &SCALAR_KERNELS;
    return chosen;
}

} // namespace

std::atomic<const TextKernels*> text_kernels_detail::current{nullptr};

bool TextKernelsSse2Available() {
    static const bool available = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
    return available;
}

const TextKernels& text_kernels_detail::ChooseAtFirstUse() {
    const TextKernels* k = ChosenAtStart();
    current.store(k, std::memory_order_release);
    return *k;
}

void ForceScalarTextKernels(bool scalar) {
    text_kernels_detail::current.store(scalar ? &SCALAR_KERNELS : ChosenAtStart(),
                                       std::memory_order_release);
}
