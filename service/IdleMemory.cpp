#include "IdleMemory.h"

#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// Objects whose code was patched at load time (text relocations) hold private
// copies of code pages; those must not be dropped.
bool HasTextRelocations(const dl_phdr_info& info)
{
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC)
            continue;
        for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; ++d)
            if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL)))
                return true;
    }
    return false;
}

// Called with the dynamic loader's list locked, so no object is unloaded (and
// nothing else mapped in its place) while its segments are advised.
int DropReadOnlySegments(dl_phdr_info* info, std::size_t, void* pageSize)
{
    const uintptr_t page = *static_cast<uintptr_t*>(pageSize);
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    if (std::strncmp(name, "linux-vdso", 10) == 0 || std::strncmp(name, "linux-gate", 10) == 0 ||
        HasTextRelocations(*info))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W))
            continue;
        // Whole pages inside the segment only: a page it shares with a
        // writable neighbour keeps that neighbour's data.
        const uintptr_t start = (info->dlpi_addr + ph.p_vaddr + page - 1) & ~(page - 1);
        const uintptr_t end = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz) & ~(page - 1);
        if (end > start)
            ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
    }
    return 0;
}

}  // namespace

void LimitMallocArenas() { ::mallopt(M_ARENA_MAX, 1); }

void ReleaseIdleMemory()
{
    ::malloc_trim(0);
    uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    ::dl_iterate_phdr(&DropReadOnlySegments, &page);
}
