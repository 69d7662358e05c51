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

// Asked once per process; the answer never changes while it runs. Constant-initialised, not a
// function's static: the runtime guards the first use of such a static with a lock of its own
// that an unloaded module never gives back.
std::atomic<const TextKernels*> chosenAtStart{nullptr};

const TextKernels* ChosenAtStart() {
    const TextKernels* chosen = chosenAtStart.load(std::memory_order_acquire);
    if (chosen != nullptr)
        return chosen;
    const TextKernels* const asked =
        TextKernelsSse2Available() && !ScalarRequested() ? &SSE2_KERNELS : &SCALAR_KERNELS;
    // Of threads that ask at once, the first to answer is kept.
    return chosenAtStart.compare_exchange_strong(chosen, asked, std::memory_order_acq_rel,
                                                 std::memory_order_acquire)
               ? asked
               : chosen;
}

} // namespace

std::atomic<const TextKernels*> text_kernels_detail::current{nullptr};

bool TextKernelsSse2Available() {
    return IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;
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
